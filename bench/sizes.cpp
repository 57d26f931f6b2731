// Measures `sizes` over a generated tree of about 200,000 files, side by side with
// `du -s -x -B1` over the same folders (both count a file of several names once), and reports both totals and the time ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/shell.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

constexpr int folders = 200, perFolder = 1000;

const std::string& tree() {
    static const std::string root = [] {
        std::string r = fs::temp_directory_path().string() + "/bf-bench-sizes";
        if (fs::exists(r + "/done")) return r;
        fs::remove_all(r);
        for (int f = 0; f < folders; f++) {
            auto dir = r + "/cache" + std::to_string(f) + "/sub";
            fs::create_directories(dir);
            for (int i = 0; i < perFolder; i++) {
                int fd = open((dir + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
                if (i % 10 == 0) posix_fallocate(fd, 0, 4096 * (1 + i % 7));
                close(fd);
            }
        }
        close(open((r + "/done").c_str(), O_WRONLY | O_CREAT, 0644));
        return r;
    }();
    return root;
}

std::vector<std::string> roots() {
    std::vector<std::string> out;
    for (int f = 0; f < folders; f++) out.push_back(tree() + "/cache" + std::to_string(f));
    return out;
}

int64_t ourTotal() {
    int64_t total = 0;
    for (auto s : sizes(roots())) total += s;
    return total;
}

int64_t duTotal() {
    std::vector<std::string> args = {"-s", "-x", "-B1", "-c"};
    for (auto& p : roots()) args.push_back(p);
    auto out = Shell::run("/usr/bin/du", args, 600).out;
    return std::atoll(out.substr(out.rfind('\n', out.size() - 2) + 1).c_str());
}

// Both measure the same warm tree in turn within each iteration, so machine noise hits both.
void SizesBesideDu(benchmark::State& state) {
    double ours = 0, theirs = 0;
    int64_t a = 0, b = 0;
    for (auto _ : state) {
        ours += seconds([&] { a = ourTotal(); });
        theirs += seconds([&] { b = duTotal(); });
    }
    state.counters["sizes_s"] = ours / double(state.iterations());
    state.counters["du_s"] = theirs / double(state.iterations());
    state.counters["ratio"] = ours / theirs;
    state.counters["same_total"] = a == b;
    state.counters["bytes"] = double(a);
    state.counters["files"] = folders * perFolder;
}

}  // namespace

BENCHMARK(SizesBesideDu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
