#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "core/folders.h"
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
    case ELOOP: return "в Корзине вместо её папки ссылка или файл";
    default: return otherwise;
    }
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


// Whose every folder of a Trash must be: the user's on another disk (anyone may write a disk,
// and a folder posing as the user's Trash there is not theirs to empty). The home Trash lies in
// the user's own home, which another user cannot write, whoever made it: root, too, works in it.
std::optional<uid_t> ownerOf(const std::string& root) {
    if (root == trashRoot()) return std::nullopt;
    return getuid();
}

// A Trash folder, opened as everything here uses it: its container by path (the data home, a
// disk's top folder: places the user or the system chose), then each folder of the Trash from
// its parent, never through a link; a shared .Trash (root's) must be sticky.
Fd openTrash(const std::string& root) {
    auto uid = std::to_string(getuid());
    bool shared = root.ends_with("/.Trash/" + uid);
    auto own = root.substr(root.rfind('/') + 1);  // "Trash", ".Trash-UID", or UID in a shared .Trash
    auto container = root.substr(0, root.rfind('/'));
    if (shared) container = container.substr(0, container.rfind('/'));
    Fd top(open(container.empty() ? "/" : container.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top || !shared) return top ? folderAt(top.get(), own, ownerOf(root)) : Fd();
    auto dot = folderAt(top.get(), ".Trash");
    struct stat st;
    if (dot && (fstat(dot.get(), &st) != 0 || !(st.st_mode & S_ISVTX))) errno = EPERM, dot = Fd();
    return dot ? folderAt(dot.get(), own, getuid()) : Fd();
}

// One of files/, info/ and expunged/ of an open Trash.
Fd part(const Fd& trash, const std::string& root, const char* name) {
    return trash ? folderAt(trash.get(), name, ownerOf(root)) : Fd();
}

// The home trash and its two folders, private to the user as the desktop's own are: made where
// missing, and never through a link (mkdir leaves a link in its place as it is).
Fd prepare(const std::string& root) {
    std::error_code ec;
    std::filesystem::create_directories(dataHome(), ec);
    if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
    auto trash = openTrash(root);
    for (auto folder : {"files", "info"})
        if (trash && mkdirat(trash.get(), folder, 0700) != 0 && errno != EEXIST) return Fd();
    return trash;
}

// The home Trash and the user's Trash on every other mounted disk.
std::vector<std::string> roots() {
    auto out = otherTrashes();
    out.insert(out.begin(), trashRoot());
    return out;
}

// renameat2 without ever replacing what is at the destination. Where the file system cannot
// promise that, the destination is checked first.
int moveAside(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    struct stat st;
    if (fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// The name a place of the home Trash's files/ has there; "" for any other path.
std::string listedName(const std::string& inTrash) {
    auto files = trashRoot() + "/files/";
    if (!inTrash.starts_with(files) || inTrash.find('/', files.size()) != std::string::npos) return "";
    return inTrash.substr(files.size());
}

// Moves the entry `name` of the open folder to its reserved place in the home Trash's files/.
int moveIn(int folder, const std::string& name, const std::string& to) {
    auto listed = listedName(to);
    if (listed.empty()) return EINVAL;
    auto files = part(openTrash(trashRoot()), trashRoot(), "files");
    if (!files) return errno;
    return moveAside(folder, name, files.get(), listed);
}

std::optional<std::string> recordedPath(int info, const std::string& name) {
    Fd fd(openat(info, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text(size_t(std::min<off_t>(st.st_size, 65536)), '\0');
    auto got = read(fd.get(), text.data(), text.size());
    text.resize(got > 0 ? size_t(got) : 0);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Path=")) return decoded(line.substr(5));
    return std::nullopt;
}

// One emptying: where another mount began inside a Trash (never removed through), the folders
// of a Trash that were not its own real folders (a link, a file, another user's: left, never
// gone through), and the last other failure.
struct Emptying {
    std::vector<std::string> mounts;  // tilde paths
    std::vector<std::string> posing;  // tilde paths
    int error = 0;
};

bool removeEntry(int folder, const std::string& name, const std::string& path, uint64_t mount, Emptying& e);

// A folder is entered only as the very folder that was looked at: one swapped meanwhile for a
// link, or for another folder, is left.
bool removeFolder(int parent, const std::string& name, const struct stat& seen, const std::string& path, uint64_t mount,
                  Emptying& e) {
    auto folder = folderAt(parent, name);
    struct stat opened;
    if (folder && (fstat(folder.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino))
        errno = ELOOP, folder = Fd();
    auto names = folder ? listing(folder.get()) : std::nullopt;
    if (!names && errno == ELOOP) e.posing.push_back(tilde(path));
    else if (!names) e.error = errno;
    if (!names) return false;
    bool all = true;
    for (auto& n : *names) all = removeEntry(folder.get(), n, path + "/" + n, mount, e) && all;
    if (!all) return false;
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) return true;
    e.error = errno;
    return false;
}

// Removes one entry and everything in it, stopping wherever another mount begins: a disk, or
// a folder of the same disk bound there, is not what was put in the Trash. A link is removed
// itself, never followed.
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
    if (S_ISDIR(st.st_mode)) return removeFolder(folder, name, st, path, mount, e);
    if (unlinkat(folder, name.c_str(), 0) == 0) return true;
    e.error = errno;
    return false;
}

// Removes what lies in the open folder under these names; false when one stays, noted in e.
bool removed(const Fd& folder, const std::string& path, const std::vector<std::string>& names, Emptying& e) {
    if (names.empty()) return true;
    auto mount = mountId(folder.get(), "");
    if (!mount) {
        e.error = ENOTSUP;
        return false;
    }
    bool all = true;
    for (auto& n : names) all = removeEntry(folder.get(), n, path + "/" + n, *mount, e) && all;
    return all;
}

// "«X»" and, for more, " и ещё N".
std::string named(const std::vector<std::string>& paths) {
    return "«" + paths.front() + "»" + (paths.size() > 1 ? " и ещё " + std::to_string(paths.size() - 1) : "");
}

// What stayed: folders posing as a Trash's first, then mounts (both kept on purpose), else the failure.
std::string left(const Emptying& e) {
    if (!e.posing.empty())
        return "оставлено " + named(e.posing) +
               ": это не папка Корзины, а ссылка, файл или чужая папка, и через неё ничего не удаляется";
    if (!e.mounts.empty())
        return "оставлено " + named(e.mounts) +
               ": там подключён другой диск или папка, а подключённое не удаляется вместе с Корзиной";
    return reason(e.error, "не удалось очистить Корзину");
}

// A folder of the Trash, opened for emptying; closed with ok still true when there is none.
Fd emptyPart(const Fd& trash, const std::string& root, const char* name, Emptying& e, bool& ok) {
    auto path = root + "/" + name;
    auto folder = part(trash, root, name);
    if (folder || errno == ENOENT) return folder;
    if (errno == ELOOP || errno == EPERM) e.posing.push_back(tilde(path));
    else e.error = errno;
    ok = false;
    return folder;
}

std::vector<std::string> entriesOf(const Fd& folder, Emptying& e, bool& ok) {
    if (!folder) return {};
    auto names = listing(folder.get());
    if (names) return *names;
    e.error = errno;
    ok = false;
    return {};
}

// An item's info file goes only with the item: one left behind (in use, not ours to remove)
// keeps where it came from. Info files whose item is already gone go too, but only regular
// files named as info files are, and only when files/ itself could be read.
bool emptyOne(const Fd& trash, const std::string& root, Emptying& e) {
    bool known = true;
    auto files = emptyPart(trash, root, "files", e, known);
    auto items = entriesOf(files, e, known);
    bool ok = known;
    auto info = emptyPart(trash, root, "info", e, ok);
    auto expunged = emptyPart(trash, root, "expunged", e, ok);
    auto infos = entriesOf(info, e, ok);
    auto gone = entriesOf(expunged, e, ok);
    for (auto& name : items) {
        if (!removed(files, root + "/files", {name}, e)) ok = false;
        else if (info) unlinkat(info.get(), (name + ".trashinfo").c_str(), 0);
    }
    std::vector<std::string> orphans;
    for (auto& n : known ? infos : std::vector<std::string>{}) {
        struct stat st;
        if (!n.ends_with(".trashinfo") || fstatat(info.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        auto item = n.substr(0, n.size() - 10);
        if (!files || (fstatat(files.get(), item.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT))
            orphans.push_back(n);
    }
    ok = removed(info, root + "/info", orphans, e) && ok;
    return removed(expunged, root + "/expunged", gone, e) && ok;
}

// Free space on each disk that holds one of the open Trash folders, each disk once. Some file
// systems (btrfs) count freed blocks only once their transaction commits: each is synced first.
std::map<dev_t, int64_t> freeSpace(const std::vector<Fd>& trashes) {
    std::map<dev_t, int64_t> out;
    for (auto& t : trashes) {
        struct stat st;
        struct statvfs fs;
        if (!t || fstat(t.get(), &st) != 0 || out.contains(st.st_dev)) continue;
        syncfs(t.get());
        if (fstatvfs(t.get(), &fs) == 0) out[st.st_dev] = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
    }
    return out;
}

}  // namespace

std::optional<std::string> reserve(const std::string& path, std::string& why) {
    const char* failed = "не удалось переложить в Корзину";
    struct stat item, into;
    if (lstat(path.c_str(), &item) != 0) {
        why = reason(errno, failed);
        return std::nullopt;
    }
    auto root = trashRoot();
    auto trash = prepare(root);
    auto files = part(trash, root, "files");
    auto info = part(trash, root, "info");
    if (!files || !info || fstat(files.get(), &into) != 0) {
        why = reason(errno, failed);
        return std::nullopt;
    }
    // Another file system would mean copying, and a copy cut short could lose the item.
    if (item.st_dev != into.st_dev) {
        why = reason(EXDEV, failed);
        return std::nullopt;
    }
    auto base = trashName(path);
    auto text = record(path);
    for (int n = 1;; n++) {
        auto name = n == 1 ? base : base + "." + std::to_string(n);
        auto infoFile = name + ".trashinfo";
        // The info file is written first and exclusively: it reserves the name in files/,
        // and a crash between the two steps leaves an orphan info file, never a lost item.
        Fd fd(openat(info.get(), infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno == EEXIST) continue;
        if (!fd) {
            why = reason(errno, failed);
            return std::nullopt;
        }
        errno = 0;
        bool written = write(fd.get(), text.data(), text.size()) == ssize_t(text.size());
        int error = errno;
        fd = Fd();
        if (!written) {
            unlinkat(info.get(), infoFile.c_str(), 0);
            why = reason(error, failed);
            return std::nullopt;
        }
        struct stat taken;
        if (fstatat(files.get(), name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) != 0) return root + "/files/" + name;
        unlinkat(info.get(), infoFile.c_str(), 0);  // an item without an info file holds this name
    }
}

void release(const std::string& to) {
    auto name = listedName(to);
    auto info = part(openTrash(trashRoot()), trashRoot(), "info");
    if (!name.empty() && info) unlinkat(info.get(), (name + ".trashinfo").c_str(), 0);
}

bool place(int folder, const std::string& name, const std::string& to, std::string& why) {
    int error = moveIn(folder, name, to);
    if (error == 0) return true;
    release(to);
    why = reason(error, "не удалось переложить в Корзину");
    return false;
}

std::optional<std::string> trash(const std::string& path, std::string& why) {
    for (;;) {
        auto to = reserve(path, why);
        if (!to) return std::nullopt;
        errno = ENOENT;
        auto at = reach(path);
        int error = at ? moveIn(at->folder.get(), at->name, *to) : errno;
        if (error == 0) return to;
        release(*to);
        if (error == EEXIST) continue;  // an item without an info file took the name meanwhile
        why = reason(error, "не удалось переложить в Корзину");
        return std::nullopt;
    }
}

namespace {

// renameat over what stands at the destination, in one step.
int moveOver(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// Puts an item back from the Trash; over: in one rename over what stands in its place now.
bool putBack(const std::string& inTrash, const std::string& back, bool over, bool& theirs) {
    auto move = over ? moveOver : moveAside;
    theirs = false;
    auto into = reach(back);
    if (!into) return false;
    auto listed = listedName(inTrash);
    if (listed.empty()) {
        auto from = reach(inTrash);
        return from && move(from->folder.get(), from->name, into->folder.get(), into->name) == 0;
    }
    auto trash = openTrash(trashRoot());
    auto files = part(trash, trashRoot(), "files");
    auto info = part(trash, trashRoot(), "info");
    // The name may have been given to another item since (restored by hand, then another
    // trashed); its info file tells, and that item is not ours to move.
    auto came = info ? recordedPath(info.get(), listed + ".trashinfo") : std::nullopt;
    theirs = came && *came != back;
    if (!files || theirs) return false;
    if (move(files.get(), listed, into->folder.get(), into->name) != 0) return false;
    if (info) unlinkat(info.get(), (listed + ".trashinfo").c_str(), 0);
    return true;
}

}  // namespace

bool restore(const std::string& inTrash, const std::string& back, bool& theirs) {
    return putBack(inTrash, back, false, theirs);
}

bool restoreOver(const std::string& inTrash, const std::string& back, bool& theirs) {
    return putBack(inTrash, back, true, theirs);
}

std::string trashFolder() {
    return trashRoot() + "/files";
}

std::vector<Trash> trashes() {
    std::vector<Trash> out;
    for (auto& root : roots()) {
        auto files = part(openTrash(root), root, "files");
        int error = files ? 0 : errno;
        out.push_back({root + "/files", std::move(files), error});
    }
    return out;
}

// A Trash on another disk records a path from that disk's top folder (TOPDIR/.Trash-UID, or
// TOPDIR/.Trash/UID).
std::map<std::string, std::string> trashedFrom(const Trash& trash) {
    auto root = std::filesystem::path(trash.path).parent_path();
    auto top = root.parent_path().filename() == ".Trash" ? root.parent_path().parent_path() : root.parent_path();
    std::map<std::string, std::string> out;
    auto info = part(openTrash(root.string()), root.string(), "info");
    auto names = info ? listing(info.get()) : std::nullopt;
    for (auto& n : names.value_or(std::vector<std::string>{})) {
        if (!n.ends_with(".trashinfo")) continue;
        auto path = recordedPath(info.get(), n);
        if (!path || path->empty()) continue;
        out[n.substr(0, n.size() - 10)] = path->starts_with("/") ? *path : (top / *path).string();
    }
    return out;
}

Emptied emptyTrash() {
    std::vector<std::string> paths = roots();
    std::vector<Fd> opened;
    Emptying e;
    bool all = true;
    for (auto& root : paths) {
        auto trash = openTrash(root);
        int error = trash ? 0 : errno;
        opened.push_back(std::move(trash));
        if (error == 0 || error == ENOENT) continue;
        // A Trash that is a link, a file or another user's is left whole.
        if (error == ELOOP || error == EPERM) e.posing.push_back(tilde(root));
        else e.error = error;
        all = false;
    }
    auto before = freeSpace(opened);
    for (size_t i = 0; i < paths.size(); i++)
        if (opened[i]) all = emptyOne(opened[i], paths[i], e) && all;
    int64_t freed = 0;
    for (auto& [disk, free] : freeSpace(opened))
        if (before.contains(disk)) freed += std::max<int64_t>(0, free - before[disk]);
    return {all, freed, all ? "" : left(e)};
}

}  // namespace os
