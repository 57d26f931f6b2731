// Mount identities: statx where the kernel gives them (Linux 5.8 on), else the process's mount
// table, /proc/self/mountinfo.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "platform/os.h"

namespace os {
namespace {

// A mount point as the table writes it: space, tab, newline and backslash as \ooo.
std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\\' && i + 3 < text.size() && isdigit(text[i + 1]) && isdigit(text[i + 2]) && isdigit(text[i + 3])) {
            out += char(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool holds(const std::string& point, const std::string& path) {
    if (point == "/") return true;
    return path == point || (path.starts_with(point) && path[point.size()] == '/');
}

}  // namespace

std::optional<uint64_t> mountIdOfPath(const std::string& path, const std::string& table) {
    std::ifstream in(table);
    std::optional<uint64_t> found;
    size_t longest = 0;
    for (std::string line; std::getline(in, line);) {
        // "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw"
        std::istringstream fields(line);
        uint64_t id, parent;
        std::string device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        point = unescaped(point);
        // Mounts on the same point stack: the one listed last is on top.
        if (holds(point, path) && point.size() >= longest) {
            longest = point.size();
            found = id;
        }
    }
    return found;
}

std::optional<uint64_t> mountId(int folder, const std::string& name) {
    if (auto id = ::mountId(folder, name)) return id;
    char link[64], where[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    auto n = readlink(link, where, sizeof where - 1);
    if (n <= 0 || where[0] != '/') return std::nullopt;
    std::string path(where, size_t(n));
    if (!name.empty()) path += (path == "/" ? "" : "/") + name;
    return mountIdOfPath(path);
}

}  // namespace os
