#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// One stat line: the figures, and the processor time used so far and the start, in seconds after
// boot, from which the live view works out the load of the last interval.
struct Stat { Process p; double used, since; };

// The first N fields of a line, split at blanks; fewer when the line has fewer.
template <size_t N> size_t fields(std::string_view line, std::array<std::string_view, N>& out) {
    size_t n = 0, i = 0;
    while (n < N) {
        while (i < line.size() && line[i] == ' ') i++;
        if (i == line.size()) break;
        auto end = std::min(line.find(' ', i), line.size());
        out[n++] = line.substr(i, end - i);
        i = end;
    }
    return n;
}

// The name in the figures is the kernel's short one.
std::optional<Stat> figures(std::string_view stat, int pid, const Clock& clock) {
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    std::array<std::string_view, 22> f;
    if (fields(stat.substr(close + 1), f) < f.size()) return std::nullopt;
    // Counted from the state, the third field of the line.
    uint64_t used = number(f[11]) + number(f[12]), start = number(f[19]);
    Process p{pid, int64_t(number(f[21])) * clock.page, std::nullopt, 0, std::string(stat.substr(open + 1, close - open - 1)), ""};
    double since = double(start) / clock.hertz;
    if (clock.boot) p.started = *clock.boot + since;
    p.cpu = lifetimeLoad(used, clock.hertz, clock.uptime - since);
    return Stat{std::move(p), double(used) / clock.hertz, since};
}

std::optional<Process> process(const std::string& folder, int pid, const Clock& clock, Detail detail) {
    auto stat = figures(procfs::read(folder + "/stat"), pid, clock);
    if (!stat) return std::nullopt;
    auto& p = stat->p;
    p.name = fullName(folder, p.name);
    if (detail == Detail::full) p.path = executable(folder, p.name);
    return std::move(p);
}

// Without the boot time, which only the full list needs, to tell start times as dates.
Clock clockOf(const std::string& root) {
    // The words point into the text, so the text is kept; from_chars reads "12.5" whatever the locale.
    auto text = procfs::read(root + "/proc/uptime");
    auto words = procfs::words(text);
    double uptime = 0;
    if (!words.empty()) std::from_chars(words[0].data(), words[0].data() + words[0].size(), uptime);
    return {double(sysconf(_SC_CLK_TCK)), uptime, std::nullopt, int64_t(sysconf(_SC_PAGESIZE))};
}

bool isPid(const std::string& name) {
    return !name.empty() && name.size() <= 9 && name.find_first_not_of("0123456789") == std::string::npos;
}

void byPid(std::vector<Process>& procs) {
    // In the order of their identifiers, as ps lists them.
    std::sort(procs.begin(), procs.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
}

}  // namespace

std::vector<Process> processes(const std::string& root, Detail detail) {
    std::vector<Process> out;
    auto clock = clockOf(root);
    clock.boot = bootTime(root);
    for (auto& name : procfs::entries(root + "/proc")) {
        if (!isPid(name)) continue;
        if (auto p = process(root + "/proc/" + name, std::stoi(name), clock, detail)) out.push_back(std::move(*p));
    }
    byPid(out);
    return out;
}

// The share of one processor a process used since the last reading, as top shows it. A process
// that began since then is measured from its start; on the first reading nothing is known yet.
double ProcessLoads::load(double used, double since, const std::optional<double>& before, double now) const {
    if (!lastUptime) return 0;
    double from = *lastUptime, spent = used - before.value_or(0);
    if (!before && since <= from) return 0;
    if (!before) from = since;
    return now > from && spent > 0 ? spent / (now - from) * 100 : 0;
}

// Whether the process has used no processor time since its last reading. Its clock is the
// kernel's running total for the whole process, which the stat file's times are drawn from, so
// an unmoved clock means unmoved figures. Any process may read another's clock.
bool ProcessLoads::idle(Held& h, int pid) {
    if (root != "/") return false;
    if (!h.clock) {
        clockid_t id;
        if (clock_getcpuclockid(pid, &id) != 0) return false;
        h.clock = id;
    }
    timespec t{};
    if (clock_gettime(*h.clock, &t) != 0) return false;
    int64_t ran = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec, was = h.ran;
    h.ran = ran;
    return ran == was;
}

// A process read again is known by its start: another process under the same pid starts afresh.
std::vector<Process> ProcessLoads::read() {
    std::vector<Process> out;
    auto clock = clockOf(root);
    std::map<int, Held> next;
    for (auto& name : procfs::entries(root + "/proc")) {
        if (!isPid(name)) continue;
        int pid = std::stoi(name);
        Held h;
        if (auto it = held.find(pid); it != held.end()) h = std::move(it->second);
        bool still = idle(h, pid);  // taken before the stat file, so a move in between shows next time
        if (h.used && still) {
            h.last.cpu = 0;
            out.push_back(h.last);
            next.emplace(pid, std::move(h));
            continue;
        }
        auto folder = root + "/proc/" + name;
        auto figured = figures(procfs::read(folder + "/stat"), pid, clock);
        if (!figured) continue;
        auto& p = figured->p;
        if (figured->since != h.since) h.comm.clear(), h.since = figured->since, h.used.reset();
        p.cpu = load(figured->used, figured->since, h.used, clock.uptime);
        h.used = figured->used;
        if (p.name != h.comm) h.comm = p.name, h.last.name = fullName(folder, p.name);
        p.name = h.last.name;
        h.last = p;
        out.push_back(std::move(p));
        next.emplace(pid, std::move(h));
    }
    held = std::move(next);
    lastUptime = clock.uptime;
    byPid(out);
    return out;
}

}  // namespace os
