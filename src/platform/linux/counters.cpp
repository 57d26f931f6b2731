#include <unistd.h>

#include <algorithm>

#include "platform/linux/proc.h"
#include "platform/os.h"

// The system counters, read from the kernel's files: /proc/stat, /proc/meminfo, /proc/net/dev,
// /proc/diskstats and /sys/class/power_supply.
namespace os {
namespace {

using procfs::number;
using procfs::words;

// Calls take(line) for every line of the text.
template <class Take>
void lines(std::string_view text, Take take) {
    while (!text.empty()) {
        auto end = text.find('\n');
        take(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

bool present(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// A device with a "device" link stands for hardware; loop, zram, bridges and tunnels do not.
bool physical(const std::string& root, const std::string& classFolder, std::string name) {
    std::replace(name.begin(), name.end(), '/', '!');
    return present(root + classFolder + name + "/device");
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// The machine's four processor states: interrupt time counts as system time and waiting for the
// disk as idle; time a hypervisor took away belongs to neither.
std::optional<Ticks> ticks(const std::string& root) {
    auto stat = procfs::read(root + "/proc/stat");
    std::optional<Ticks> found;
    lines(stat, [&](std::string_view line) {
        auto w = words(line);
        if (found || w.size() < 8 || w[0] != "cpu") return;
        found = Ticks{number(w[1]), number(w[3]) + number(w[6]) + number(w[7]), number(w[4]) + number(w[5]),
                      number(w[2])};
    });
    return found;
}

// Used is what programs hold and the kernel cannot give back at once; free is what it can.
Memory memory(const std::string& root) {
    uint64_t total = 0, available = 0;
    lines(procfs::read(root + "/proc/meminfo"), [&](std::string_view line) {
        auto w = words(line);
        if (w.size() < 2) return;
        if (w[0] == "MemTotal:") total = number(w[1]) * 1024;
        if (w[0] == "MemAvailable:") available = number(w[1]) * 1024;
    });
    available = std::min(available, total);
    return {total - available, total, available};
}

Bytes networkBytes(const std::string& root) {
    Bytes sum{0, 0};
    lines(procfs::read(root + "/proc/net/dev"), [&](std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        auto name = words(line.substr(0, colon));
        auto w = words(line.substr(colon + 1));
        if (name.size() != 1 || w.size() < 9 || !physical(root, "/sys/class/net/", std::string(name[0]))) return;
        sum.in += number(w[0]);
        sum.out += number(w[8]);
    });
    return sum;
}

// Sectors in /proc/diskstats are 512 bytes whatever the disk's own sector size.
uint64_t diskBytes(const std::string& root) {
    uint64_t sum = 0;
    lines(procfs::read(root + "/proc/diskstats"), [&](std::string_view line) {
        auto w = words(line);
        if (w.size() < 10 || !physical(root, "/sys/block/", std::string(w[2]))) return;
        sum += (number(w[5]) + number(w[9])) * 512;
    });
    return sum;
}

std::optional<double> bootTime(const std::string& root) {
    std::optional<double> found;
    lines(procfs::read(root + "/proc/stat"), [&](std::string_view line) {
        auto w = words(line);
        if (w.size() == 2 && w[0] == "btime") found = double(number(w[1]));
    });
    return found;
}

// A laptop's own battery: a peripheral's (scope "Device") or an empty bay is not it. Energy
// (µWh) and charge (µAh) figures are never mixed, as drivers report one kind or the other.
std::optional<std::map<std::string, int64_t>> battery(const std::string& root) {
    auto folder = root + "/sys/class/power_supply/";
    auto names = procfs::entries(folder);
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
        auto at = folder + name + "/";
        auto value = [&](const char* file) { return trimmed(procfs::read(at + file)); };
        if (value("type") != "Battery" || value("scope") == "Device" || value("present") == "0") continue;
        std::string kind = present(at + "energy_full_design") ? "energy" : "charge";
        std::map<std::string, int64_t> figures;
        auto put = [&](const char* key, const std::string& file) {
            auto text = value(file.c_str());
            if (!text.empty() && std::all_of(text.begin(), text.end(), ::isdigit)) figures[key] = int64_t(number(text));
        };
        put("DesignCapacity", kind + "_full_design");
        put("AppleRawMaxCapacity", kind + "_full");
        put("CycleCount", "cycle_count");
        return figures;
    }
    return std::nullopt;
}

}  // namespace os
