#include <exiv2/exiv2.hpp>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>

#include "core/paths.h"
#include "core/shell.h"
#include "platform/os.h"

// The folder library: Linux has no photo library service, so the user's picture and video
// folders (and the screenshot tools' own folders) stand in for one. Capture moments and sizes
// come from each picture's header alone (exiv2; libheif for HEIF), thumbnails from gdk-pixbuf
// (videos: the desktop's thumbnail cache or a frame grabber), and deleting moves the files to
// the Trash, where the desktop can restore them.
namespace os {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> heifs = {".heic", ".heif", ".avif"};
const std::set<std::string> raws = {".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".sr2", ".srf",
                                    ".orf", ".rw2", ".raf", ".pef", ".srw", ".mrw"};
const std::set<std::string> stills = [] {
    std::set<std::string> all = {".jpg", ".jpeg", ".png", ".gif", ".tif", ".tiff", ".webp", ".bmp"};
    all.insert(heifs.begin(), heifs.end());
    all.insert(raws.begin(), raws.end());
    return all;
}();
const std::set<std::string> moving = {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm", ".3gp", ".mts"};

std::string lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string kind(const std::string& path) {
    return lower(fs::path(path).extension().string());
}

std::string trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The desktop's name for a user folder: the environment, else user-dirs.dirs
// (XDG_PICTURES_DIR="$HOME/Изображения"), else the English default.
std::string userFolder(const std::string& key, const std::string& fallback) {
    if (const char* set = getenv(key.c_str()); set && set[0] == '/') return trimmed(set);
    std::ifstream in(configHome() + "/user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key + "=\"") || !line.ends_with("\"")) continue;
        auto value = line.substr(key.size() + 2, line.size() - key.size() - 3);
        if (value.starts_with("$HOME")) value = HOME() + value.substr(5);
        if (value.starts_with("/") && trimmed(value) != HOME()) return trimmed(value);
    }
    return HOME() + "/" + fallback;
}

std::string pictures() {
    return userFolder("XDG_PICTURES_DIR", "Pictures");
}

bool inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// ---- screenshots ----

// A folder a screenshot tool is set to, as its settings write it: a path, "~/…" or a file URI.
std::optional<std::string> configured(std::string value) {
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (value.starts_with("file://")) {
        gchar* local = g_filename_from_uri(value.c_str(), nullptr, nullptr);
        if (!local) return std::nullopt;
        value = local;
        g_free(local);
    } else if (value.starts_with("~/")) {
        value = HOME() + value.substr(1);
    } else if (value.starts_with("$HOME/")) {
        value = HOME() + value.substr(5);
    }
    if (!value.starts_with("/")) return std::nullopt;
    return trimmed(fs::path(value).lexically_normal().string());
}

// The value of the first "key=" line of a settings file, whatever its group.
std::optional<std::string> setting(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return std::nullopt;
}

// A folder where the user keeps more than screenshots (the home, the desktop, the pictures
// folder and the like, or one holding them) is no screenshot folder, even if a tool saves there:
// there only the tools' names tell a screenshot.
bool common(const std::string& folder) {
    if (folder == "/" || folder == HOME() || inside(HOME(), folder)) return true;
    const std::pair<const char*, const char*> keys[] = {
        {"XDG_DESKTOP_DIR", "Desktop"}, {"XDG_DOWNLOAD_DIR", "Downloads"}, {"XDG_DOCUMENTS_DIR", "Documents"},
        {"XDG_PICTURES_DIR", "Pictures"}, {"XDG_VIDEOS_DIR", "Videos"}, {"XDG_MUSIC_DIR", "Music"},
        {"XDG_PUBLICSHARE_DIR", "Public"}, {"XDG_TEMPLATES_DIR", "Templates"}};
    for (auto [key, fallback] : keys)
        if (folder == userFolder(key, fallback)) return true;
    return false;
}

// Where the desktop's screenshot tools save: GNOME's folder in the pictures folder (its name is
// translated), and the folders KDE's, Xfce's and Flameshot's tools are set to.
std::vector<std::string> screenshotFolders() {
    std::vector<std::string> out = {pictures() + "/Screenshots", pictures() + "/Снимки экрана"};
    const std::pair<const char*, const char*> tools[] = {
        {"spectaclerc", "imageSaveLocation"}, {"spectaclerc", "defaultSaveLocation"},
        {"xfce4/xfce4-screenshooter", "screenshot_dir"}, {"flameshot/flameshot.ini", "savePath"}};
    for (auto [file, key] : tools) {
        auto value = setting(configHome() + "/" + file, key);
        auto folder = value ? configured(*value) : std::nullopt;
        if (folder && !common(*folder)) out.push_back(*folder);
    }
    return out;
}

// The names the desktops' tools give: GNOME "Screenshot from 2026-12-01 10-10-10.png" (in
// Russian «Снимок экрана от …»), KDE "Screenshot_20261201_101010.png", Xfce
// "Screenshot_2026-12-01_10-10-10.png", Android "Screenshot_20261201-101010_App.png", macOS
// "Screenshot 2026-12-01 at 10.10.10.png" and Windows "Screenshot 2026-12-01 101010.png".
bool toolName(const std::string& name) {
    if (!name.starts_with("Screen") && !name.starts_with("Снимок экрана")) return false;  // spares the expression
    static const std::regex names(
        "^((Screenshot [Ff]rom|Снимок экрана от) \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d"
        "|(Screenshot|Снимок экрана)_\\d{8}[_-]\\d{6}"
        "|Screenshot_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d"
        "|(Screen Shot|Screenshot) \\d{4}-\\d\\d-\\d\\d at "
        "|Screenshot \\d{4}-\\d\\d-\\d\\d \\d{6})");
    return std::regex_search(name, names);
}

bool isScreenshot(const std::vector<std::string>& folders, const std::string& path) {
    for (auto& f : folders)
        if (inside(path, f)) return true;
    return toolName(fs::path(path).filename().string());
}

// ---- the files ----

bool hidden(const fs::path& p) {
    auto name = p.filename().string();
    return name.starts_with(".") || lower(p.extension().string()) == ".photoslibrary";
}

bool isVideo(const std::string& path) {
    return moving.contains(kind(path));
}

// One file of the library as its folder entry says: no reading yet.
struct Found {
    std::string path;
    double changed = 0;  // modification time
    int64_t bytes = 0;
    bool screenshot = false;
};

// Every file under root of the wanted kinds; links are not followed, so nothing is seen twice
// through a loop, and folders we may not read are passed by.
void collect(const std::string& root, bool wantStills, std::set<std::string>& out) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (hidden(it->path())) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        auto k = lower(it->path().extension().string());
        if (wantStills ? stills.contains(k) : moving.contains(k)) out.insert(it->path().string());
    }
}

// Pictures: the pictures folder and the screenshot tools' folders. Videos: the pictures
// folder, ~/Movies and the videos folder. Each file once, with its date and size.
std::vector<Found> files(bool wantStills) {
    std::set<std::string> paths;
    auto shots = wantStills ? screenshotFolders() : std::vector<std::string>{};
    collect(pictures(), wantStills, paths);
    for (auto& f : shots)
        if (!inside(f, pictures())) collect(f, true, paths);
    if (!wantStills) {
        collect(HOME() + "/Movies", false, paths);
        collect(userFolder("XDG_VIDEOS_DIR", "Videos"), false, paths);
    }
    std::vector<Found> out;
    out.reserve(paths.size());
    for (auto& p : paths) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        out.push_back({p, double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9, int64_t(st.st_size),
                       wantStills && isScreenshot(shots, p)});
    }
    return out;
}

// A name for the page that stays the same while the file stays where it is, and is plain ASCII
// whatever bytes the file's name holds (FNV-1a of the path).
std::string identify(const std::string& path) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : path) h = (h ^ c) * 1099511628211ull;
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// ---- headers ----

// What a picture's header says: the moment the camera recorded and the stored size.
struct Header {
    std::optional<double> taken;
    bool fine = false;  // the record holds the fraction of the second
    int64_t width = 0, height = 0;
};

void prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();  // not thread-safe on first use, so before any reading
        Exiv2::enableBMFF(true);
        heif_init(nullptr);
    });
}

std::string text(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? "" : it->toString();
}

// DateTimeOriginal "2024:05:01 14:03:07" in the camera's local time, SubSecTimeOriginal "25"
// the fraction apart.
void moment(const Exiv2::ExifData& exif, Header& h) {
    auto when = text(exif, "Exif.Photo.DateTimeOriginal");
    auto fraction = text(exif, "Exif.Photo.SubSecTimeOriginal");
    struct tm t = {};
    if (sscanf(when.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec) != 6 || t.tm_year < 1900 || t.tm_mon < 1)
        return;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    time_t at = mktime(&t);
    if (at == time_t(-1)) return;
    double part = 0, unit = 0.1;
    size_t digits = 0;
    for (char c : fraction) {
        if (c < '0' || c > '9') break;
        part += (c - '0') * unit;
        unit /= 10;
        digits++;
    }
    h.taken = double(at) + part;
    h.fine = digits > 0;
}

// JPEG, PNG, WebP, TIFF and the camera raw formats: exiv2 reads the header up to the picture
// data and no further.
Header exivHeader(const std::string& path) {
    Header h;
    try {
        auto image = Exiv2::ImageFactory::open(path, false);
        if (!image.get()) return h;
        image->readMetadata();
        h.width = image->pixelWidth();
        h.height = image->pixelHeight();
        moment(image->exifData(), h);
    } catch (...) {
        // an unreadable picture tells nothing
    }
    return h;
}

// HEIF: the box tree and the primary picture's Exif item, whose first four bytes say where
// its TIFF record starts.
Header heifHeader(const std::string& path) {
    Header h;
    heif_context* context = heif_context_alloc();
    heif_image_handle* image = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &image).code == heif_error_Ok) {
        h.width = heif_image_handle_get_ispe_width(image);
        h.height = heif_image_handle_get_ispe_height(image);
        heif_item_id id;
        if (heif_image_handle_get_list_of_metadata_block_IDs(image, "Exif", &id, 1) == 1) {
            std::vector<uint8_t> data(heif_image_handle_get_metadata_size(image, id));
            if (data.size() > 4 && heif_image_handle_get_metadata(image, id, data.data()).code == heif_error_Ok) {
                size_t skip = size_t(data[0]) << 24 | size_t(data[1]) << 16 | size_t(data[2]) << 8 | data[3];
                Exiv2::ExifData exif;
                try {
                    if (skip < data.size() - 4) {
                        Exiv2::ExifParser::decode(exif, data.data() + 4 + skip, long(data.size() - 4 - skip));
                        moment(exif, h);
                    }
                } catch (...) {
                    // no moment
                }
            }
        }
        heif_image_handle_release(image);
    }
    heif_context_free(context);
    return h;
}

Header header(const std::string& path) {
    prepare();
    return heifs.contains(kind(path)) ? heifHeader(path) : exivHeader(path);
}

Asset fact(const Found& f, bool still) {
    Asset a;
    a.id = identify(f.path);
    a.file = f.path;
    a.video = !still;
    a.screenshot = f.screenshot;
    a.resources = {f.bytes};
    if (still) {
        auto h = header(f.path);
        a.width = std::max<int64_t>(h.width, 0);
        a.height = std::max<int64_t>(h.height, 0);
        a.recorded = h.taken.has_value();
        a.fine = h.fine;
        a.created = h.taken;
    }
    if (!a.created) a.created = f.changed;
    return a;
}

// ---- pictures ----

struct Pixbuf {
    GdkPixbuf* p = nullptr;
    explicit Pixbuf(GdkPixbuf* taken = nullptr) : p(taken) {}
    Pixbuf(Pixbuf&& o) noexcept : p(o.p) { o.p = nullptr; }
    Pixbuf& operator=(Pixbuf&& o) noexcept { std::swap(p, o.p); return *this; }
    ~Pixbuf() { if (p) g_object_unref(p); }
};

// Scaled to cover side x side, the middle cut out.
Pixbuf cover(GdkPixbuf* any, int side) {
    int w = gdk_pixbuf_get_width(any), h = gdk_pixbuf_get_height(any);
    double scale = double(side) / std::min(w, h);
    int sw = std::max(side, int(std::ceil(w * scale))), sh = std::max(side, int(std::ceil(h * scale)));
    Pixbuf scaled(gdk_pixbuf_scale_simple(any, sw, sh, GDK_INTERP_BILINEAR));
    if (!scaled.p) return Pixbuf();
    Pixbuf middle(gdk_pixbuf_new_subpixbuf(scaled.p, (sw - side) / 2, (sh - side) / 2, side, side));
    return Pixbuf(middle.p ? gdk_pixbuf_copy(middle.p) : nullptr);
}

// The camera's own preview inside a raw file: the smallest that covers side, else the largest,
// turned upright as the raw file's record says.
Pixbuf preview(const std::string& path, int side) {
    try {
        prepare();
        auto image = Exiv2::ImageFactory::open(path, false);
        image->readMetadata();
        Exiv2::PreviewManager previews(*image);
        auto all = previews.getPreviewProperties();  // smallest first
        if (all.empty()) return Pixbuf();
        auto pick = std::find_if(all.begin(), all.end(), [&](auto& p) { return int(std::min(p.width_, p.height_)) >= side; });
        auto bytes = previews.getPreviewImage(pick == all.end() ? all.back() : *pick);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        bool read = gdk_pixbuf_loader_write(loader, bytes.pData(), gsize(bytes.size()), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* decoded = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        Pixbuf out(decoded ? GDK_PIXBUF(g_object_ref(decoded)) : nullptr);
        g_object_unref(loader);
        if (!out.p) return out;
        auto turn = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        long orientation = turn == image->exifData().end() ? 1 : turn->toLong();
        auto angle = orientation == 3 ? GDK_PIXBUF_ROTATE_UPSIDEDOWN
                   : orientation == 6 ? GDK_PIXBUF_ROTATE_CLOCKWISE
                   : orientation == 8 ? GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE : GDK_PIXBUF_ROTATE_NONE;
        if (angle == GDK_PIXBUF_ROTATE_NONE) return out;
        return Pixbuf(gdk_pixbuf_rotate_simple(out.p, angle));
    } catch (...) {
        return Pixbuf();
    }
}

// Decoded at about the size needed (JPEG decodes at 1/2, 1/4, 1/8 straight away), then turned
// upright as the camera recorded. A raw file shows its camera's preview.
Pixbuf still(const std::string& path, int side) {
    if (raws.contains(kind(path))) return preview(path, side);
    int w = 0, h = 0;
    if (!gdk_pixbuf_get_file_info(path.c_str(), &w, &h) || w <= 0 || h <= 0) return Pixbuf();
    double scale = std::min(1.0, double(side) / std::min(w, h));
    Pixbuf loaded(gdk_pixbuf_new_from_file_at_scale(path.c_str(), std::max(1, int(std::ceil(w * scale))),
                                                    std::max(1, int(std::ceil(h * scale))), TRUE, nullptr));
    if (!loaded.p) return Pixbuf();
    return Pixbuf(gdk_pixbuf_apply_embedded_orientation(loaded.p));
}

// The desktop's thumbnail cache: <size>/<MD5 of the file's URI>.png, valid while its recorded
// modification time is the file's.
Pixbuf cached(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Pixbuf();
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return Pixbuf();
    gchar* key = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
    Pixbuf found;
    for (auto size : {"large", "x-large", "xx-large", "normal"}) {
        Pixbuf p(gdk_pixbuf_new_from_file((cacheHome() + "/thumbnails/" + size + "/" + key + ".png").c_str(), nullptr));
        if (!p.p) continue;
        const char* mtime = gdk_pixbuf_get_option(p.p, "tEXt::Thumb::MTime");
        const char* of = gdk_pixbuf_get_option(p.p, "tEXt::Thumb::URI");
        if ((mtime && std::to_string(st.st_mtime) != mtime) || (of && std::string(of) != uri)) continue;
        found = std::move(p);
        break;
    }
    g_free(key);
    g_free(uri);
    return found;
}

// A frame from the video through the desktop's frame grabber, when the system has one. Its size
// is the frame's longer side: twice ours leaves the shorter side above ours for a wide video.
Pixbuf grabbed(const std::string& path, int side) {
    char folder[] = "/tmp/brinefold-frame-XXXXXX";
    if (!mkdtemp(folder)) return Pixbuf();
    auto out = std::string(folder) + "/frame.png";
    auto ran = Shell::run("/usr/bin/ffmpegthumbnailer",
                          {"-i", path, "-o", out, "-s", std::to_string(2 * side), "-c", "png"}, 20);
    Pixbuf frame(ran.code == 0 ? gdk_pixbuf_new_from_file(out.c_str(), nullptr) : nullptr);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return frame;
}

}  // namespace

PhotoAccess photoAccess() {
    auto folder = userFolder("XDG_PICTURES_DIR", "Pictures");
    if (access(folder.c_str(), F_OK) != 0) return PhotoAccess::granted;  // nothing there to read yet
    return access(folder.c_str(), R_OK | X_OK) == 0 ? PhotoAccess::granted : PhotoAccess::refused;
}

PhotoAccess askPhotos() {
    return photoAccess();  // nobody to ask: the folder's permissions are the answer
}

// Only the newest pictures are read. A picture is taken before its file is written, so none
// is newer than its file's date: files are read newest file first, a batch at a time on every
// core, until the next file's date is older than the limit's oldest picture (by a day's slack
// for a camera set to another time zone).
std::vector<Asset> images(size_t limit) {
    auto found = files(true);
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.changed != b.changed ? a.changed > b.changed : a.path < b.path;
    });
    constexpr size_t batch = 512;
    constexpr double slack = 86400;
    auto newer = [](const Asset& a, const Asset& b) { return *a.created > *b.created; };
    std::vector<Asset> all;
    for (size_t from = 0; from < found.size(); from += batch) {
        if (all.size() >= limit && found[from].changed + slack < *all[limit - 1].created) break;
        size_t to = std::min(found.size(), from + batch);
        all.resize(all.size() + to - from);
        auto base = all.end() - ptrdiff_t(to - from);
        tbb::parallel_for(from, to, [&](size_t i) { base[ptrdiff_t(i - from)] = fact(found[i], true); });
        std::stable_sort(all.begin(), all.end(), newer);
        if (all.size() > limit) all.resize(limit);
    }
    return all;
}

std::vector<Asset> videos(size_t limit) {
    auto found = files(false);
    if (found.size() > limit) found.resize(limit);
    std::vector<Asset> out;
    for (auto& f : found) out.push_back(fact(f, false));
    return out;
}

std::optional<std::string> thumbnail(const Asset& asset, int side) {
    Pixbuf picture;
    if (!asset.video) picture = still(asset.file, side);
    else if (picture = cached(asset.file); !picture.p) picture = grabbed(asset.file, side);
    if (!picture.p) return std::nullopt;
    Pixbuf square = cover(picture.p, side);
    if (!square.p) return std::nullopt;
    gchar* buffer = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(square.p, &buffer, &length, "jpeg", nullptr, "quality", "70", nullptr))
        return std::nullopt;
    std::string jpeg(buffer, length);
    g_free(buffer);
    return jpeg;
}

// Moved one by one; when one cannot go, those already moved come back, so the library is
// either changed as asked or left as it was. A file already gone counts as deleted.
bool deletePhotos(const std::vector<Asset>& assets) {
    for (auto& a : assets)
        if (a.file.empty()) return false;
    std::vector<std::pair<std::string, std::string>> moved;
    for (auto& a : assets) {
        struct stat st;
        if (lstat(a.file.c_str(), &st) != 0) continue;
        std::string why;
        if (auto to = trash(a.file, why)) {
            moved.push_back({a.file, *to});
            continue;
        }
        for (auto m = moved.rbegin(); m != moved.rend(); ++m) restore(m->second, m->first);
        return false;
    }
    return true;
}

}  // namespace os
