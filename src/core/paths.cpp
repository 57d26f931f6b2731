#include "core/paths.h"
#include "core/folders.h"
#include "core/quiet.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <tbb/parallel_for.h>

namespace {

// A HOME that is not a full path would make every path of ours relative to wherever the
// program was started, and a removal there: the account's own folder stands in for it.
std::string homeFolder() {
    std::string h;
    if (const char* env = getenv("HOME"); env && env[0] == '/') h = env;
    else if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
}

}  // namespace

// The constants are never destroyed: a worker may still be writing settings while the
// process exits, and must never see a half-destroyed path (it once wrote to a garbage name).
const std::string& HOME() {
    // Worked out on the first call only, so a later change of the HOME variable goes unnoticed.
    static const std::string& home = *new std::string(homeFolder());
    return home;
}

const std::string& BUNDLE() {
    static const std::string& id = *new std::string("com.thornquillow.brinefold");
    return id;
}

std::string baseFolder(const char* variable, const char* fallback) {
    const char* set = getenv(variable);
    if (set && set[0] == '/') return set;
    return HOME() + fallback;
}

const std::string& CONFIG() {
    static const std::string& folder = *new std::string(baseFolder("XDG_CONFIG_HOME", "/.config") + "/brinefold");
    return folder;
}

const std::string& SUPPORT() {
    static const std::string& folder = *new std::string(baseFolder("XDG_STATE_HOME", "/.local/state") + "/brinefold");
    return folder;
}

Date now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string percentEncoded(const std::string& text, std::string_view kept) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned to index the table: 0xC3 gives 12 and 3, hence "%C3", where a
    // negative char would index before its start.
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (plain || kept.find(char(c)) != std::string_view::npos) {
            out += char(c);
            continue;
        }
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool placeholder(const std::string& address) {
    auto from = address.find("://");
    if (from == std::string::npos) return address.empty();
    auto host = address.substr(from + 3, address.find_first_of("/?#:", from + 3) - from - 3);
    for (auto& c : host) c = char(std::tolower(uint8_t(c)));
    return host == "example" || host.ends_with(".example");
}

std::string realPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string out = real;
    free(real);
    return out;
}

std::string tilde(const std::string& path) {
    const auto& home = HOME();
    if (path == home) return "~";
    // The character after the home prefix must be "/": with home "/home/ann", the path
    // "/home/anna" is left alone.
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

std::string untilde(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    auto slash = path.find('/');
    // For "~bob/x" the slash is at 4, so three characters, "bob", are the user and "/x" is the
    // rest.
    auto user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    auto rest = slash == std::string::npos ? std::string() : path.substr(slash);
    if (user.empty()) return HOME() + rest;
    auto* pw = getpwnam(user.c_str());
    // An unknown user leaves the path as it was given.
    if (!pw || !pw->pw_dir) return path;
    return pw->pw_dir + rest;
}

std::optional<struct stat> info(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool exists(const std::string& path) {
    return info(path).has_value();
}

bool isFolder(const std::string& path) {
    auto st = info(path);
    return st && S_ISDIR(st->st_mode);
}

bool eachName(int folder, const std::function<void(const char* name)>& take) {
    // On the stack, so that whatever `take` does, a listing inside it included, keeps its own.
    alignas(8) char buffer[1 << 15];
    for (;;) {
        auto got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got <= 0) return got == 0;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name
            unsigned short length;
            memcpy(&length, buffer + at + 16, sizeof length);
            const char* name = buffer + at + 19;
            at += length;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            take(name);
        }
    }
}

std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> out;
    int fd = openQuietly(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    eachName(fd, [&](const char* n) {
        if (strcmp(n, ".DS_Store") != 0 && strcmp(n, ".localized") != 0) out.emplace_back(n);
    });
    close(fd);
    return out;
}

std::optional<Date> modified(const std::string& path) {
    auto st = info(path);
    if (!st) return std::nullopt;
    return Date(st->st_mtim.tv_sec);
}

std::optional<std::string> contents(const std::string& path, size_t limit) {
    int fd = openQuietly(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<std::string> out;
    // Stays the answer for something that opens but is not a regular file, such as a folder.
    int error = EINVAL;
    if (fstat(fd, &st) != 0) error = errno;
    else if (S_ISREG(st.st_mode) && size_t(st.st_size) > limit) error = EFBIG;
    else if (S_ISREG(st.st_mode)) out = std::string();
    char buffer[65536];
    // The size read is capped again: the file may grow while it is read.
    while (out) {
        auto got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        if (got > 0 && out->size() + size_t(got) <= limit) {
            out->append(buffer, size_t(got));
            continue;
        }
        error = got < 0 ? errno : EFBIG;
        out.reset();
    }
    close(fd);
    // Set after close, which may change errno itself.
    if (!out) errno = error;
    return out;
}

bool isRegular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool replaceFile(const std::string& path, const std::string& bytes, mode_t fresh) {
    auto slash = path.rfind('/');
    auto folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    // In the same folder because rename cannot move a file across file systems.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    struct stat old;
    // A link at the path is not a regular file, so it gets the fresh mode, and the rename replaces
    // the link, not its target.
    mode_t mode = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777 : fresh;
    bool ok = fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        auto wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) done += size_t(wrote);
    }
    // The bytes must be on disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released even after an earlier
    // failure.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    // The new name itself reaches the disk with the folder.
    if (int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

std::optional<uint64_t> mountId(int folder, const std::string& name) {
    struct statx st;
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    // The call can succeed without filling in the mount, so the returned mask is checked too.
    if (statx(folder, name.c_str(), flags, STATX_MNT_ID, &st) != 0 || !(st.stx_mask & STATX_MNT_ID)) return std::nullopt;
    return st.stx_mnt_id;
}

bool statusAt(int folder, const char* name, struct statx& st) {
    return statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &st) == 0;
}

bool elsewhere(const struct statx& st, std::optional<uint64_t> mount) {
    return (st.stx_mask & STATX_MNT_ID) && mount && st.stx_mnt_id != *mount;
}

namespace {

// What one measurement has counted. A file of several names (hard links) counts once, whichever
// of its names the measurement met first, as it takes its space once.
struct Tally {
    int64_t loose = 0;  // folders and files of one name
    std::map<std::pair<dev_t, uint64_t>, int64_t> named;

    void count(const struct statx& st) {
        auto bytes = int64_t(st.stx_blocks) * 512;
        if (S_ISDIR(st.stx_mode) || st.stx_nlink <= 1) loose += bytes;
        else named.try_emplace({makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino}, bytes);
    }
    void add(const Tally& other) {
        loose += other.loose;
        named.insert(other.named.begin(), other.named.end());
    }
    int64_t bytes() const {
        auto total = loose;
        for (auto& [file, bytes] : named) total += bytes;
        return total;
    }
};

// A folder still to be listed: its name in its parent, which stays open until the last of its
// subfolders is opened. Depth first, so about one folder is open a level, however wide the tree.
struct Pending {
    std::shared_ptr<Fd> kept;  // none for the measured tree's own folder, which is the caller's
    int parent;
    std::string name;
};

// The subfolders it holds on this device and mount join `pending` (a folder where another mount
// begins, a bind mount of the same disk too, is not entered; nor is a file bound here from
// elsewhere counted). A folder swapped meanwhile for one of another mount is not entered either.
void folderSize(const Pending& at, dev_t device, std::optional<uint64_t> mount, Tally& tally, std::vector<Pending>& pending) {
    auto fd = std::make_shared<Fd>(openQuietlyAt(at.parent, at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!*fd) return;
    if (auto own = mountId(fd->get(), ""); own && mount && own != mount) return;
    auto entries = listing(fd->get());
    if (!entries) return;
    for (auto& n : *entries) {
        struct statx st;
        if (!statusAt(fd->get(), n.c_str(), st) || elsewhere(st, mount)) continue;
        tally.count(st);
        if (S_ISDIR(st.stx_mode) && makedev(st.stx_dev_major, st.stx_dev_minor) == device)
            pending.push_back({fd, fd->get(), std::move(n)});
    }
}

// The tree at the entry `name` of the open folder, added to the tally.
void measure(int folder, const std::string& name, Tally& tally) {
    struct statx st;
    if (!statusAt(folder, name.c_str(), st)) return;
    tally.count(st);
    if (!S_ISDIR(st.stx_mode)) return;
    auto device = makedev(st.stx_dev_major, st.stx_dev_minor);
    std::optional<uint64_t> mount;
    if (st.stx_mask & STATX_MNT_ID) mount = st.stx_mnt_id;
    std::vector<Pending> pending = {{nullptr, folder, name}};
    while (!pending.empty()) {
        auto next = std::move(pending.back());
        pending.pop_back();
        folderSize(next, device, mount, tally, pending);
    }
}

}  // namespace

int64_t treeSize(const std::string& path) {
    Tally tally;
    measure(AT_FDCWD, path, tally);
    return tally.bytes();
}

std::vector<int64_t> sizes(const std::vector<std::string>& paths) {
    std::vector<int64_t> out(paths.size(), 0);
    std::mutex lock;
    tbb::parallel_for(size_t(0), paths.size(), [&](size_t i) {
        auto bytes = treeSize(paths[i]);
        std::lock_guard hold(lock);
        // Each result lands at its path's index, so the order matches the input whichever walk
        // ends first; the walks themselves run outside the lock.
        out[i] = bytes;
    });
    return out;
}

int64_t totalSize(const std::vector<std::pair<int, std::string>>& entries) {
    Tally total;
    std::mutex lock;
    tbb::parallel_for(size_t(0), entries.size(), [&](size_t i) {
        Tally one;
        measure(entries[i].first, entries[i].second, one);
        std::lock_guard hold(lock);
        total.add(one);
    });
    return total.bytes();
}
