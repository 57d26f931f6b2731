// Runs the junk scan over a generated home with 2,000 cache folders holding about 200,000 files,
// side by side with `du -s -l -x -B1` over the same folders and with the parallel floor: the
// least work that reads the same folders on every core (each folder listed with getdents64,
// each entry's status read once, nothing else), and reports the times and their ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/shell.h"
#include "scanners/junk.h"
#include "timing.h"

#include <tbb/parallel_for.h>

namespace fs = std::filesystem;

namespace {

constexpr int folders = 2000, perFolder = 100;

std::string caches(const std::string& home) {
    return home + "/Library/Caches";
}

// Ten subfolders of ten files each; a tenth of the files hold blocks, and every fourth folder
// one file large enough to pass the threshold, so the scan has rows to build and register.
void fill(const std::string& folder, int n) {
    for (int d = 0; d < perFolder / 10; d++) {
        auto dir = folder + "/Cache.db-" + std::to_string(d);
        fs::create_directories(dir);
        for (int i = 0; i < 10; i++) {
            int fd = open((dir + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
            if (i == 0) posix_fallocate(fd, 0, 4096 * (1 + d % 7));
            if (i == 1 && d == 0 && n % 4 == 0) posix_fallocate(fd, 0, 1'200'000);
            close(fd);
        }
    }
}

const std::string& home() {
    static const std::string root = [] {
        std::string r = fs::temp_directory_path().string() + "/bf-bench-junk";
        if (fs::exists(r + "/done")) return r;
        fs::remove_all(r);
        for (int n = 0; n < folders; n++) fill(caches(r) + "/com.example.app" + std::to_string(n), n);
        close(open((r + "/done").c_str(), O_WRONLY | O_CREAT, 0644));
        return r;
    }();
    return root;
}

// One folder's entries listed straight from the kernel, each one's status read, its subfolders
// read the same way one after another; the cache folders themselves spread over every core.
int64_t floorSize(int folder) {
    int64_t total = 0;
    eachName(folder, [&](const char* name) {
        struct stat st;
        if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        total += st.st_blocks * 512;
        if (!S_ISDIR(st.st_mode)) return;
        int sub = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return;
        total += floorSize(sub);
        close(sub);
    });
    return total;
}

double floorSeconds() {
    auto entries = names(caches(home()));
    return seconds([&] {
        std::atomic<int64_t> total = 0;
        tbb::parallel_for(size_t(0), entries.size(), [&](size_t i) {
            int fd = open((caches(home()) + "/" + entries[i]).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return;
            total += floorSize(fd);
            close(fd);
        });
        benchmark::DoNotOptimize(total.load());
    });
}

double duSeconds() {
    std::vector<std::string> args = {"-s", "-l", "-x", "-B1", "-c"};
    for (auto& name : names(caches(home()))) args.push_back(caches(home()) + "/" + name);
    return seconds([&] { Shell::run("/usr/bin/du", args, 600); });
}

// Both read the same warm tree in turn within each iteration, so machine noise hits both.
void JunkBesideDu(benchmark::State& state) {
    double ours = 0, theirs = 0, least = 0;
    Value found;
    for (auto _ : state) {
        ours += seconds([&] { found = Junk::scan(); });
        theirs += duSeconds();
        least += floorSeconds();
    }
    state.counters["scan_s"] = ours / double(state.iterations());
    state.counters["du_s"] = theirs / double(state.iterations());
    state.counters["floor_s"] = least / double(state.iterations());
    state.counters["ratio"] = ours / theirs;
    state.counters["to_floor"] = ours / least;
    double listed = 0;
    for (auto& row : found["cats"].empty() ? Value::array() : found["cats"][0]["sub"]) listed += double(row[3].size());
    state.counters["listed"] = listed;
    state.counters["junk_gb"] = found["junk"].get<double>();
    state.counters["files"] = folders * perFolder;
}

}  // namespace

BENCHMARK(JunkBesideDu)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The scan looks at the generated home, never at the home of whoever runs the benchmark.
int main(int argc, char** argv) {
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_DATA_HOME", (home() + "/.local/share").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
