// Measures the applications screen over a generated home of 300 bundles (about 60,000 files),
// side by side with measuring the same bundles one after another, and the running-application
// list read from /proc. First of all, the screen on this machine's own programs and packages:
// its first answer (the package database's file lists read) and the answers after it (kept
// until the database changes), beside `dpkg-query -S` asked for the same files, as it was asked
// on every call before.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "apps/apps.h"
#include "core/paths.h"
#include "core/plist.h"
#include "core/shell.h"
#include "platform/os.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

constexpr int bundles = 300, perBundle = 200;

// The home is set before anything asks for it, so the program sees only these bundles.
const std::string& home() {
    static const std::string root = [] {
        std::string r = fs::temp_directory_path().string() + "/bf-bench-apps";
        setenv("HOME", r.c_str(), 1);
        if (fs::exists(r + "/done")) return r;
        fs::remove_all(r);
        for (int b = 0; b < bundles; b++) {
            auto bundle = r + "/Applications/Group" + std::to_string(b % 10) + "/App" + std::to_string(b) + ".app";
            fs::create_directories(bundle + "/Contents/Resources");
            std::ofstream(bundle + "/Contents/Info.plist")
                << Plist::xml({{"CFBundleIdentifier", "com.example.app" + std::to_string(b)},
                               {"CFBundleShortVersionString", "1.0"}});
            for (int i = 0; i < perBundle; i++) {
                auto file = bundle + "/Contents/Resources/" + std::to_string(i);
                int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
                posix_fallocate(fd, 0, 4096 * (1 + i % 5));
                close(fd);
            }
        }
        close(open((r + "/done").c_str(), O_WRONLY | O_CREAT, 0644));
        return r;
    }();
    return root;
}

// The files whose packages the screen asks for: the executables that are their programs and the
// entries of the others.
std::vector<std::string> owned() {
    std::vector<std::string> out = {"-S", "--"};
    for (auto& p : os::desktopPrograms()) {
        if (p.kind != os::DesktopProgram::Kind::system) continue;
        if (p.exeOwns && !p.exe.empty()) out.push_back(realPath(p.exe));
        out.push_back(p.entry);
    }
    return out;
}

void ThisMachine(benchmark::State& state) {
    double first = seconds([] { Apps::list(); });
    double listed = 0, asked = 0;
    auto args = owned();
    size_t rows = 0;
    for (auto _ : state) {
        listed += seconds([&] { rows = Apps::list().size(); });
        asked += seconds([&] { Shell::run("/usr/bin/dpkg-query", args, 60); });
    }
    state.counters["first_ms"] = first * 1000;
    state.counters["again_ms"] = listed * 1000 / double(state.iterations());
    state.counters["dpkg_S_ms"] = asked * 1000 / double(state.iterations());
    state.counters["rows"] = double(rows);
}

// Within each iteration both run over the same warm tree in turn, so machine noise hits both.
void ListBesideOneByOne(benchmark::State& state) {
    home();
    double listed = 0, oneByOne = 0;
    size_t rows = 0;
    for (auto _ : state) {
        listed += seconds([&] { rows = Apps::list().size(); });
        oneByOne += seconds([&] {
            int64_t total = 0;
            for (auto& app : Apps::all()) total += treeSize(app.path);
            benchmark::DoNotOptimize(total);
        });
    }
    state.counters["list_s"] = listed / double(state.iterations());
    state.counters["one_by_one_s"] = oneByOne / double(state.iterations());
    state.counters["ratio"] = listed / oneByOne;
    state.counters["rows"] = double(rows);
}

void Running(benchmark::State& state) {
    size_t apps = 0;
    for (auto _ : state) apps = Apps::running().size();
    state.counters["apps"] = double(apps);
}

}  // namespace

BENCHMARK(ThisMachine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(ListBesideOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Running)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
