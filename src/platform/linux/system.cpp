#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/shell.h"
#include "platform/os.h"

namespace os {
namespace {

// Labels under /dev/disk/by-label are escaped the way udev writes them ("\x20" for a space).
std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() && isxdigit(text[i + 2]) && isxdigit(text[i + 3])) {
            out += char(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The device a mount point comes from, as mountinfo reports it ("major:minor").
std::optional<dev_t> mountedDevice(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::optional<dev_t> found;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        auto colon = device.find(':');
        if (point != path || colon == std::string::npos) continue;
        found = makedev(std::stoul(device.substr(0, colon)), std::stoul(device.substr(colon + 1)));
    }
    return found;
}

std::string label(const std::string& path) {
    auto device = mountedDevice(path);
    if (!device) return "";
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/dev/disk/by-label", ec)) {
        struct stat st;
        if (stat(e.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == *device)
            return unescaped(e.path().filename().string());
    }
    return "";
}

// Web addresses always have a browser; any other scheme (a system settings pane, a chat link)
// opens only where the desktop names a handler for it, else the link would silently go nowhere.
bool handled(const std::string& address) {
    auto scheme = address.substr(0, address.find(':'));
    if (scheme == "http" || scheme == "https") return true;
    auto ran = Shell::run("/usr/bin/xdg-mime", {"query", "default", "x-scheme-handler/" + scheme});
    return ran.code == 0 && ran.out.find_first_not_of(" \n") != std::string::npos;
}

}  // namespace

std::string userName() {
    if (auto* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    const char* user = getenv("USER");
    return user ? user : "";
}

Volume volume(const std::string& path) {
    Volume v{0, 0, label(path)};
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) != 0) return v;
    v.total = int64_t(fs.f_blocks) * int64_t(fs.f_frsize);
    v.free = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
    return v;
}

bool quit(const RunningApp& app) {
    bool asked = false;
    for (int pid : app.pids) asked = kill(pid, SIGTERM) == 0 || asked;
    return asked;
}

bool openLink(const std::string& address) {
    const std::string opener = "/usr/bin/xdg-open";
    if (access(Shell::where(opener).c_str(), X_OK) != 0 || !handled(address)) return false;
    std::thread([opener, address] { Shell::run(opener, {address}, 60); }).detach();
    return true;
}

}  // namespace os
