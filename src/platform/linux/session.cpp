#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/proc.h"
#include "platform/os.h"

namespace os {
namespace proc {

// Field 22 of /proc/<pid>/stat is the start in clock ticks after boot. The command name
// before it is in parentheses and may itself hold spaces and parentheses.
std::optional<double> started(const std::string& pid, double boot) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; i++)
        if (!(fields >> field)) return std::nullopt;
    return boot + double(std::strtoull(field.c_str(), nullptr, 10)) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace proc

namespace {

std::string text(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> pids() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        auto pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos) out.push_back(pid);
    }
    return out;
}

}  // namespace

// The login session is the audit session the kernel gives every process of one login; it
// began when its oldest process did. Without such sessions (4294967295) nothing is known.
std::optional<double> sessionStart() {
    auto own = text("/proc/self/sessionid");
    if (own.empty() || own == "4294967295") return std::nullopt;
    auto boot = bootTime().value_or(0);
    std::optional<double> first;
    for (auto& pid : pids()) {
        if (text("/proc/" + pid + "/sessionid") != own) continue;
        auto at = proc::started(pid, boot);
        if (at && (!first || *at < *first)) first = at;
    }
    return first;
}

}  // namespace os
