#include "removal/shredder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/folders.h"
#include "core/paths.h"
#include "core/wording.h"
#include "platform/os.h"
#include "removal/guard.h"
#include "removal/registry.h"

namespace Shredder {
namespace {

constexpr size_t chunk = 1 << 20;

bool same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string hiddenName() {
    unsigned char b[16];
    if (!os::randomBytes(b, sizeof b)) return "";
    b[6] = (b[6] & 0x0F) | 0x40;  // version 4: random
    b[8] = (b[8] & 0x3F) | 0x80;
    char text[40];
    snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(".") + text;
}

// What one erase carries down the tree: the buffer, the device and the mount of the folder
// holding the chosen item (nothing on another file system or below another mount is touched)
// and the reason the last item stayed.
struct Pass {
    std::vector<char> buffer = std::vector<char>(chunk);
    dev_t device = 0;
    std::optional<uint64_t> mount;
    std::string why;

    bool refuse(const char* reason) {
        why = reason;
        return false;
    }
};

// One pass of random bytes over [from, to), then flushed to disk.
bool overwrite(int fd, off_t from, off_t to, std::vector<char>& buffer) {
    for (off_t done = from; done < to;) {
        size_t n = size_t(std::min<off_t>(to - done, off_t(chunk)));
        if (!os::randomBytes(buffer.data(), n)) return false;
        auto wrote = pwrite(fd, buffer.data(), n, done);
        if (wrote <= 0) return false;
        done += wrote;
    }
    return true;
}

// Only the extents that hold data: the holes of a sparse file take no disk, hold nothing to
// erase, and writing them would fill the disk with the file's whole length. Where the file
// system cannot tell, the whole length is written.
bool overwriteData(int fd, off_t length, std::vector<char>& buffer) {
    for (off_t at = 0; at < length;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // nothing but a hole to the end
        if (data < 0) return overwrite(fd, at, length, buffer) && fsync(fd) == 0;
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > length) hole = length;
        if (!overwrite(fd, data, hole, buffer)) return false;
        at = hole;
    }
    return fsync(fd) == 0;
}

bool eraseAt(int folder, const std::string& name, Pass& pass);

bool eraseFile(int folder, const std::string& name, const struct stat& seen, Pass& pass) {
    // Another name still reaches the same data (a hard link to a key kept elsewhere): erasing
    // through this one would destroy that file too.
    if (seen.st_nlink > 1) return pass.refuse("у файла есть другие имена (жёсткие ссылки)");
    if (seen.st_size > 0) {
        // Opened without following a link, and written only when it is the file looked at:
        // a link or another file put in its place meanwhile is never written through.
        int fd = openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat opened;
        bool ok = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && same(opened, seen) &&
                  opened.st_nlink == 1 && overwriteData(fd, seen.st_size, pass.buffer);
        close(fd);
        if (!ok) return false;
    }
    auto hidden = hiddenName();
    bool renamed = !hidden.empty() && renameat(folder, name.c_str(), folder, hidden.c_str()) == 0;
    return unlinkat(folder, (renamed ? hidden : name).c_str(), 0) == 0;
}

bool eraseFolder(int parent, const std::string& name, const struct stat& seen, Pass& pass) {
    auto folder = folderAt(parent, name);
    struct stat opened;
    if (folder && (fstat(folder.get(), &opened) != 0 || !same(opened, seen))) return false;
    // An unreadable folder counts as empty: removing it then fails if it is not.
    bool all = true;
    if (auto entries = folder ? listing(folder.get()) : std::nullopt)
        for (auto& entry : *entries)
            if (!eraseAt(folder.get(), entry, pass)) all = false;
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && all;
}

bool eraseAt(int folder, const std::string& name, Pass& pass) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) return unlinkat(folder, name.c_str(), 0) == 0;
    // A disk mounted inside the chosen folder, or a folder bound there from elsewhere (the same
    // disk, so the same device), is not part of what was chosen: erasing stops where it begins.
    if (st.st_dev != pass.device || !pass.mount || os::mountId(folder, name) != pass.mount)
        return pass.refuse("внутри подключён другой диск или папка: подключённое не стирается");
    if (S_ISDIR(st.st_mode)) return eraseFolder(folder, name, st, pass);
    if (S_ISREG(st.st_mode)) return eraseFile(folder, name, st, pass);
    return false;  // sockets, pipes, devices
}

std::pair<std::string, std::string> split(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Erases the item in the folder it was reached through: everything below is opened from there.
bool eraseReached(const Reached& at, std::string* why) {
    Pass pass;
    struct stat st;
    if (fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    pass.device = st.st_dev;
    pass.mount = os::mountId(at.folder.get(), "");
    bool gone = eraseAt(at.folder.get(), at.name, pass);
    if (why) *why = pass.why;
    return gone;
}

const char* changed = "путь к объекту изменился, пока его стирали: ничего не тронуто";

// Only what the user picked or dropped for shredding (a finding of a scan goes to the Trash),
// judged by the protection rules as it was chosen and again as it lies when it is opened: a
// folder on its way swapped for a link meanwhile never leads the erasing anywhere else.
bool eraseFound(const std::optional<Found>& f, std::string& why) {
    if (!f || f->rule != Rule::shred || Guard::refuse(*f)) return false;
    auto at = reach(f->path);
    if (!at) {
        if (exists(f->path)) why = changed;
        return false;
    }
    if (Guard::refuse({at->path, f->size, f->rule, f->under})) {
        why = changed;
        return false;
    }
    return eraseReached(*at, &why);
}

}  // namespace

Value rows(const std::vector<std::string>& paths) {
    Value out = Value::array();
    for (auto& path : paths) {
        if (!exists(path)) continue;
        auto [folder, name] = split(path);
        auto size = treeSize(path);
        Found f{path, size, Rule::shred, folder};
        if (Guard::refuse(f)) continue;
        auto id = Registry::add(path, size, Rule::shred, folder);
        out.push_back({name, tilde(folder), GB(size), id});
    }
    return out;
}

Value run(const std::vector<std::string>& ids, const std::function<void(int)>& progress) {
    int n = 0, failed = 0;
    std::string why;
    for (size_t j = 0; j < ids.size(); j++) {
        std::string reason;
        if (eraseFound(Registry::get(ids[j]), reason)) n++;
        else failed++;
        if (!reason.empty()) why = reason;
        if (progress) progress(int(j));
    }
    return {{"n", n}, {"failed", failed}, {"why", why}};
}

bool erase(const std::string& path, std::string* why) {
    auto at = reach(path);
    return at && eraseReached(*at, why);
}

}  // namespace Shredder
