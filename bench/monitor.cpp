// Processor time of one live sample on this machine (target: under 2 ms), with the per-program
// traffic reading measured on its own, since the monitor reads it at most every 1.9 seconds.
#include <benchmark/benchmark.h>

#include "monitor/monitor.h"
#include "platform/os.h"

namespace {

void sample(benchmark::State& state) {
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
