// Processor time of one live sample on this machine (target: under 1 ms with 300 processes), with
// the per-program traffic reading measured on its own, since the monitor reads it at most every
// 1.9 seconds. Sleeping children make up the count when the machine runs fewer than 300.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "monitor/monitor.h"
#include "platform/os.h"

namespace {

constexpr size_t wanted = 300;

struct Sleepers {
    std::vector<pid_t> pids;
    Sleepers() {
        for (auto have = os::processes("/", os::Detail::load).size(); have + pids.size() < wanted;) {
            pid_t pid = fork();
            if (pid == 0) {
                pause();
                _exit(0);
            }
            if (pid < 0) break;
            pids.push_back(pid);
        }
    }
    ~Sleepers() {
        for (auto pid : pids) kill(pid, SIGKILL);
        for (auto pid : pids) waitpid(pid, nullptr, 0);
    }
};

void sample(benchmark::State& state) {
    Sleepers sleepers;
    Monitor monitor({"/", nullptr, [] { return std::vector<os::Flow>{}; }});
    for (auto _ : state) benchmark::DoNotOptimize(monitor.sample());
    state.counters["processes"] = double(os::processes("/", os::Detail::load).size());
}
BENCHMARK(sample)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void traffic(benchmark::State& state) {
    os::Traffic traffic;
    size_t programs = 0;
    for (auto _ : state) programs = traffic.read().size();
    state.counters["programs"] = double(programs);
}
BENCHMARK(traffic)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
