// Times the system category on this machine as the page asks for it: every source (the package
// managers' caches, flatpak's own unused plan for both installations, removed Flatpaks' folders,
// the journal, core dumps) asked at once, nothing removed.
#include <benchmark/benchmark.h>

#include "system/space.h"

namespace {

void SystemCategory(benchmark::State& state) {
    size_t rows = 0;
    for (auto _ : state) rows = Space::items().size();
    state.counters["rows"] = double(rows);
}
BENCHMARK(SystemCategory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
