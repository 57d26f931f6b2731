#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/paths.h"
#include "platform/os.h"

// The freedesktop.org home trash: files/ holds the items, info/ one "<name>.trashinfo" for each,
// saying where it came from and when. Desktop file managers list and restore from it.
namespace os {
namespace {

std::string dataHome() {
    std::string folder;
    if (const char* x = getenv("XDG_DATA_HOME"); x && x[0] == '/') folder = x;
    else folder = HOME() + "/.local/share";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string trashRoot() {
    return dataHome() + "/Trash";
}

std::string reason(int error, const char* otherwise) {
    switch (error) {
    case EACCES: case EPERM: return "нет прав";
    case EXDEV: return "лежит на другом диске, чем Корзина";
    case EROFS: return "диск только для чтения";
    case ENOSPC: case EDQUOT: return "нет места на диске";
    case ENOENT: return "файл не найден";
    case EBUSY: case ETXTBSY: return "файл занят";
    case ENAMETOOLONG: return "слишком длинное имя";
    case EINVAL: return "папку нельзя переложить в саму себя";
    default: return otherwise;
    }
}

bool made(const std::string& folder) {
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// The trash and its two folders are private to the user, as the desktop's own are.
bool prepare(const std::string& root) {
    std::error_code ec;
    std::filesystem::create_directories(dataHome(), ec);
    return made(root) && made(root + "/files") && made(root + "/info");
}

// Everything but the unreserved characters and "/" as %XX, so any byte of a name survives.
std::string encoded(const std::string& path) {
    return percentEncoded(path, "-._~/");
}

std::optional<std::string> decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isxdigit(text[i + 1]) || !isxdigit(text[i + 2])) return std::nullopt;
        out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string record(const std::string& path) {
    char date[32];
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + encoded(path) + "\nDeletionDate=" + date + "\n";
}

// The item's own name, cut (at a character boundary) so that "<name>.<n>.trashinfo" still fits.
std::string trashName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto name = path.substr(path.rfind('/') + 1);
    constexpr size_t room = NAME_MAX - sizeof(".trashinfo") - 8;
    if (name.size() <= room) return name;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) cut--;
    return name.substr(0, cut);
}

// rename without ever replacing what is at the destination. Where the file system cannot
// promise that, the destination is checked first.
int moveAside(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::optional<std::string> recordedPath(const std::string& infoFile) {
    std::ifstream in(infoFile, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Path=")) return decoded(line.substr(5));
    return std::nullopt;
}

std::optional<std::vector<std::string>> entries(const std::string& folder, std::string& why) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        if (errno == ENOENT) return std::vector<std::string>{};
        why = reason(errno, "не удалось очистить Корзину");
        return std::nullopt;
    }
    std::vector<std::string> out;
    while (auto* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
    }
    closedir(dir);
    return out;
}

// One emptying: the mount of the Trash's folders, where another mount began inside it (never
// removed through), and the last other failure.
struct Emptying {
    std::vector<std::string> mounts;  // tilde paths
    int error = 0;
};

bool removeEntry(int folder, const std::string& name, const std::string& path, uint64_t mount, Emptying& e);

bool removeFolder(int parent, const std::string& name, const std::string& path, uint64_t mount, Emptying& e) {
    int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        e.error = errno;
        if (fd >= 0) close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (auto* entry = readdir(dir)) {
        std::string n = entry->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    bool all = true;
    for (auto& n : names) all = removeEntry(dirfd(dir), n, path + "/" + n, mount, e) && all;
    closedir(dir);
    if (!all) return false;
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return true;
    e.error = errno;
    return false;
}

// Removes one entry and everything in it, stopping wherever another mount begins: a disk, or
// a folder of the same disk bound there, is not what was put in the Trash.
bool removeEntry(int folder, const std::string& name, const std::string& path, uint64_t mount, Emptying& e) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        e.error = errno;
        return false;
    }
    if (!S_ISLNK(st.st_mode) && mountId(folder, name) != mount) {
        e.mounts.push_back(tilde(path));
        return false;
    }
    if (S_ISDIR(st.st_mode)) return removeFolder(folder, name, path, mount, e);
    if (unlinkat(folder, name.c_str(), 0) == 0) return true;
    e.error = errno;
    return false;
}

// Removes what lies in folder under these names; false when one stays, noted in e.
bool removed(const std::string& folder, const std::vector<std::string>& names, Emptying& e) {
    if (names.empty()) return true;
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto mount = fd >= 0 ? mountId(fd, "") : std::nullopt;
    if (!mount) {
        e.error = fd >= 0 ? ENOTSUP : errno;
        if (fd >= 0) close(fd);
        return false;
    }
    bool all = true;
    for (auto& n : names) all = removeEntry(fd, n, folder + "/" + n, *mount, e) && all;
    close(fd);
    return all;
}

// What stayed, mounts first: they are kept on purpose, the rest failed.
std::string left(const Emptying& e) {
    if (e.mounts.empty()) return reason(e.error, "не удалось очистить Корзину");
    return "оставлено «" + e.mounts.front() + "»" +
           (e.mounts.size() > 1 ? " и ещё " + std::to_string(e.mounts.size() - 1) : "") +
           ": там подключён другой диск или папка, а подключённое не удаляется вместе с Корзиной";
}

}  // namespace

std::optional<std::string> reserve(const std::string& path, std::string& why) {
    const char* failed = "не удалось переложить в Корзину";
    struct stat item, files;
    if (lstat(path.c_str(), &item) != 0) {
        why = reason(errno, failed);
        return std::nullopt;
    }
    auto root = trashRoot();
    if (!prepare(root) || stat((root + "/files").c_str(), &files) != 0) {
        why = reason(errno, failed);
        return std::nullopt;
    }
    // Another file system would mean copying, and a copy cut short could lose the item.
    if (item.st_dev != files.st_dev) {
        why = reason(EXDEV, failed);
        return std::nullopt;
    }
    auto base = trashName(path);
    auto text = record(path);
    for (int n = 1;; n++) {
        auto name = n == 1 ? base : base + "." + std::to_string(n);
        auto infoFile = root + "/info/" + name + ".trashinfo";
        // The info file is written first and exclusively: it reserves the name in files/,
        // and a crash between the two steps leaves an orphan info file, never a lost item.
        int fd = open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            why = reason(errno, failed);
            return std::nullopt;
        }
        errno = 0;
        bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        int error = errno;
        close(fd);
        if (!written) {
            unlink(infoFile.c_str());
            why = reason(error, failed);
            return std::nullopt;
        }
        auto to = root + "/files/" + name;
        struct stat taken;
        if (lstat(to.c_str(), &taken) != 0) return to;
        unlink(infoFile.c_str());  // an item without an info file holds this name
    }
}

void release(const std::string& to) {
    auto files = trashRoot() + "/files/";
    if (to.starts_with(files)) unlink((trashRoot() + "/info/" + to.substr(files.size()) + ".trashinfo").c_str());
}

bool place(const std::string& path, const std::string& to, std::string& why) {
    int error = moveAside(path, to);
    if (error == 0) return true;
    release(to);
    why = reason(error, "не удалось переложить в Корзину");
    return false;
}

std::optional<std::string> trash(const std::string& path, std::string& why) {
    for (;;) {
        auto to = reserve(path, why);
        if (!to) return std::nullopt;
        int error = moveAside(path, *to);
        if (error == 0) return to;
        release(*to);
        if (error == EEXIST) continue;  // an item without an info file took the name meanwhile
        why = reason(error, "не удалось переложить в Корзину");
        return std::nullopt;
    }
}

namespace {

// Puts an item of the home trash back; over: in one rename over what is there now.
bool putBack(const std::string& inTrash, const std::string& back, bool over) {
    auto files = trashRoot() + "/files/";
    bool listed = inTrash.starts_with(files) && inTrash.find('/', files.size()) == std::string::npos;
    auto infoFile = listed ? trashRoot() + "/info/" + inTrash.substr(files.size()) + ".trashinfo" : "";
    // The name may have been given to another item since (restored by hand, then another
    // trashed); its info file tells, and that item is not ours to move.
    if (listed) {
        auto came = recordedPath(infoFile);
        if (came && *came != back) return false;
    }
    if (over ? rename(inTrash.c_str(), back.c_str()) != 0 : moveAside(inTrash, back) != 0) return false;
    if (listed) unlink(infoFile.c_str());
    return true;
}

}  // namespace

bool restore(const std::string& inTrash, const std::string& back) {
    return putBack(inTrash, back, false);
}

bool restoreOver(const std::string& inTrash, const std::string& back) {
    return putBack(inTrash, back, true);
}

std::string trashFolder() {
    return trashRoot() + "/files";
}

namespace {

bool emptyOne(const std::string& root, std::string& why) {
    auto items = entries(root + "/files", why);
    auto infos = entries(root + "/info", why);
    auto expunged = entries(root + "/expunged", why);
    if (!items || !infos || !expunged) return false;
    // An item's info file goes only with the item: one left behind (in use, not ours to
    // remove) keeps where it came from. Info files whose item is already gone go too.
    Emptying e;
    bool all = true;
    for (auto& name : *items) {
        if (!removed(root + "/files", {name}, e)) all = false;
        else unlink((root + "/info/" + name + ".trashinfo").c_str());
    }
    std::vector<std::string> orphans;
    for (auto& info : *infos) {
        auto name = info.ends_with(".trashinfo") ? info.substr(0, info.size() - 10) : info;
        struct stat st;
        if (lstat((root + "/files/" + name).c_str(), &st) != 0) orphans.push_back(info);
    }
    all = removed(root + "/info", orphans, e) && all;
    all = removed(root + "/expunged", *expunged, e) && all;
    if (!all) why = left(e);
    return all;
}

}  // namespace

// The home Trash and the user's Trash on every other mounted disk.
bool emptyTrash(std::string& why) {
    bool all = emptyOne(trashRoot(), why);
    for (auto& root : otherTrashes()) all = emptyOne(root, why) && all;
    return all;
}

}  // namespace os
