#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// Working through open folders instead of paths: a folder opened and checked once stays the one
// acted on, whatever is renamed or swapped for a link meanwhile.

// An open descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The entry `name` of the open folder `at`, opened as a folder without following a link, and
// checked on the descriptor: a folder, and owned by `owner` when one is given. Closed otherwise,
// errno telling why: ELOOP for a link or anything else where a folder belongs, EPERM for a
// folder of another user's, ENOENT for nothing there.
Fd folderAt(int at, const std::string& name, std::optional<uid_t> owner = std::nullopt);

// The folder at an absolute path, opened from "/" one component at a time, none through a link.
// Only what the descriptor is used for (opening, removing and renaming entries by name) is
// allowed by it: the folder itself is not read.
Fd folderAlong(const std::string& path);

// The names in the open folder, "." and ".." left out. None when it cannot be read (errno
// telling why): an unreadable folder is not an empty one.
std::optional<std::vector<std::string>> listing(int folder);

// Where an item lies: its folder, opened along that folder's real path (links resolved once,
// then every component opened without following one), the item's path through that folder and
// its name. None when the item's folder cannot be opened so: it is not there, or a component
// was swapped for a link or a file between the two steps.
struct Reached {
    Fd folder;
    std::string path;
    std::string name;
};
std::optional<Reached> reach(const std::string& item);
