#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/values.h"
#include "platform/os.h"

// The live view of the computer. Each sample compares the counters read now with those kept from
// the sample before, so every rate is an average over the time between two "mon" commands; the
// page asks at its own pace and the monitor keeps no timer.
class Monitor {
public:
    // Where the counters come from. Tests point root at captured /proc and /sys files, and give
    // their own clock and per-program traffic.
    struct Sources {
        std::string root = "/";
        std::function<double()> clock;                   // seconds; a steady clock when empty
        std::function<std::vector<os::Flow>()> traffic;  // os::Traffic on root when empty
    };

    Monitor();  // the machine itself
    explicit Monitor(Sources sources);
    static Monitor& shared();

    // {"cpu", "ram", "net", "disk", "procs", "nets"}: one sample, computed one at a time.
    Value sample();

    // Used, total and free memory in bytes.
    static os::Memory memory(const std::string& root = "/");

private:
    struct Reading { uint64_t bytes, more; double at; };

    Value processor();
    Value network(os::Bytes bytes, double now);
    Value disk(uint64_t bytes, double now);
    void programs(double now);

    Sources from;
    os::ProcessLoads loads;
    std::optional<os::Ticks> cpu;
    std::optional<Reading> net, diskAt;
    std::map<std::string, std::pair<double, double>> flows;  // program name: bytes in, bytes out
    double flowAt;
    Value lastFlows = Value::array();
    std::mutex lock;
};
