// The live sample: rates between samples, their floors and backward counters, the busiest
// processes and the programs that use the network most.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "fixtures/home.h"
#include "fixtures/machine.h"
#include "monitor/monitor.h"

namespace {

// A machine whose counters the test sets, with its own clock and per-program traffic.
struct Machine {
    std::string root = Fixture::machine();
    double clock = 100;
    std::vector<os::Flow> flows;
    int trafficReads = 0;
    Monitor monitor{{root, [this] { return clock; }, [this] { trafficReads++; return flows; }}};

    void counters(uint64_t busy, uint64_t idle, uint64_t in, uint64_t out, uint64_t diskBytes) {
        Fixture::file(root + "/proc/stat", "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n");
        Fixture::file(root + "/proc/net/dev",
                      "Inter-|   Receive\n face |bytes    packets\n  eth0: " + std::to_string(in) + " 0 0 0 0 0 0 0 " +
                          std::to_string(out) + " 0 0 0 0 0 0 0\n");
        Fixture::file(root + "/proc/diskstats",
                      " 254 0 vda 0 0 " + std::to_string(diskBytes / 512) + " 0 0 0 0 0 0 0 0\n");
    }
    Value at(double seconds) {
        clock = seconds;
        return monitor.sample();
    }
};

void expectZero(const Value& v, const char* what) {
    EXPECT_TRUE(v.is_number_integer()) << what << ": " << v;
    EXPECT_EQ(v, 0) << what;
}

TEST(Monitor, FirstSampleHasNoRates) {
    Machine m;
    auto s = m.at(100);
    for (auto key : {"cpu", "net", "disk"}) expectZero(s[key], key);
    EXPECT_DOUBLE_EQ(s["ram"].get<double>(), (24683500.0 - 19431824) / 24683500 * 100);
    EXPECT_EQ(s["nets"], Value::array());
    std::vector<std::string> keys;
    for (auto& [k, v] : s.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "ram", "net", "disk", "procs", "nets"}));
}

TEST(Monitor, RatesBetweenSamples) {
    Machine m;
    m.counters(100, 300, 0, 0, 0);
    m.at(100);
    m.counters(150, 350, 1000000, 250000, 2048000);
    auto s = m.at(102);
    EXPECT_DOUBLE_EQ(s["cpu"].get<double>(), 50.0);
    EXPECT_DOUBLE_EQ(s["net"].get<double>(), 5.0);     // 1.25 MB in 2 s: 10 Mbit / 2
    EXPECT_DOUBLE_EQ(s["disk"].get<double>(), 1.024);  // 4000 sectors in 2 s

    // 0.1 s later counts as 0.2 s.
    m.counters(150, 350, 1100000, 250000, 2150400);
    s = m.at(102.1);
    EXPECT_DOUBLE_EQ(s["net"].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(s["disk"].get<double>(), 0.512);
    expectZero(s["cpu"], "no ticks passed");
}

TEST(Monitor, BackwardCountersGiveZeroOnce) {
    Machine m;
    m.counters(100, 300, 5000000, 5000000, 8192000);
    m.at(100);
    m.counters(200, 400, 1000000, 6000000, 4096000);  // an interface and a disk went away
    auto s = m.at(101);
    expectZero(s["net"], "net");
    expectZero(s["disk"], "disk");
    m.counters(300, 500, 1250000, 6000000, 5120000);
    s = m.at(102);
    EXPECT_DOUBLE_EQ(s["net"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(s["disk"].get<double>(), 1.024);
}

// A process's load is its share of one processor between two samples, as top shows it: a process
// that spins a core shows 100, one busy long ago and idle since shows nothing, one that began
// in between is measured from its start, and the first sample knows no interval yet.
TEST(Monitor, BusiestProcessesByProgram) {
    Machine m;
    auto hertz = double(sysconf(_SC_CLK_TCK));
    const std::pair<std::string, double> shares[] = {
        {"Safari", 12}, {"Safari Graphics and Media", 1}, {"Code Helper (Renderer)", 30}, {"Code Helper", 5},
        {"sleeper", 0}, {"least", 0.5}, {"p2", 2}, {"p3", 3}, {"p4", 4}, {"p5", 5}, {"p6", 6}, {"p7", 7}, {"spinner", 100}};
    // Every process has run at its share since boot; uptime is in seconds.
    auto machineAt = [&](double uptime) {
        Fixture::file(m.root + "/proc/uptime", std::to_string(uptime) + " 0\n");
        int pid = 10;
        for (auto& [name, share] : shares)
            Fixture::process(m.root, pid++, name, uint64_t(std::llround(share / 100 * uptime * hertz)), 0);
        Fixture::process(m.root, 90, "was busy", uint64_t(300 * hertz), 0);
    };
    machineAt(1000);
    EXPECT_EQ(m.at(100)["procs"], Value::array()) << "no interval yet";
    machineAt(1010);
    Fixture::process(m.root, 91, "newcomer", uint64_t(2.5 * hertz), uint64_t(1005 * hertz));
    auto procs = m.at(110)["procs"];
    const std::pair<std::string, double> want[] = {{"spinner", 100}, {"newcomer", 50}, {"Code", 35}, {"Safari", 12},
                                                   {"p7", 7}, {"p6", 6}, {"p5", 5}, {"p4", 4}, {"p3", 3}};
    ASSERT_EQ(procs.size(), std::size(want)) << procs;
    for (size_t i = 0; i < std::size(want); i++) {
        EXPECT_EQ(procs[i][0], want[i].first);
        EXPECT_NEAR(procs[i][1].get<double>(), want[i].second, 0.01) << want[i].first;
    }
}

TEST(Monitor, ProgramTraffic) {
    Machine m;
    auto flows = [](std::vector<std::tuple<const char*, double, double>> rows) {
        std::vector<os::Flow> out;
        for (auto [label, in, out_] : rows) out.push_back({label, in, out_});
        return out;
    };
    m.flows = flows({{"Mail.412", 1000, 500}, {"Mail.413", 0, 0}, {"com.apple.WebKit", 0, 0}, {"Tiny.5", 0, 0},
                     {"Fell.7", 5000, 5000}, {"p1.1", 0, 0}, {"p2.2", 0, 0}, {"p3.3", 0, 0}, {"p4.4", 0, 0}, {"p5.5", 0, 0}});
    EXPECT_EQ(m.at(100)["nets"], Value::array()) << "the first reading only keeps its counts";
    EXPECT_EQ(m.at(101.5)["nets"], Value::array());
    EXPECT_EQ(m.trafficReads, 1) << "read again only after 1.9 s";

    m.flows = flows({{"Mail.412", 251000, 500}, {"Mail.413", 0, 250000}, {"com.apple.WebKit", 750000, 0},
                     {"Tiny.5", 125, 125}, {"Fell.7", 4000, 5000}, {"p1.1", 25000, 0}, {"p2.2", 50000, 0},
                     {"p3.3", 75000, 0}, {"p4.4", 100000, 0}, {"p5.5", 125000, 0}});
    auto rows = m.at(102)["nets"];
    EXPECT_EQ(rows, Value::parse(R"([["com.apple.WebKit", 3.0, 0.0], ["Mail", 1.0, 1.0], ["p5", 0.5, 0.0],
                                     ["p4", 0.4, 0.0], ["p3", 0.3, 0.0], ["p2", 0.2, 0.0]])"));
    EXPECT_EQ(m.at(103.5)["nets"], rows) << "1.5 s later the rows repeat";
    EXPECT_EQ(m.trafficReads, 2);

    // A failed reading empties the list; the one after only keeps its counts; then rows return.
    m.flows = {};
    EXPECT_EQ(m.at(104)["nets"], Value::array());
    m.flows = flows({{"Mail.412", 0, 0}});
    EXPECT_EQ(m.at(106)["nets"], Value::array());
    m.flows = flows({{"Mail.412", 500000, 0}});
    EXPECT_EQ(m.at(108)["nets"], Value::parse(R"([["Mail", 2.0, 0.0]])"));
}

TEST(Monitor, UnreadableMachineStillAnswers) {
    auto root = Fixture::scratch() + "/nothing";
    Fixture::folder(root);
    Monitor monitor({root, [] { return 1.0; }, [] { return std::vector<os::Flow>{}; }});
    auto s = monitor.sample();
    EXPECT_EQ(s["ram"], 0.0);
    EXPECT_EQ(s["procs"], Value::array());
}

}  // namespace
