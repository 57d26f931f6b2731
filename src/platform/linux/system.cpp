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
#include "core/values.h"
#include "platform/os.h"

namespace os {
namespace {

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// The device a mount point comes from, as mountinfo reports it ("major:minor"); inside a chroot,
// whose root is no mount point of its own, the device its files say they lie on.
std::optional<dev_t> mountedDevice(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::optional<dev_t> found;
    if (struct stat st; stat(path.c_str(), &st) == 0) found = st.st_dev;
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

// The first model down a device's chain of parents (a partition's disk, an encrypted or
// logical volume's partitions), as lsblk --inverse nests them.
std::string model(const Value& device) {
    if (device.contains("model") && device["model"].is_string()) return trimmed(device["model"].get<std::string>());
    if (device.contains("children") && device["children"].is_array())
        for (auto& parent : device["children"])
            if (auto found = model(parent); !found.empty()) return found;
    return "";
}

// The file system's label, else its drive's model, as lsblk tells them for the device mounted
// at path; "" when neither is known (a virtual disk, a container's overlay).
std::string name(const std::string& path) {
    auto device = mountedDevice(path);
    if (!device) return "";
    auto ran = Shell::run("/usr/bin/lsblk", {"--json", "--inverse", "--output", "MAJ:MIN,LABEL,MODEL"}, 5);
    auto tree = ran.code == 0 ? parsed(ran.out) : Value();
    if (!tree.is_object() || !tree.contains("blockdevices") || !tree["blockdevices"].is_array()) return "";
    auto wanted = std::to_string(major(*device)) + ":" + std::to_string(minor(*device));
    for (auto& d : tree["blockdevices"]) {
        if (!d.is_object() || !d.contains("maj:min") || d["maj:min"] != wanted) continue;
        if (d.contains("label") && d["label"].is_string() && !trimmed(d["label"].get<std::string>()).empty())
            return trimmed(d["label"].get<std::string>());
        return model(d);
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
    Volume v{0, 0, name(path)};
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

bool opens(const std::string& address) {
    return Shell::present("/usr/bin/xdg-open") && handled(address);
}

bool openLink(const std::string& address) {
    const std::string opener = "/usr/bin/xdg-open";
    if (access(Shell::where(opener).c_str(), X_OK) != 0 || !handled(address)) return false;
    std::thread([opener, address] { Shell::run(opener, {address}, 60); }).detach();
    return true;
}

}  // namespace os
