#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "platform/linux/proc.h"
#include "platform/os.h"

// The process list from /proc/<pid>: stat for the figures, exe for the path.
namespace os {
namespace {

using procfs::number;

// The kernel keeps 15 characters of a program's name; its command line has the whole of it.
constexpr size_t nameLimit = 15;

std::string firstArgument(const std::string& folder) {
    auto line = procfs::read(folder + "/cmdline");
    return line.substr(0, line.find('\0'));
}

std::string fullName(const std::string& folder, const std::string& name) {
    if (name.size() != nameLimit) return name;
    auto arg = firstArgument(folder);
    auto base = arg.substr(arg.rfind('/') + 1);
    return base.compare(0, name.size(), name) == 0 ? base : name;
}

std::string executable(const std::string& folder, const std::string& name) {
    char buf[4096];
    auto n = readlink((folder + "/exe").c_str(), buf, sizeof buf);
    if (n > 0) {
        std::string path(buf, size_t(n));
        const std::string gone = " (deleted)";
        if (path.size() > gone.size() && path.compare(path.size() - gone.size(), gone.size(), gone) == 0)
            path.resize(path.size() - gone.size());
        return path;
    }
    auto arg = firstArgument(folder);
    return arg.empty() ? name : arg;
}

// ps's %CPU: processor time over the whole life of the process, in tenths of a percent cut
// toward zero, whole percents from 100 on.
double lifetimeLoad(uint64_t ticks, double hertz, double lived) {
    auto seconds = uint64_t(std::max(lived, 0.0));
    if (!seconds) return 0;
    auto tenths = uint64_t(double(ticks) * 1000 / hertz) / seconds;
    return tenths > 999 ? double(tenths / 10) : double(tenths) / 10;
}

struct Clock { double hertz, uptime; std::optional<double> boot; int64_t page; };

// The figures of one stat line; the name is the kernel's short one.
std::optional<Process> figures(const std::string& stat, int pid, const Clock& clock) {
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    auto f = procfs::words(std::string_view(stat).substr(close + 1));
    if (f.size() < 22) return std::nullopt;
    // Counted from the state, the third field of the line.
    uint64_t used = number(f[11]) + number(f[12]), start = number(f[19]);
    Process p{pid, int64_t(number(f[21])) * clock.page, std::nullopt, 0, stat.substr(open + 1, close - open - 1), ""};
    double startedAfterBoot = double(start) / clock.hertz;
    if (clock.boot) p.started = *clock.boot + startedAfterBoot;
    p.cpu = lifetimeLoad(used, clock.hertz, clock.uptime - startedAfterBoot);
    return p;
}

std::optional<Process> process(const std::string& folder, int pid, const Clock& clock, Detail detail) {
    auto p = figures(procfs::read(folder + "/stat"), pid, clock);
    if (!p) return std::nullopt;
    p->name = fullName(folder, p->name);
    if (detail == Detail::full) p->path = executable(folder, p->name);
    return p;
}

Clock clockOf(const std::string& root) {
    // The words point into the text, so the text is kept; from_chars reads "12.5" whatever the locale.
    auto text = procfs::read(root + "/proc/uptime");
    auto words = procfs::words(text);
    double uptime = 0;
    if (!words.empty()) std::from_chars(words[0].data(), words[0].data() + words[0].size(), uptime);
    return {double(sysconf(_SC_CLK_TCK)), uptime, bootTime(root), int64_t(sysconf(_SC_PAGESIZE))};
}

bool isPid(const std::string& name) {
    return !name.empty() && name.size() <= 9 && name.find_first_not_of("0123456789") == std::string::npos;
}

void byPid(std::vector<Process>& procs) {
    // In the order of their identifiers, as ps lists them.
    std::sort(procs.begin(), procs.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
}

// A quarter of the descriptors this process may open, so the rest of the program keeps plenty.
size_t holdLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 256;
    return size_t(r.rlim_cur / 4);
}

}  // namespace

std::vector<Process> processes(const std::string& root, Detail detail) {
    std::vector<Process> out;
    auto clock = clockOf(root);
    for (auto& name : procfs::entries(root + "/proc")) {
        if (!isPid(name)) continue;
        if (auto p = process(root + "/proc/" + name, std::stoi(name), clock, detail)) out.push_back(std::move(*p));
    }
    byPid(out);
    return out;
}

ProcessLoads::~ProcessLoads() {
    for (auto& [pid, h] : held) close(h.fd);
}

// A file whose process has ended fails to read; a new process under the same pid is opened afresh.
std::vector<Process> ProcessLoads::read() {
    std::vector<Process> out;
    auto clock = clockOf(root);
    std::map<int, Held> next;
    size_t room = holdLimit();
    for (auto& name : procfs::entries(root + "/proc")) {
        if (!isPid(name)) continue;
        int pid = std::stoi(name);
        auto folder = root + "/proc/" + name;
        Held h{-1, "", ""};
        if (auto it = held.find(pid); it != held.end()) {
            h = it->second;
            held.erase(it);
        }
        auto stat = h.fd >= 0 ? procfs::reread(h.fd) : "";
        if (stat.empty()) {
            if (h.fd >= 0) close(h.fd);
            h = {::open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC), "", ""};
            stat = h.fd >= 0 ? procfs::reread(h.fd) : "";
        }
        auto p = figures(stat, pid, clock);
        if (!p) {
            if (h.fd >= 0) close(h.fd);
            continue;
        }
        if (p->name != h.comm) h.comm = p->name, h.name = fullName(folder, p->name);
        p->name = h.name;
        out.push_back(std::move(*p));
        if (next.size() < room) next[pid] = h;
        else close(h.fd);
    }
    for (auto& [pid, h] : held) close(h.fd);
    held = std::move(next);
    byPid(out);
    return out;
}

}  // namespace os
