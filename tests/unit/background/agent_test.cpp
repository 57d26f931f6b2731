#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>

#include "background/agent.h"
#include "bridge/home.h"
#include "core/plist.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "fixtures/home.h"

namespace {

// A file that cannot be opened reads as an empty string, which Tools::calls relies on when no tool
// has been run.
std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A folder of fake tools, each of which only notes the arguments it was called with.
struct Tools {
    std::string dir = Fixture::scratch();
    explicit Tools(const std::vector<std::string>& names) {
        for (auto& name : names) {
            auto tool = dir + "/" + name;
            // The script appends its own name and arguments as one line, for example "systemctl
            // --user daemon-reload", so the order of lines is the order of calls.
            Fixture::file(tool, "#!/bin/sh\necho \"" + name + " $*\" >> '" + dir + "/calls'\n");
            std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        }
        Shell::redirect(dir);
    }
    // The redirect outlives this object unless it is undone, and later tests would look for their
    // tools in this folder.
    ~Tools() { Shell::redirect(""); }
    // Hands over the calls noted since the last time and forgets them, so each check sees only
    // what the step before it caused. An empty result means no tool was called.
    std::string calls() {
        auto all = read(dir + "/calls");
        std::filesystem::remove(dir + "/calls");
        return all;
    }
};

// Each test starts from settings and files of its own.
struct AgentTest : testing::Test {
    void SetUp() override {
        for (auto key : {"sched", "low", "notify", "lastScan", "lastLow"}) Prefs::remove(key);
        std::filesystem::remove_all(Fixture::path(".config"));
        std::filesystem::remove_all(Fixture::path("Library"));
    }
    // The common path of the two unit files, without the suffix: tests add .service or .timer.
    std::string units = Fixture::path(".config/systemd/user/com.thornquillow.brinefold.agent");
};

// Folders a program may lie in, each of which the files written for the desktop must name
// exactly: characters that quote, escape, expand or stand for something in a unit file, a
// desktop entry or a shell.
const char* const oddFolders[] = {
    "/Brine fold", "/it's mine", "/say \"hi\"", "/back\\slash", "/Brine$HOME $$x ${PATH}", "/100% %n %%",
    "/`id` $(id)", "/Программы", "/all ' \" \\ $ % ` = ё ;&|*?#()<>~",
};

// A stand-in for the program in that folder that notes how it was started: the path it was
// started by, then each argument, a line each.
std::string standIn(const std::string& folder, const std::string& started) {
    auto exe = folder + "/brinefold";
    Fixture::file(exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + started + "'\n");
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    std::filesystem::remove(started);
    return exe;
}

// The command systemd reads from ExecStart= of the unit, as its own dump of the unit gives it
// (a shell-quoted line), with "$$" made "$" in the arguments, as systemd does when it starts
// the service. Empty when there is none, or when an argument holds a variable.
std::vector<std::string> commandOf(const std::string& dump, const std::string& unit) {
    auto at = dump.find("-> Unit " + unit + ":");
    at = at == std::string::npos ? at : dump.find("Command Line: ", at);
    if (at == std::string::npos) return {};
    at += 14;
    auto line = dump.substr(at, dump.find('\n', at) - at);
    gchar** words = nullptr;
    if (!g_shell_parse_argv(line.c_str(), nullptr, &words, nullptr)) return {};
    std::vector<std::string> argv;
    for (auto w = words; *w; w++) argv.push_back(*w);
    g_strfreev(words);
    for (size_t i = 1; i < argv.size(); i++) {
        std::string plain;
        for (size_t k = 0; k < argv[i].size(); k++) {
            if (argv[i][k] != '$') plain += argv[i][k];
            else if (k + 1 < argv[i].size() && argv[i][k + 1] == '$') plain += argv[i][k++];
            else return {};
        }
        argv[i] = plain;
    }
    return argv;
}

// systemd accepts the service wherever the program lies, and what it reads from ExecStart= starts
// that very program with "--agent".
TEST_F(AgentTest, TheServiceStartsTheProgramWhereverItLies) {
    if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is missing (package systemd)";
    Tools tools({"systemctl"});
    Prefs::set("sched", 1);
    auto at = Fixture::scratch(), started = at + "/started", runtime = at + "/runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime}};
    auto service = units + ".service";
    for (auto folder : oddFolders) {
        auto exe = standIn(at + folder, started);
        Agent::sync(exe);
        Shell::redirect("");
        auto said = Shell::run("/usr/bin/systemd-analyze", {"--user", "verify", service}, 30, true, env);
        EXPECT_EQ(said.code, 0) << folder << "\n" << read(service) << said.out;
        EXPECT_EQ(said.out.find(service), std::string::npos) << said.out;
        env["SYSTEMD_LOG_LEVEL"] = "debug";  // the dump of the unit as systemd read it
        auto argv = commandOf(Shell::run("/usr/bin/systemd-analyze", {"--user", "verify", service}, 30, false, env).out,
                              Agent::label() + ".service");
        env.erase("SYSTEMD_LOG_LEVEL");
        ASSERT_FALSE(argv.empty()) << folder << "\n" << read(service);
        Shell::run(argv[0], {argv.begin() + 1, argv.end()});
        Shell::redirect(tools.dir);
        EXPECT_EQ(read(started), exe + "\n--agent\n") << folder << "\n" << read(service);
    }
}

// GLib's own loader accepts the autostart entry wherever the program lies, and starting the
// entry starts that very program. A path that is not UTF-8 cannot be written in an entry: none
// is written rather than a broken one.
TEST_F(AgentTest, TheAutostartEntryStartsTheProgramWhereverItLies) {
    auto entry = Fixture::path(".config/autostart/" + BUNDLE() + ".desktop");
    auto at = Fixture::scratch(), started = at + "/started";
    for (auto folder : oddFolders) {
        auto exe = standIn(at + folder, started);
        ASSERT_TRUE(os::setOpensAtLogin(BUNDLE(), true, exe));
        GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_TRUE(app) << "GLib refuses the entry for " << folder << ":\n" << read(entry);
        GError* error = nullptr;
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &error)) << (error ? error->message : "");
        if (error) g_error_free(error);
        g_object_unref(app);
        for (int wait = 0; wait < 500 && read(started).empty(); wait++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(read(started), exe + "\n") << folder << "\n" << read(entry);
    }
    EXPECT_FALSE(os::setOpensAtLogin(BUNDLE(), true, at + "/caf\xe9/brinefold"));
    EXPECT_FALSE(exists(entry) && read(entry).find("caf") != std::string::npos);
}

TEST_F(AgentTest, TimerFollowsTheSettingsAndTheExecutable) {
    Tools tools({"systemctl"});
    const std::string exe = "/opt/Brine fold 100%/brinefold";

    Agent::sync(exe);  // neither a schedule nor the low-space warning: nothing to do
    EXPECT_FALSE(exists(units + ".timer"));
    EXPECT_EQ(tools.calls(), "");

    Prefs::set("sched", 1);
    Agent::sync(exe);
    // A first installation also begins with disable, then reloads so that systemd reads the new
    // files, and only then enables the timer.
    EXPECT_EQ(tools.calls(),
              "systemctl --user disable --now com.thornquillow.brinefold.agent.timer\n"
              "systemctl --user daemon-reload\n"
              "systemctl --user enable --now com.thornquillow.brinefold.agent.timer\n");
    EXPECT_NE(read(units + ".service").find("ExecStart=\"/opt/Brine fold 100%%/brinefold\" --agent\n"), std::string::npos);
    auto timer = read(units + ".timer");
    // 21600 seconds is six hours. The timer only wakes the program; whether a scan is due is
    // decided in the round from lastScan, so the weekly and the monthly schedule share this
    // interval.
    EXPECT_NE(timer.find("OnUnitActiveSec=21600\n"), std::string::npos);
    EXPECT_NE(timer.find("WantedBy=timers.target"), std::string::npos);

    Agent::sync(exe);  // unchanged: touches nothing
    EXPECT_EQ(tools.calls(), "");

    Agent::sync("/moved/brinefold");  // the program moved: the job follows it
    EXPECT_NE(read(units + ".service").find("ExecStart=\"/moved/brinefold\" --agent"), std::string::npos);
    EXPECT_NE(tools.calls(), "");

    Agent::sync("/x/AppTranslocation/y/brinefold");  // a translocated copy never keeps a job
    EXPECT_FALSE(exists(units + ".timer"));
    EXPECT_FALSE(exists(units + ".service"));
    EXPECT_EQ(tools.calls(),
              "systemctl --user disable --now com.thornquillow.brinefold.agent.timer\n"
              "systemctl --user daemon-reload\n");

    Prefs::set("sched", 0);
    Prefs::set("low", true);  // the low-space warning alone wants the job too
    Agent::sync(exe);
    EXPECT_TRUE(exists(units + ".timer"));
    Prefs::set("low", false);
    Agent::sync(exe);
    EXPECT_FALSE(exists(units + ".timer"));
    Agent::sync(std::nullopt);  // an unknown executable never installs one
    EXPECT_FALSE(exists(units + ".timer"));
}

TEST_F(AgentTest, LaunchAgentListWhereTheSystemKeepsThem) {
    Tools tools({"launchctl"});
    auto domain = "gui/" + std::to_string(getuid());
    Prefs::set("sched", 2);
    Agent::sync("/Applications/Brinefold.app/Contents/MacOS/brinefold");
    EXPECT_EQ(Agent::plist(), Fixture::path("Library/LaunchAgents/com.thornquillow.brinefold.agent.plist"));
    auto job = Plist::read(Agent::plist());
    ASSERT_TRUE(job);
    Value wanted = {{"Label", "com.thornquillow.brinefold.agent"},
                    {"ProgramArguments", {"/Applications/Brinefold.app/Contents/MacOS/brinefold", "--agent"}},
                    {"StartInterval", 21600},
                    {"RunAtLoad", false},
                    {"ProcessType", "Background"}};
    // Plain nlohmann::json sorts the keys of its objects, so parsing both dumps into it makes the
    // comparison independent of key order.
    EXPECT_EQ(nlohmann::json::parse(job->dump()), nlohmann::json::parse(wanted.dump()));
    // The old job is taken out by its label before the new one is loaded from the file. Removal
    // further down needs the bootout alone.
    EXPECT_EQ(tools.calls(), "launchctl bootout " + domain + "/com.thornquillow.brinefold.agent\n" +
                                 "launchctl bootstrap " + domain + " " + Agent::plist() + "\n");
    Agent::sync("/Applications/Brinefold.app/Contents/MacOS/brinefold");
    EXPECT_EQ(tools.calls(), "");
    EXPECT_FALSE(exists(units + ".timer"));  // one scheduler, not two

    Prefs::set("sched", 0);
    Agent::sync("/Applications/Brinefold.app/Contents/MacOS/brinefold");
    EXPECT_FALSE(exists(Agent::plist()));
    EXPECT_EQ(tools.calls(), "launchctl bootout " + domain + "/com.thornquillow.brinefold.agent\n");
}

// A round with a clock, a volume and a notification list of the test's own.
struct Rounds : AgentTest {
    std::vector<std::pair<std::string, std::string>> notes;
    // Total and free bytes. Half the volume is free by default, so tests about scanning do not
    // meet the low-space warning.
    std::optional<os::Volume> disk = os::Volume{100'000'000'000, 50'000'000'000, "Disk"};
    Date now = 2'000'000'000;
    // The volume is read through this when the round asks for it, so a test can change disk, or
    // empty it, between rounds. Each notification is kept as a title and body pair.
    void round() {
        Agent::round({now, [this] { return disk; },
                      [this](const std::string& t, const std::string& b) { notes.emplace_back(t, b); }});
    }
    // Clears the caches first, so the amount replaces the earlier one instead of adding to it: 400
    // MB and then 600 MB leaves 600 MB to find.
    void junk(int64_t bytes) {
        std::filesystem::remove_all(Fixture::path("Library/Caches"));
        Fixture::allocated(Fixture::path("Library/Caches/com.example.heavy/blob"), bytes);
    }
};

TEST_F(Rounds, ScheduledScanRunsWhenDue) {
    junk(1'000'000);
    struct Case { int sched; double daysAgo; bool runs; };
    // A schedule of 1 is due after 8 days but not after 6, and 2 after 31 but not after 8; 0 and
    // -1 are not due even after 400. A scan that ran shows as lastScan moved to now, and one that
    // did not leaves the stored time alone.
    for (auto c : {Case{1, 8, true}, Case{1, 6, false}, Case{2, 8, false}, Case{2, 31, true},
                   Case{0, 400, false}, Case{-1, 400, false}}) {
        Prefs::set("sched", c.sched);
        Prefs::set("lastScan", now - c.daysAgo * 86'400);
        round();
        EXPECT_EQ(Prefs::real("lastScan"), c.runs ? now : now - c.daysAgo * 86'400) << c.sched << " " << c.daysAgo;
    }
    EXPECT_TRUE(notes.empty());  // 1 MB is not worth telling about
}

TEST_F(Rounds, FoundJunkIsToldOnlyAboveHalfAGigabyteAndWhenWanted) {
    Prefs::set("sched", 1);
    junk(400'000'000);
    // SetUp removed lastScan, and a schedule with no earlier scan is due at once.
    round();
    EXPECT_EQ(Prefs::real("lastScan"), now);
    EXPECT_TRUE(notes.empty());

    junk(600'000'000);
    now += 8 * 86'400;
    Prefs::set("notify", false);
    round();
    // The scan itself does not depend on notify: it ran and was recorded, only the message was
    // held back.
    EXPECT_EQ(Prefs::real("lastScan"), now);
    EXPECT_TRUE(notes.empty());

    now += 8 * 86'400;
    Prefs::set("notify", true);
    round();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Brinefold");
    // 600,000,000 bytes are shown in decimal gigabytes with one digit and a decimal comma, hence
    // 0,6.
    EXPECT_EQ(notes[0].second, "Найдено 0,6 ГБ мусора. Откройте программу, чтобы убрать его.");
}

TEST_F(Rounds, NoScanWithoutFullAccess) {
    Prefs::set("sched", 1);
    setenv("BRINEFOLD_PRIVACY", "guarded", 1);
    round();
    // The environment belongs to the whole process, so the variable must go before another test
    // runs.
    unsetenv("BRINEFOLD_PRIVACY");
    // A missing value reads as 0: the skipped scan was not recorded as done, so it stays due for a
    // later round.
    EXPECT_EQ(Prefs::real("lastScan"), 0);
}

TEST_F(Rounds, LowSpaceIsToldAtMostOnceADay) {
    Prefs::set("low", true);
    // 11 GB free of 100 GB is 11 percent and still enough; the 9 GB set below is 9 percent and
    // gets the warning.
    disk = os::Volume{100'000'000'000, 11'000'000'000, "Disk"};
    round();
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(Prefs::real("lastLow"), 0);

    disk->free = 9'000'000'000;
    round();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "На диске мало места");
    EXPECT_EQ(notes[0].second, "Свободно 9,0 ГБ. Brinefold покажет, что можно убрать.");
    EXPECT_EQ(Prefs::real("lastLow"), now);

    now += 3600;  // an hour later: still low, but told already today
    round();
    EXPECT_EQ(notes.size(), 1u);

    now += 86'400;
    // 45.04 GB of 500 GB is about 9 percent. It is far more than the 11 GB that passed above and
    // still brings a warning, so the limit follows the size of the volume. The clock now stands 25
    // hours after the first warning, past the daily limit.
    disk = os::Volume{500'000'000'000, 45'040'000'000, "Disk"};
    round();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].second, "Свободно 45,0 ГБ. Brinefold покажет, что можно убрать.");

    // Two days on, the daily limit no longer holds a warning back, so the silence here comes from
    // the missing volume alone, and in the last step from the setting.
    now += 2 * 86'400;
    disk.reset();  // the volume cannot be read: nothing told, nothing stored
    round();
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_EQ(Prefs::real("lastLow"), now - 2 * 86'400);

    Prefs::set("low", false);
    disk = os::Volume{100'000'000'000, 1, "Disk"};
    round();
    EXPECT_EQ(notes.size(), 2u);
}

TEST_F(AgentTest, OpenAtLoginIsTheAutostartEntry) {
    auto entry = Fixture::path(".config/autostart/com.thornquillow.brinefold.desktop");
    EXPECT_FALSE(Agent::atLogin());
    EXPECT_EQ(Home::env()["prefs"]["login"], 0);

    EXPECT_EQ(Home::pref("login", 1), true);
    EXPECT_TRUE(Agent::atLogin());
    EXPECT_EQ(Home::env()["prefs"]["login"], 1);
    auto text = read(entry);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Brinefold\nExec=\""), std::string::npos);

    // Switched off from the desktop's own list, the entry stays but is hidden.
    std::ofstream(entry, std::ios::app) << "Hidden=true\n";
    // A desktop skips an autostart entry marked Hidden=true, so the file's existence alone does
    // not count as being on. Setting the preference again must make the entry effective once more.
    EXPECT_FALSE(Agent::atLogin());
    EXPECT_EQ(Home::pref("login", 1), true);
    EXPECT_TRUE(Agent::atLogin());

    EXPECT_EQ(Home::pref("login", 0), true);
    EXPECT_FALSE(exists(entry));
    EXPECT_FALSE(Agent::atLogin());
    EXPECT_EQ(Home::pref("login", 0), true);  // already off
}

TEST_F(AgentTest, ScheduleAndLowSpaceSettingsResynchroniseTheJob) {
    Tools tools({"systemctl"});
    EXPECT_EQ(Home::pref("sched", 1), true);
    EXPECT_TRUE(exists(units + ".timer"));
    EXPECT_EQ(Home::pref("low", 1), true);
    EXPECT_EQ(Home::pref("sched", 0), true);
    // Low space still wants the job after the schedule is off; the timer goes only when both
    // settings are off.
    EXPECT_TRUE(exists(units + ".timer"));
    EXPECT_EQ(Home::pref("low", 0), true);
    EXPECT_FALSE(exists(units + ".timer"));
}

TEST_F(AgentTest, SettingsChangedAtOnceLeaveNoJobBehind) {
    Tools tools({"systemctl"});
    for (int i = 0; i < 20; i++) {
        Home::pref("sched", 1);
        Home::pref("low", 1);
        // Each thread turns off one of the two settings and synchronises the job. If one could
        // decide from settings read before the other's change and then act last, the timer would
        // stay although both are off. The race depends on timing, so it is repeated twenty times.
        std::thread a([] { Home::pref("low", 0); }), b([] { Home::pref("sched", 0); });
        a.join();
        b.join();
        ASSERT_FALSE(exists(units + ".timer")) << i;
    }
}

}  // namespace
