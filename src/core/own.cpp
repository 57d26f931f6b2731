#include "core/own.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/paths.h"

namespace Own {
namespace {

// An flock on a lock file, given up when it goes out of scope; no lock when the file cannot be
// opened, as every user of our files does then.
struct Locked {
    int fd;
    explicit Locked(const std::string& file) {
        fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~Locked() {
        if (fd >= 0) close(fd);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// The folder a file of the old folder moves to; "" for what is not ours to move (lock files,
// the temporary files of an interrupted save, a staged update).
std::string destination(const std::string& name) {
    if (name == "settings.json" || name.starts_with("settings.json.damaged-")) return CONFIG();
    if (name == "journal.json") return SUPPORT();
    return "";
}

// One file, never over another: a rename, else (another disk) a copy that reaches the disk
// before the original is removed. False leaves the original where it was.
bool carry(const std::string& from, const std::string& to) {
    if (exists(to)) return false;
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    auto bytes = contents(from, size_t(1) << 30);
    if (!bytes || !replaceFile(to, *bytes, 0600)) return false;
    unlink(from.c_str());  // where it cannot go, the copy is the one read from now on
    return true;
}

}  // namespace

std::string former() {
    return HOME() + "/Library/Application Support/Brinefold";
}

void settle() {
    auto from = former();
    if (!isFolder(from)) return;
    std::error_code ec;  // a folder that cannot be made shows as a failed move below
    std::filesystem::create_directories(CONFIG(), ec);
    std::filesystem::create_directories(SUPPORT(), ec);
    Locked settings(CONFIG() + "/settings.json.lock");
    for (auto& name : names(from)) {
        auto folder = destination(name);
        auto st = info(from + "/" + name);
        if (folder.empty() || !st || !S_ISREG(st->st_mode)) continue;
        auto own = name.starts_with("settings.json") ? "settings.json" : "journal.json";
        {
            Locked earlier(from + "/" + own + ".lock");
            carry(from + "/" + name, folder + "/" + name);
        }
        if (!exists(from + "/" + own)) unlink((from + "/" + own + ".lock").c_str());
    }
    // rmdir removes only an empty folder: a Mac-style home keeps its Library.
    for (auto folder : {from, HOME() + "/Library/Application Support", HOME() + "/Library"})
        if (rmdir(folder.c_str()) != 0) break;
}

void settled() {
    static std::once_flag once;
    std::call_once(once, settle);
}

std::string place(const std::string& folder, const std::string& name) {
    settled();
    auto there = folder + "/" + name;
    if (exists(there)) return there;
    auto stayed = former() + "/" + name;
    return exists(stayed) ? stayed : there;
}

}  // namespace Own
