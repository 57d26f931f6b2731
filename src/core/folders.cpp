/*
 * Opens folders one component at a time, relative to a descriptor already held, and hands each
 * back as an owning Fd that is empty on failure. Both folderAt and folderAlong go through opened
 * and then checked, so type and owner are judged on the open descriptor rather than on a path.
 * reach resolves links in the parent's path first, then has folderAlong walk the result.
 */
#include "core/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/paths.h"

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) close(fd_);
}

namespace {

// What was opened is a folder, the owner's when one is asked for; otherwise closed, with errno.
Fd checked(int fd, std::optional<uid_t> owner) {
    // Owned from here on, so each early return below closes the descriptor.
    Fd out(fd);
    if (!out) return out;
    struct stat st;
    if (fstat(fd, &st) != 0) return Fd();
    if (!S_ISDIR(st.st_mode)) {
        errno = ELOOP;
        return Fd();
    }
    if (owner && st.st_uid != *owner) {
        errno = EPERM;
        return Fd();
    }
    return out;
}

// A link or a file where a folder belongs reads as ELOOP, whichever of the two the system said.
Fd opened(int at, const char* name, int flags, std::optional<uid_t> owner) {
    int fd = openat(at, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOTDIR) errno = ELOOP;
    return checked(fd, owner);
}

}  // namespace

Fd folderAt(int at, const std::string& name, std::optional<uid_t> owner) {
    return opened(at, name.c_str(), O_RDONLY, owner);
}

Fd folderAlong(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return Fd();
    }
    Fd folder = checked(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC), std::nullopt);
    // "/usr//lib/" opens "usr", then "lib"; the first failure empties folder and ends the loop.
    for (size_t at = 1; folder && at < path.size();) {
        auto slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        auto part = path.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        // The child is opened before the assignment closes its parent.
        folder = opened(folder.get(), part.c_str(), O_PATH, std::nullopt);
    }
    return folder;
}

// Needs a readable descriptor, as folderAt gives; on folderAlong's O_PATH one lseek fails with
// EBADF.
std::optional<std::vector<std::string>> listing(int folder) {
    // From the folder's start, and the descriptor stays open for whatever is done inside it.
    if (lseek(folder, 0, SEEK_SET) < 0) return std::nullopt;
    std::vector<std::string> out;
    if (!eachName(folder, [&](const char* n) { out.emplace_back(n); })) return std::nullopt;
    return out;
}

std::optional<Reached> reach(const std::string& item) {
    auto path = item;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos) return std::nullopt;
    auto name = path.substr(slash + 1);
    // "/" and paths ending in "." or ".." name no entry within a parent.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    char real[PATH_MAX];
    if (!realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), real)) return std::nullopt;
    // A root parent becomes "", so "/tmp" comes out as "/tmp", not "//tmp".
    Reached out{folderAlong(real), std::string(real) == "/" ? "" : real, name};
    if (!out.folder) return std::nullopt;
    out.path += "/" + name;
    return out;
}
