#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/paths.h"
#include "core/prefs.h"
#include "fixtures/home.h"
#include "platform/os.h"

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
                          {true, true, 1}};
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
    std::filesystem::create_directories(SUPPORT());
    Fixture::file(Prefs::file(), "{\"notify\": fal");
    EXPECT_TRUE(Prefs::flag("notify", true));
    Prefs::set("low", true);
    EXPECT_TRUE(Prefs::flag("low", false));
    int aside = 0;
    for (auto& e : std::filesystem::directory_iterator(SUPPORT())) {
        if (e.path().filename().string().starts_with("settings.json.damaged-")) {
            aside++;
            std::ifstream in(e.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, "{\"notify\": fal");
        }
    }
    EXPECT_EQ(aside, 1);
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
