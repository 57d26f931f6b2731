#include <glib.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "core/modules.h"
#include "core/paths.h"
#include "platform/linux/imaging.h"
#include "platform/os.h"

// The folder library: Linux has no photo library service, so the user's picture and video
// folders (and the screenshot tools' own folders) stand in for one. Capture moments and sizes
// come from each picture's header alone and thumbnails are made by the module "imaging", and
// deleting (Shots::remove) moves the files to the Trash through the journal.
namespace os {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> stills = [] {
    std::set<std::string> all = {".jpg", ".jpeg", ".png", ".gif", ".tif", ".tiff", ".webp", ".bmp"};
    all.insert(Imaging::heifs.begin(), Imaging::heifs.end());
    all.insert(Imaging::raws.begin(), Imaging::raws.end());
    return all;
}();
const std::set<std::string> moving = {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".webm", ".3gp", ".mts"};

std::string lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string pictures() {
    return userFolder("PICTURES");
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
    std::istringstream in(contents(file, 1 << 20).value_or(""));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return std::nullopt;
}

// A folder where the user keeps more than screenshots (the home, the desktop, the pictures
// folder and the like, or one holding them) is no screenshot folder, even if a tool saves there:
// there only the tools' names tell a screenshot.
bool common(const std::string& folder) {
    if (folder == "/" || folder == HOME() || inside(HOME(), folder)) return true;
    for (auto key : {"DESKTOP", "DOWNLOAD", "DOCUMENTS", "PICTURES", "VIDEOS", "MUSIC", "PUBLICSHARE", "TEMPLATES"})
        if (folder == userFolder(key)) return true;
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

// One file of the library as its folder entry says: no reading yet.
struct Found {
    std::string path;
    double changed = 0;  // modification time
    int64_t bytes = 0;
    bool screenshot = false;
};

// Every file under root of the wanted kinds; links are not followed, so nothing is seen twice
// through a loop, and folders we may not read are passed by. `odd` counts entries of a wanted
// kind that are no regular file.
void collect(const std::string& root, bool wantStills, std::set<std::string>& out, size_t* odd = nullptr) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (hidden(it->path())) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        auto k = lower(it->path().extension().string());
        if (!(wantStills ? stills.contains(k) : moving.contains(k))) continue;
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) {
            if (odd && !it->is_directory(ec)) ++*odd;
            continue;
        }
        out.insert(it->path().string());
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
        collect(userFolder("VIDEOS"), false, paths);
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

Found entry(const std::string& file) {
    struct stat st;
    Found f{file};
    if (lstat(file.c_str(), &st) == 0) {
        f.changed = double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
        f.bytes = int64_t(st.st_size);
    }
    return f;
}

// What the folder entry tells: the file, its size and date.
Asset unread(const Found& f, bool still) {
    Asset a;
    a.id = identify(f.path);
    a.file = f.path;
    a.video = !still;
    a.screenshot = f.screenshot;
    a.resources = {f.bytes};
    a.created = f.changed;
    return a;
}

Asset fact(const Found& f, bool still) {
    Asset a = unread(f, still);
    if (!still) return a;
    auto h = Imaging::header(f.path);
    a.width = std::max<int64_t>(h.width, 0);
    a.height = std::max<int64_t>(h.height, 0);
    a.recorded = h.taken.has_value();
    a.fine = h.fine;
    if (h.taken) a.created = h.taken;
    return a;
}

}  // namespace

PhotoAccess photoAccess() {
    auto folder = userFolder("PICTURES");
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

Asset picture(const std::string& file) {
    return fact(entry(file), true);
}

std::vector<Asset> picturesUnder(const std::string& folder, size_t& odd) {
    std::set<std::string> found;
    odd = 0;
    collect(folder, true, found, &odd);
    std::vector<Asset> out;
    for (auto& file : found) out.push_back(unread(entry(file), true));
    return out;
}

std::optional<Likeness> likeness(const std::string& file, Unread& why) {
    return Imaging::likeness(file, why);
}

std::optional<std::string> thumbnail(const Asset& asset, int side) {
    return Imaging::thumbnail(asset.file, asset.video, side);
}

}  // namespace os

// The module's entries, found once; without the module a picture tells nothing and shows none.
namespace Imaging {

Header header(const std::string& path) {
    using Entry = void (*)(const std::string&, Header&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("imaging", "brinefold_imaging_header"));
    Header h;
    if (entry) entry(path, h);
    return h;
}

std::optional<std::string> thumbnail(const std::string& file, bool video, int side) {
    using Entry = void (*)(const std::string&, bool, int, std::optional<std::string>&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("imaging", "brinefold_imaging_thumbnail"));
    std::optional<std::string> jpeg;
    if (entry) entry(file, video, side, jpeg);
    return jpeg;
}

std::optional<Likeness> likeness(const std::string& file, Unread& why) {
    using Entry = void (*)(const std::string&, std::optional<Likeness>&, Unread&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("imaging", "brinefold_imaging_likeness"));
    std::optional<Likeness> out;
    why = Unread::broken;
    if (entry) entry(file, out, why);
    return out;
}

}  // namespace Imaging
