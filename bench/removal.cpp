// Safe removal at scale. Bin.move plus Bin.undo of 10,000 registered files; and the shredder
// beside coreutils `shred -n 1 -u` on the same set of files (one random pass each), measured
// in turn within each iteration so that machine noise hits both, reported as a ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/shell.h"
#include "removal/bin.h"
#include "removal/registry.h"
#include "removal/shredder.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

// Writes real bytes in chunks of up to 1 MiB, advancing by what each write reports, so a 4096-byte
// file takes one full write and a 16 MiB file sixteen. The last chunk is cut to what remains.
void made(const std::string& path, size_t bytes) {
    static const std::string block(1 << 20, 'b');
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (size_t done = 0; done < bytes;) done += size_t(write(fd, block.data(), std::min(block.size(), bytes - done)));
    close(fd);
}

// The files are created and registered once, ahead of the timed loop. Each iteration can reuse the
// same ids only because the undo puts back what the move took away.
void BinMoveAndUndo(benchmark::State& state) {
    constexpr int count = 10000;
    auto under = HOME() + "/Library/Caches/com.example.bench";
    fs::create_directories(under);
    std::vector<std::string> ids;
    for (int i = 0; i < count; i++) {
        auto path = under + "/item" + std::to_string(i);
        made(path, 4096);
        ids.push_back(Registry::add(path, 4096, Rule::cache, under));
    }
    double move = 0, undo = 0;
    bool whole = true;
    for (auto _ : state) {
        Value moved, back;
        move += seconds([&] { moved = Bin::move(ids); });
        // The undo needs the operation number that the move returned, so the two steps can't be
        // swapped or run apart.
        undo += seconds([&] { back = Bin::undo(moved["op"].get<int64_t>()); });
        // One short count in any iteration leaves this false for the rest of the run, so all_back
        // reports on every iteration and not just the last.
        whole = whole && moved["n"] == count && back["n"] == count;
    }
    state.counters["move_s"] = move / double(state.iterations());
    state.counters["undo_s"] = undo / double(state.iterations());
    state.counters["all_back"] = whole;
    state.counters["files"] = count;
    fs::remove_all(under);
}

// 200 small files, 32 of 1 MiB and 4 of 16 MiB: about 97 MiB.
std::vector<std::string> fileSet(const std::string& folder) {
    fs::create_directories(folder);
    std::vector<std::string> out;
    auto add = [&](const std::string& name, size_t bytes) {
        out.push_back(folder + "/" + name);
        made(out.back(), bytes);
    };
    for (int i = 0; i < 200; i++) add("small" + std::to_string(i), 4096);
    for (int i = 0; i < 32; i++) add("mid" + std::to_string(i), 1 << 20);
    for (int i = 0; i < 4; i++) add("big" + std::to_string(i), 16 << 20);
    // Flushes the fresh files to disk before the caller starts its clock, so writeback from the
    // setup weighs less on the measured pass.
    sync();
    return out;
}

// Both tools destroy their input, so each iteration builds a new set for each of them. That
// building happens outside seconds(), so the counters leave it out, while the benchmark's own time
// per iteration includes it.
void ShredderBesideShred(benchmark::State& state) {
    auto ours = HOME() + "/Documents/shred-ours", theirs = HOME() + "/Documents/shred-theirs";
    double a = 0, b = 0;
    bool allGone = true;
    for (auto _ : state) {
        std::vector<std::string> ids;
        for (auto& path : fileSet(ours)) ids.push_back(Registry::add(path, 0, Rule::shred, ours));
        Value result;
        a += seconds([&] { result = Shredder::run(ids, nullptr); });
        // The reported count must match and the folder must be empty; either alone could hide a
        // file left behind.
        allGone = allGone && result["n"] == ids.size() && fs::is_empty(ours);

        std::vector<std::string> args = {"-n", "1", "-u"};
        for (auto& path : fileSet(theirs)) args.push_back(path);
        Shell::Ran ran;
        b += seconds([&] { ran = Shell::run("/usr/bin/shred", args, 600); });
        allGone = allGone && ran.code == 0 && fs::is_empty(theirs);
    }
    state.counters["shredder_s"] = a / double(state.iterations());
    state.counters["shred_s"] = b / double(state.iterations());
    state.counters["ratio"] = a / b;
    state.counters["all_gone"] = allGone;
    fs::remove_all(ours);
    fs::remove_all(theirs);
}

}  // namespace

BENCHMARK(BinMoveAndUndo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ShredderBesideShred)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A home of its own, so nothing here touches the user's files or Trash.
int main(int argc, char** argv) {
    std::string home = fs::temp_directory_path().string() + "/bf-bench-removal-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. If it fails, the program ends before any benchmark can
    // run against the real HOME.
    if (!mkdtemp(home.data())) return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(home);
    return 0;
}
