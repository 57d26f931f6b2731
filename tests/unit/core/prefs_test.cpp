#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "core/prefs.h"
#include "fixtures/home.h"
#include "platform/os.h"
#include "fixtures/unprivileged.h"

namespace fs = std::filesystem;

namespace {

std::string bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(Prefs, DefaultsUntilSomethingIsStored) {
    EXPECT_TRUE(Prefs::flag("notify", true));
    EXPECT_TRUE(Prefs::list("skip").empty());
    EXPECT_EQ(Prefs::integer("sched"), 0);
    EXPECT_EQ(Prefs::real("lastScan"), 0);
    EXPECT_TRUE(Prefs::map("loginOff").empty());
    EXPECT_FALSE(Prefs::has("share.apps"));

    Prefs::set("notify", false);
    Prefs::set("sched", 2);
    Prefs::set("lastScan", 1765000000.5);
    Prefs::set("skip", Value::array({"/a", "/b"}));
    EXPECT_FALSE(Prefs::flag("notify", true));
    EXPECT_EQ(Prefs::integer("sched"), 2);
    EXPECT_EQ(Prefs::real("lastScan"), 1765000000.5);
    EXPECT_EQ(Prefs::list("skip"), (std::vector<std::string>{"/a", "/b"}));
    Prefs::remove("notify");
    EXPECT_TRUE(Prefs::flag("notify", true));
}

TEST(Prefs, OtherTypesReadThroughTheTypedGetters) {
    struct Case { Value stored; bool flag; int64_t integer; };
    const Case cases[] = {{0, false, 0},     {2, true, 2},        {"YES", true, 0},   {"no", false, 0},
                          {"7", true, 7},   {2.9, true, 2},      {Value::array(), false, 0},
                          {true, true, 1},  {4e45, true, 0},     {-4e45, true, 0},   {"1e999", true, 0},
                          {UINT64_MAX, true, 0}};
    for (auto& c : cases) {
        Prefs::set("k", c.stored);
        EXPECT_EQ(Prefs::flag("k", !c.flag), c.flag) << c.stored;
        EXPECT_EQ(Prefs::integer("k"), c.integer) << c.stored;
    }
    Prefs::set("skip", Value::array({"/a", 3}));
    EXPECT_TRUE(Prefs::list("skip").empty());
    Prefs::set("skip", "/a");
    EXPECT_TRUE(Prefs::list("skip").empty());
}

TEST(Prefs, DamagedStoreIsKeptAside) {
    std::filesystem::create_directories(CONFIG());
    Fixture::file(Prefs::file(), "{\"notify\": fal");
    EXPECT_TRUE(Prefs::flag("notify", true));
    Prefs::set("low", true);
    EXPECT_TRUE(Prefs::flag("low", false));
    int aside = 0;
    for (auto& e : std::filesystem::directory_iterator(CONFIG())) {
        if (e.path().filename().string().starts_with("settings.json.damaged-")) {
            aside++;
            std::ifstream in(e.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, "{\"notify\": fal");
        }
    }
    EXPECT_EQ(aside, 1);
}

// A save that fails answers false and changes nothing.
TEST(Prefs, FailedSaveSaysSo) {
    EXPECT_TRUE(Prefs::set("ask", true));
    Fixture::giveAway(Fixture::home());
    chown(CONFIG().c_str(), getuid(), getgid());
    chmod(CONFIG().c_str(), 0555);  // no room beside the store for the new one
    auto said = Fixture::unprivileged([] {
        return std::to_string(Prefs::set("ask", false)) + std::to_string(Prefs::remove("ask")) +
               std::to_string(Prefs::flag("ask", false));
    });
    chmod(CONFIG().c_str(), 0755);
    EXPECT_EQ(said, "001");
}

// The new store is written under a name nobody can foresee: a link planted at the name once
// used redirected the write (here into a document of the user's). The store keeps its mode.
TEST(Prefs, SavingFollowsNoPlantedLinkAndKeepsTheMode) {
    EXPECT_TRUE(Prefs::set("ask", true));
    auto victim = Fixture::path("Documents/victim.txt");
    Fixture::file(victim, "mine");
    Fixture::link(victim, Prefs::file() + ".tmp");
    chmod(Prefs::file().c_str(), 0640);
    EXPECT_TRUE(Prefs::set("ask", false));
    EXPECT_EQ(bytes(victim), "mine");
    EXPECT_FALSE(Prefs::flag("ask", true));
    struct stat st;
    ASSERT_EQ(stat(Prefs::file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(CONFIG())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"settings.json", "settings.json.lock", "settings.json.tmp"}));
}

// A store that cannot be read (not damaged: a FIFO in its place, a file we may not read) reads
// as the defaults and is never replaced, skip list and all.
TEST(Prefs, UnreadableStoreIsNeverReplaced) {
    fs::create_directories(CONFIG());
    ASSERT_EQ(mkfifo(Prefs::file().c_str(), 0600), 0);
    EXPECT_FALSE(Prefs::set("ask", true));
    EXPECT_TRUE(Prefs::list("skip").empty());
    EXPECT_TRUE(fs::is_fifo(Prefs::file()));
    fs::remove(Prefs::file());

    // A store of another owner that the user may not read: making one takes root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the store to another user";
    const std::string kept = R"({"skip":["/Users/me/Projects"],"ask":false})";
    Fixture::file(Prefs::file(), kept);
    Fixture::giveAway(Fixture::home());
    chown(Prefs::file().c_str(), 0, 0);
    chmod(Prefs::file().c_str(), 0600);
    auto said = Fixture::unprivileged([] {
        return std::to_string(Prefs::set("ask", true)) + std::to_string(Prefs::list("skip").size());
    });
    EXPECT_EQ(said, "00");
    EXPECT_EQ(bytes(Prefs::file()), kept);
}

// The app and its agent write the same store at the same time; neither loses the other's keys.
TEST(Prefs, TwoProcessesNeverLoseWrites) {
    Prefs::set("seed", 1);
    std::vector<pid_t> children;
    for (int who = 0; who < 2; who++) {
        pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0; i < 100; i++) {
                Prefs::set("p" + std::to_string(who) + "." + std::to_string(i), i);
                Prefs::change("count", [](const Value& n) { return n.is_number() ? n.get<int>() + 1 : 1; });
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (auto pid : children) waitpid(pid, nullptr, 0);
    EXPECT_EQ(Prefs::integer("count"), 200);
    for (int who = 0; who < 2; who++)
        for (int i = 0; i < 100; i++) EXPECT_TRUE(Prefs::has("p" + std::to_string(who) + "." + std::to_string(i)));
}

TEST(Prefs, AccessProbe) {
    EXPECT_TRUE(os::fullAccess());  // this system hides no folders from us
    EXPECT_FALSE(probeAccess());
    Fixture::file(Fixture::path("Library/Application Support/com.apple.TCC/TCC.db"));
    EXPECT_TRUE(probeAccess());
    std::filesystem::remove_all(Fixture::path("Library/Application Support/com.apple.TCC"));
    EXPECT_FALSE(probeAccess());
    Fixture::folder(Fixture::path("Library/Mail"));
    EXPECT_TRUE(probeAccess());  // probed afresh each time
}
