// Crash safety of the Trash and its journal: two processes of the program move batches to the
// Trash and undo them at once, and are killed (SIGKILL) at random moments. Whenever that
// happens, journal.json parses, and every item is in its place or in the Trash with its info
// file and a deed that records it; in the end undoing the deeds brings every item back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "core/values.h"
#include "fixtures/home.h"
#include "removal/bin.h"
#include "removal/journal.h"
#include "removal/registry.h"

namespace fs = std::filesystem;

namespace {

constexpr int items = 24;  // per process

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string folderOf(int who) {
    return Fixture::path("Library/Caches/com.example.p" + std::to_string(who));
}

std::string itemPath(int who, int i) {
    return folderOf(who) + "/item" + std::to_string(i);
}

std::string content(int who, int i) {
    return "item " + std::to_string(who) + "/" + std::to_string(i);
}

// One process of the program: registers what is in place and trashes and undoes batches of it
// for ever, until it is killed.
[[noreturn]] void churn(int who, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> ids;
    for (int i = 0; i < items; i++) ids.push_back(Registry::add(itemPath(who, i), 10, Rule::cache, folderOf(who)));
    for (;;) {
        std::vector<std::string> batch;
        for (auto n = random() % 8 + 1; n > 0; n--) batch.push_back(ids[random() % ids.size()]);
        auto op = Bin::move(batch)["op"].get<int64_t>();
        if (op != 0 && random() % 2) Bin::undo(op);
    }
}

struct Seen { int deeds = 0; std::vector<std::string> problems; };

Seen check(const std::map<std::string, std::string>& inTrash) {
    Seen seen;
    auto text = read(SUPPORT() + "/journal.json");
    auto all = text.empty() ? Value::array() : Value::parse(text, nullptr, false);
    if (!all.is_array()) {
        seen.problems.push_back("journal does not parse: " + text.substr(0, 200));
        return seen;
    }
    seen.deeds = int(all.size());
    std::set<std::pair<std::string, std::string>> recorded;
    for (auto& d : all)
        for (auto& m : d["moves"]) recorded.insert({m["from"].get<std::string>(), m["to"].get<std::string>()});
    for (int who = 0; who < 2; who++)
        for (int i = 0; i < items; i++) {
            auto path = itemPath(who, i);
            if (read(path + "/data") == content(who, i)) continue;
            auto at = inTrash.find(content(who, i));
            if (at == inTrash.end()) {
                seen.problems.push_back("lost: " + path);
                continue;
            }
            auto name = at->second.substr(at->second.rfind('/') + 1);
            auto info = Fixture::path(".local/share/Trash/info/" + name + ".trashinfo");
            if (!exists(info)) seen.problems.push_back("no info file: " + at->second);
            if (!recorded.contains({path, at->second})) seen.problems.push_back("no deed: " + at->second);
        }
    return seen;
}

// The items in the Trash by their content.
std::map<std::string, std::string> trashed() {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(Fixture::path(".local/share/Trash/files"), ec))
        out[read(e.path().string() + "/data")] = e.path().string();
    return out;
}

}  // namespace

TEST(CrashSafety, KilledAtRandomMomentsNothingIsLost) {
    for (int who = 0; who < 2; who++)
        for (int i = 0; i < items; i++) Fixture::file(itemPath(who, i) + "/data", content(who, i));
    unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    pid_t running[2] = {0, 0};
    int kills = 0;
    auto start = [&](int who) {
        unsigned childSeed = random();
        running[who] = fork();
        if (running[who] == 0) churn(who, childSeed);
    };
    start(0);
    start(1);
    for (int round = 0; round < 60; round++) {
        // Both die at random moments of their batches, a little apart; then all is checked
        // while nothing moves, and both start again.
        for (int who = 0; who < 2; who++) {
            std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 20000));
            kill(running[who], SIGKILL);
            waitpid(running[who], nullptr, 0);
            kills++;
        }
        auto seen = check(trashed());
        ASSERT_TRUE(seen.problems.empty()) << "seed " << seed << ", round " << round << ": " << seen.problems[0];
        start(0);
        start(1);
    }
    for (auto pid : running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    auto seen = check(trashed());
    ASSERT_TRUE(seen.problems.empty()) << "seed " << seed << ": " << seen.problems[0];

    // Undoing every deed brings every item home.
    auto all = Value::parse(read(SUPPORT() + "/journal.json"));
    for (auto& d : all) Bin::undo(d["id"].get<int64_t>());
    for (int who = 0; who < 2; who++)
        for (int i = 0; i < items; i++) EXPECT_EQ(read(itemPath(who, i) + "/data"), content(who, i)) << who << "/" << i;
    std::cout << "crash safety: " << kills << " kill points survived, " << 2 * items
              << " items, nothing lost (seed " << seed << ")\n";
}
