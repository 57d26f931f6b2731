#include "monitor/monitor.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <tuple>

namespace {

// Sample intervals shorter than these count as these, so two quick samples do not blow a few
// bytes up into a huge rate.
constexpr double shortestCounterWait = 0.2;
constexpr double shortestTrafficWait = 0.5;
// Per-program traffic is read no more often than this, however often the page asks.
constexpr double trafficPause = 1.9;
constexpr size_t processRows = 9, programRows = 6;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A helper process counts as its program: "Code Helper (Renderer)" is "Code".
std::string programName(const std::string& name) {
    auto helper = name.find(" Helper");
    return helper == std::string::npos ? name : name.substr(0, helper);
}

// "Mail.412" is the program Mail with process 412; "com.apple.WebKit" is a name as it stands.
std::string labelName(const std::string& label) {
    auto dot = label.rfind('.');
    if (dot == std::string::npos || dot + 1 == label.size()) return label;
    if (label.find_first_not_of("0123456789", dot + 1) != std::string::npos) return label;
    return label.substr(0, dot);
}

double megabits(double bytes, double seconds) {
    return bytes * 8 / 1000000 / seconds;
}

// The processes that use the processor most, by program name, largest first.
Value busiest(const std::vector<os::Process>& procs) {
    std::map<std::string, double> load;
    for (auto& p : procs)
        if (p.cpu > 0) load[programName(p.name)] += p.cpu;
    std::vector<std::pair<std::string, double>> rows(load.begin(), load.end());
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.second > b.second; });
    Value out = Value::array();
    for (size_t i = 0; i < rows.size() && i < processRows; i++) out.push_back({rows[i].first, rows[i].second});
    return out;
}

}  // namespace

Monitor::Monitor() : Monitor(Sources{}) {}

Monitor::Monitor(Sources sources) : from(std::move(sources)), loads(from.root), flowAt(-std::numeric_limits<double>::infinity()) {
    if (!from.clock) from.clock = steadySeconds;
    if (!from.traffic) from.traffic = [t = std::make_shared<os::Traffic>(from.root)] { return t->read(); };
}

Monitor& Monitor::shared() {
    static Monitor monitor;
    return monitor;
}

os::Memory Monitor::memory(const std::string& root) {
    return os::memory(root);
}

Value Monitor::sample() {
    std::lock_guard hold(lock);
    Value out = Value::object();
    out["cpu"] = processor();
    auto mem = memory(from.root);
    out["ram"] = double(mem.used) / double(mem.total ? mem.total : 1) * 100;
    auto bytes = os::networkBytes(from.root);
    // One moment for every rate of this sample.
    double now = from.clock();
    out["net"] = network(bytes, now);
    out["disk"] = disk(os::diskBytes(from.root), now);
    out["procs"] = busiest(loads.read());
    programs(now);
    out["nets"] = lastFlows;
    return out;
}

Value Monitor::processor() {
    auto t = os::ticks(from.root);
    Value load = 0;
    if (t && cpu) {
        double busy = double(t->user + t->system + t->nice) - double(cpu->user + cpu->system + cpu->nice);
        double total = busy + (double(t->idle) - double(cpu->idle));
        if (total > 0) load = busy / total * 100;
    }
    cpu = t;
    return load;
}

// A counter that went backwards (an interface that went away) gives 0 once; the new reading
// is kept all the same, so the next sample is normal.
Value Monitor::network(os::Bytes bytes, double now) {
    Value rate = 0;
    if (net && bytes.in >= net->bytes && bytes.out >= net->more) {
        double seconds = std::max(now - net->at, shortestCounterWait);
        rate = megabits(double(bytes.in - net->bytes) + double(bytes.out - net->more), seconds);
    }
    net = Reading{bytes.in, bytes.out, now};
    return rate;
}

Value Monitor::disk(uint64_t bytes, double now) {
    Value rate = 0;
    if (diskAt && bytes >= diskAt->bytes) {
        double seconds = std::max(now - diskAt->at, shortestCounterWait);
        rate = double(bytes - diskAt->bytes) / 1000000 / seconds;
    }
    diskAt = Reading{bytes, 0, now};
    return rate;
}

// Rates need two readings: the first only keeps its counts, and a program that moved less than
// a kilobit a second in all is left out.
void Monitor::programs(double now) {
    if (now - flowAt <= trafficPause) return;
    std::map<std::string, std::pair<double, double>> fresh;
    for (auto& f : from.traffic()) {
        auto& t = fresh[programName(labelName(f.label))];
        t.first += f.in;
        t.second += f.out;
    }
    if (!flows.empty()) {
        double seconds = std::max(now - flowAt, shortestTrafficWait);
        std::vector<std::tuple<std::string, double, double>> rows;
        for (auto& [name, t] : fresh) {
            auto was = flows.find(name);
            if (was == flows.end() || t.first < was->second.first || t.second < was->second.second) continue;
            double in = megabits(t.first - was->second.first, seconds), out = megabits(t.second - was->second.second, seconds);
            if (in + out > 0.001) rows.emplace_back(name, in, out);
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](auto& a, auto& b) { return std::get<1>(a) + std::get<2>(a) > std::get<1>(b) + std::get<2>(b); });
        lastFlows = Value::array();
        for (size_t i = 0; i < rows.size() && i < programRows; i++)
            lastFlows.push_back({std::get<0>(rows[i]), std::get<1>(rows[i]), std::get<2>(rows[i])});
    }
    flows = std::move(fresh);
    flowAt = now;
}
