#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libexif/exif-data.h>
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
#include <set>

#include "core/paths.h"
#include "core/shell.h"
#include "platform/os.h"

// The folder library: Linux has no photo library service, so the user's picture and video
// folders stand in for one. Dates come from the camera's EXIF record where there is one, widths
// from the image header, thumbnails from gdk-pixbuf (videos: the desktop's thumbnail cache or a
// frame grabber), and deleting moves the files to the Trash, where the desktop can restore them.
namespace os {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> stills = {".jpg", ".jpeg", ".png", ".heic", ".heif", ".gif", ".tif", ".tiff",
                                      ".webp", ".bmp"};
const std::set<std::string> moving = {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm", ".3gp", ".mts"};

std::string lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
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

bool hidden(const fs::path& p) {
    auto name = p.filename().string();
    return name.starts_with(".") || lower(p.extension().string()) == ".photoslibrary";
}

// Every file under root of the wanted kinds; links are not followed, so nothing is seen twice
// through a loop, and folders we may not read are passed by.
void collect(const std::string& root, bool withStills, std::set<std::string>& out) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (hidden(it->path())) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        auto kind = lower(it->path().extension().string());
        if (moving.contains(kind) || (withStills && stills.contains(kind))) out.insert(it->path().string());
    }
}

bool isVideo(const std::string& path) {
    return moving.contains(lower(fs::path(path).extension().string()));
}

bool isScreenshot(const std::string& root, const std::string& path) {
    auto inside = fs::path(path).lexically_relative(root);
    for (auto& part : inside.parent_path())
        if (part == "Screenshots" || part == "Снимки экрана") return true;
    auto name = fs::path(path).filename().string();
    for (auto prefix : {"Screenshot", "Снимок экрана", "Screen Shot"})
        if (name.starts_with(prefix)) return true;
    return false;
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

std::string exifText(ExifData* data, ExifTag tag) {
    ExifEntry* e = exif_data_get_entry(data, tag);
    if (!e || e->format != EXIF_FORMAT_ASCII || !e->data) return "";
    return std::string(reinterpret_cast<const char*>(e->data), strnlen(reinterpret_cast<const char*>(e->data), e->size));
}

// When the camera took the picture: "2024:05:01 14:03:07" in the camera's local time, with
// the fraction of a second apart.
std::optional<double> taken(const std::string& path) {
    ExifData* data = exif_data_new_from_file(path.c_str());
    if (!data) return std::nullopt;
    auto when = exifText(data, EXIF_TAG_DATE_TIME_ORIGINAL);
    auto fraction = exifText(data, EXIF_TAG_SUB_SEC_TIME_ORIGINAL);
    exif_data_unref(data);
    struct tm t = {};
    if (sscanf(when.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec) != 6 || t.tm_year < 1900 || t.tm_mon < 1)
        return std::nullopt;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    time_t at = mktime(&t);
    if (at == time_t(-1)) return std::nullopt;
    double part = 0, unit = 0.1;
    for (char c : fraction) {
        if (c < '0' || c > '9') break;
        part += (c - '0') * unit;
        unit /= 10;
    }
    return double(at) + part;
}

Asset fact(const std::string& root, const std::string& path) {
    Asset a;
    a.id = identify(path);
    a.file = path;
    a.video = isVideo(path);
    a.screenshot = !a.video && isScreenshot(root, path);
    struct stat st;
    bool seen = lstat(path.c_str(), &st) == 0;
    a.resources = {seen ? int64_t(st.st_size) : 0};
    if (auto ext = lower(fs::path(path).extension().string()); ext == ".jpg" || ext == ".jpeg") a.created = taken(path);
    if (!a.created && seen) a.created = double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    return a;
}

// Facts of every file, read in parallel: a large library is thousands of EXIF records.
std::vector<Asset> facts(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<Asset> out(files.size());
    tbb::parallel_for(size_t(0), files.size(), [&](size_t i) { out[i] = fact(files[i].first, files[i].second); });
    return out;
}

std::vector<std::pair<std::string, std::string>> files(bool wantStills) {
    std::vector<std::pair<std::string, std::string>> out;
    std::set<std::string> seen;
    auto add = [&](const std::string& root, bool withStills) {
        std::set<std::string> found;
        collect(root, withStills, found);
        for (auto& f : found)
            if (seen.insert(f).second && (wantStills ? !isVideo(f) : isVideo(f))) out.push_back({root, f});
    };
    add(userFolder("XDG_PICTURES_DIR", "Pictures"), true);
    if (wantStills) return out;
    add(HOME() + "/Movies", false);
    add(userFolder("XDG_VIDEOS_DIR", "Videos"), false);
    return out;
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

// Decoded at about the size needed (JPEG decodes at 1/2, 1/4, 1/8 straight away), then turned
// upright as the camera recorded.
Pixbuf still(const std::string& path, int side) {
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

std::vector<Asset> images(size_t limit) {
    auto all = facts(files(true));
    std::stable_sort(all.begin(), all.end(), [](const Asset& a, const Asset& b) {
        return a.created.value_or(0) > b.created.value_or(0);
    });
    if (all.size() > limit) all.resize(limit);
    tbb::parallel_for(size_t(0), all.size(), [&](size_t i) {
        int w = 0, h = 0;
        if (gdk_pixbuf_get_file_info(all[i].file.c_str(), &w, &h)) all[i].width = w;
    });
    return all;
}

std::vector<Asset> videos(size_t limit) {
    auto found = files(false);
    if (found.size() > limit) found.resize(limit);
    return facts(found);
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
