#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/plist.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "fixtures/home.h"
#include "platform/os.h"
#include "system/autostart.h"
#include "system/startup.h"
#include "system/units.h"

namespace fs = std::filesystem;

namespace {

// TOOLS_DIR and FIXTURES_DIR are joined to the text by literal concatenation, so the build has to
// define both as quoted strings.
const std::string tools = TOOLS_DIR "/startup";
const std::string samples = FIXTURES_DIR "/samples/launchd";

// Binary mode keeps the bytes as they are, which the whole-file comparisons rely on. A file that
// can't be opened yields an empty string, not an error.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fake tools log each command line here. Since a missing file reads as empty, a test can
// remove the log, act, and compare with "" to show that nothing ran.
std::string calls() {
    return read(Fixture::path("calls"));
}

// The launchd domain of the user running the tests: for user ID 501 this is "gui/501". Keys of
// that user's agents are this, a slash and the label.
std::string gui() {
    return "gui/" + std::to_string(getuid());
}

void plist(const std::string& path, const Value& value) {
    Fixture::file(path, Plist::xml(value));
}

// The rows of a listing whose identifiers begin with prefix, by identifier.
std::map<std::string, Value> rows(const Value& listing, const std::string& prefix) {
    // Keyed by identifier, so the size checks on the result count distinct identifiers and the
    // order of the listing plays no part.
    std::map<std::string, Value> out;
    for (auto& row : listing["items"])
        if (row["id"].get<std::string>().starts_with(prefix)) out[row["id"]] = row;
    return out;
}

// The fake tools of the startup items; on "Linux" without the script runner, so the desktop's
// autostart entries take the login items' place.
struct Startup_ : testing::Test {
    // With the script runner this is the shared tools folder itself; only after useTools(false) is
    // it a scratch folder where a test may add or remove a tool.
    std::string folder;
    void useTools(bool scriptRunner) {
        folder = tools;
        if (!scriptRunner) {
            // The choice of desktop rests on which tools can be found, so the scratch folder gets
            // links to just these three and the script runner stays out of reach.
            folder = Fixture::scratch();
            for (auto tool : {"launchctl", "systemctl", "pkexec"}) fs::create_symlink(tools + "/" + tool, folder + "/" + tool);
        }
        Shell::redirect(folder);
    }
    void SetUp() override {
        // The script runner is the default; tests of autostart entries and systemd units call
        // useTools(false) themselves, which replaces this redirection.
        useTools(true);
        // These are the inputs and the log that an earlier test may have left. remove_all accepts
        // a path that doesn't exist, so a first run passes through here too.
        for (auto p : {"calls", "login-items", "units", "Library/LaunchAgents", ".config/autostart", ".config/systemd"}) fs::remove_all(Fixture::path(p));
        Prefs::remove("loginOff");
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT has ended the test early, so neither the redirection
        // nor the variable reaches the next test.
        Shell::redirect("");
        unsetenv("XDG_CONFIG_DIRS");
    }
};

}  // namespace

TEST(Startup, ReadsTheServiceManagersOutput) {
    // The header, services without a process, a PID beyond 32 bits and a line of four pieces drop
    // out; a later line for the same label wins.
    auto pids = Startup::running(read(tools + "/launchctl-list.txt"));
    EXPECT_EQ(pids, (std::map<std::string, int>{{"io.osquery.agent", 1}, {"net.syncthing.syncthing", 1}}));
    EXPECT_EQ(Startup::disabledIn(read(tools + "/launchctl-print-disabled.txt")),
              (std::set<std::string>{"com.googlecode.munki.app_usage_monitor", "com.example.legacy"}));
    EXPECT_TRUE(Startup::running("").empty());
}

// The outermost .app bundle gives the title, so Inner.app inside Outer.app shows as "Outer".
// Otherwise the program's file name does, unless it is a shell or Python, which would say nothing
// about the job; then the label is used without its leading pieces: "com.example.tool.sync" gives
// "tool.sync", "example.sync" gives "sync", and "solo" stays whole. With no path the label is
// shortened the same way, and one made of dots alone is returned unchanged.
TEST(Startup, Titles) {
    struct Case { const char* path; const char* label; const char* title; };
    const Case cases[] = {
        {"/Applications/Example.app/Contents/MacOS/agent", "com.example.agent", "Example"},
        {"/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/x", "a.b", "Outer"},
        {"/bin/bash", "com.example.tool.sync", "tool.sync"},
        {"/bin/bash", "example.sync", "sync"},
        {"/usr/bin/python3", "solo", "solo"},
        {"/opt/tool/run", "com.example.tool", "run"},
        {"", "com.example.sync.agent", "sync.agent"},
        {"", "...", "..."},
        {"/usr/bin/", "", ""},
    };
    for (auto& c : cases) EXPECT_EQ(Startup::title(c.path, c.label), c.title) << c.path << " " << c.label;
}

// Both limits belong to the lower level: 150000000 is still 0 and one more is 1; 500000000 is
// still 1 and one more is 2.
TEST(Startup, HeavinessAndSecondsAfterLogin) {
    EXPECT_EQ(Startup::heaviness(150000000), 0);
    EXPECT_EQ(Startup::heaviness(150000001), 1);
    EXPECT_EQ(Startup::heaviness(500000000), 1);
    EXPECT_EQ(Startup::heaviness(500000001), 2);
    struct Case { double after; int64_t t; };
    // Halves round up, and the 180 second limit applies before rounding: 180 stays, while 180.2
    // gives 0 although it would round to 180. A start before the login gives 0 as well, so 0 can't
    // be told apart from a start at the very moment of login.
    const Case cases[] = {{12.5, 13}, {12.49, 12}, {0, 0}, {180, 180}, {180.2, 0}, {200, 0}, {-3, 0}};
    for (auto& c : cases) EXPECT_EQ(Startup::seconds(1000 + c.after, 1000), c.t) << c.after;
    // Either time may be unknown; the answer is then 0, the same as for a time out of range.
    EXPECT_EQ(Startup::seconds(std::nullopt, 1000), 0);
    EXPECT_EQ(Startup::seconds(1010, std::nullopt), 0);
}

TEST_F(Startup_, ReadsRealLaunchAgentLists) {
    // The samples are copied to a scratch folder so that the made-up lists can sit beside them
    // without touching the fixtures.
    auto dir = Fixture::scratch();
    for (auto& e : fs::directory_iterator(samples)) fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
    // Switched off by a key in the list itself. The munki sample's label is instead among those
    // the fake launchctl reports as disabled, so both sources of "off" are covered.
    plist(dir + "/off.plist", {{"Label", "com.example.off"}, {"Program", "/bin/true"}, {"Disabled", true}});
    plist(dir + "/gone.plist", {{"Label", "com.example.gone"}, {"Program", "/opt/gone/tool"}});
    // A program named without a folder can't be looked up as a file, so it must not be reported as
    // a leftover.
    plist(dir + "/relative.plist", {{"Label", "com.example.rel"}, {"Program", "tool"}});
    // The title comes from the label because the program is a shell, yet the path stays /bin/bash.
    // Whether the program is missing is judged by that path, not by the script in the arguments.
    plist(dir + "/script.plist", {{"Label", "com.example.tool.sync"}, {"ProgramArguments", {"/bin/bash", "/opt/tool/run.sh"}}});
    // From here to notes.txt nothing may be listed: this program's own agent, a list without a
    // label to key it by, a truncated list and a file of another type. None of them appears in the
    // expected map below.
    plist(dir + "/own.plist", {{"Label", "com.thornquillow.brinefold.agent"}, {"Program", "/bin/true"}});
    plist(dir + "/nolabel.plist", {{"Program", "/bin/true"}});
    Fixture::file(dir + "/broken.plist", "<plist><dict><key>Label");
    Fixture::file(dir + "/notes.txt", "");

    struct Want { std::string name, path; bool on, orphan; };
    std::map<std::string, Want> want = {
        {"com.googlecode.munki.app_usage_monitor", {"app_usage_monitor", "/usr/local/munki/libexec/app_usage_monitor", false, true}},
        {"com.googlecode.munki.authrestartd", {"authrestartd", "/usr/local/munki/libexec/authrestartd", true, true}},
        {"io.osquery.agent", {"osquery", "/opt/osquery/lib/osquery.app/Contents/MacOS/osqueryd", true, true}},
        {"com.foobar.test", {"Test", "/Test", true, true}},
        {"foo", {"true", "/usr/bin/true", true, false}},
        {"net.syncthing.syncthing", {"syncthing", "/Users/USERNAME/bin/syncthing", true, true}},
        {"com.example.off", {"true", "/bin/true", false, false}},
        {"com.example.gone", {"tool", "/opt/gone/tool", true, true}},
        {"com.example.rel", {"tool", "tool", true, false}},
        {"com.example.tool.sync", {"tool.sync", "/bin/bash", true, false}},
    };
    std::map<std::string, Want> got;
    // The domain is a fixed text, so the keys don't depend on who runs the test; the note is
    // passed through to each job unchanged.
    for (auto& job : Startup::jobs(dir, "gui/501", "фоновая служба")) {
        EXPECT_EQ(job.entry.key, "gui/501/" + job.entry.label);
        EXPECT_EQ(job.entry.kind, "job");
        EXPECT_EQ(job.note, "фоновая служба");
        EXPECT_EQ(job.entry.plist.substr(0, dir.size()), dir);
        got[job.entry.label] = {job.entry.name, job.entry.path, job.on, job.orphan};
    }
    // Together with the lookups below, equal sizes show that the two sets of labels match: an
    // absent label would make got[label] create an empty entry, which fails the comparison.
    ASSERT_EQ(got.size(), want.size());
    for (auto& [label, w] : want) {
        auto& g = got[label];
        // std::tie compares the four fields at once, and the label in the message tells which job
        // differs.
        EXPECT_EQ(std::tie(g.name, g.path, g.on, g.orphan), std::tie(w.name, w.path, w.on, w.orphan)) << label;
    }
    EXPECT_NE(calls().find("launchctl print-disabled gui/501\n"), std::string::npos);
}

TEST_F(Startup_, ListsLoginItemsSwitchedOffItemsAndAgents) {
    // Name and path are separated by a tab. The second line has none and the third is empty, so
    // one item remains.
    Fixture::file(Fixture::path("login-items"), "Example\t/Applications/Example.app\nno path here\n\n");
    // Example is both stored as switched off and reported by the system. The system's report must
    // win, giving one row that is on.
    Prefs::set("loginOff", {{"Old", "/Applications/Old.app"}, {"Example", "/Applications/Example.app"}});
    fs::create_directories(Fixture::path("Library/LaunchAgents"));
    for (auto name : {"osquery_io.osquery.agent.plist", "munki_com.googlecode.munki.app_usage_monitor.plist"})
        fs::copy_file(samples + "/" + name, Fixture::path("Library/LaunchAgents/") + name);

    auto listing = Startup::list();
    EXPECT_EQ(listing["closed"], 0);
    auto& items = listing["items"];
    // Two login rows and two agents are laid out here; the listing may hold more, so only a
    // minimum is required before indexing.
    ASSERT_GE(items.size(), 4u);
    // The double slash is right: the key is "login/" followed by an absolute path. An item the
    // system reports carries "live"; the switched-off one after it has no such field.
    EXPECT_EQ(items[0], Value({{"id", "login//Applications/Example.app"}, {"n", "Example"}, {"d", "при входе"},
                               {"t", 0}, {"on", 1}, {"h", 0}, {"live", 0}}));
    EXPECT_EQ(items[1], Value({{"id", "login//Applications/Old.app"}, {"n", "Old"}, {"d", "при входе"}, {"t", 0}, {"on", 0}, {"h", 0}}));
    auto agents = rows(listing, gui() + "/");
    ASSERT_EQ(agents.size(), 2u);
    // PID 1 is always there, so the agent the service manager runs as PID 1 shows as running.
    auto& osquery = agents[gui() + "/io.osquery.agent"];
    EXPECT_EQ(osquery["live"], 1);
    EXPECT_EQ(osquery["on"], 1);
    EXPECT_EQ(osquery["n"], "osquery");
    // This note, "leftover without a program", replaces the usual one when the program's file is
    // missing, so the check expects a machine without osquery in /opt.
    EXPECT_EQ(osquery["d"], "остаток без программы");
    auto& munki = agents[gui() + "/com.googlecode.munki.app_usage_monitor"];
    EXPECT_EQ(munki["on"], 0);
    EXPECT_EQ(munki["live"], 0);

    // Without permission to ask for the login items only those switched off here are listed.
    fs::remove(Fixture::path("login-items"));
    listing = Startup::list();
    EXPECT_EQ(listing["closed"], 1);
    auto logins = rows(listing, "login/");
    // Example now counts as off too, since only the stored map still knows it.
    ASSERT_EQ(logins.size(), 2u);
    for (auto& [id, row] : logins) EXPECT_EQ(row["on"], 0) << id;

    // Capture mode does not ask at all.
    Fixture::file(Fixture::path("login-items"), "Example\t/Applications/Example.app\n");
    // The earlier listings logged their own questions, so the log is emptied first; otherwise the
    // search below would find those.
    fs::remove(Fixture::path("calls"));
    EXPECT_EQ(Startup::list(true)["closed"], 1);
    EXPECT_EQ(calls().find("login items"), std::string::npos);
}

TEST_F(Startup_, LoginItemsSwitchOffAndBackOn) {
    // Quotes and a backslash in the name show whether it is escaped on its way into the script
    // text.
    Fixture::file(Fixture::path("login-items"), "Say \"hi\" \\ now\t/Applications/Hi.app\n");
    Startup::list();
    EXPECT_EQ(Startup::set("login//Applications/Hi.app", false), Value({{"ok", true}}));
    EXPECT_NE(calls().find("to delete login item \"Say \\\"hi\\\" \\\\ now\"\n"), std::string::npos) << calls();
    // The preference keeps the raw name, not the escaped one, so the row built from it later shows
    // the name as the user knows it.
    EXPECT_EQ(Prefs::map("loginOff"), Value({{"Say \"hi\" \\ now", "/Applications/Hi.app"}}));

    fs::remove(Fixture::path("login-items"));  // the system no longer has it
    auto row = rows(Startup::list(), "login/")["login//Applications/Hi.app"];
    EXPECT_EQ(row, Value({{"id", "login//Applications/Hi.app"}, {"n", "Say \"hi\" \\ now"}, {"d", "при входе"},
                          {"t", 0}, {"on", 0}, {"h", 0}}));

    EXPECT_EQ(Startup::set("login//Applications/Hi.app", true), Value({{"ok", true}}));
    // The item is made anew from the stored path, and only its entry leaves the map, which ends as
    // an empty object rather than null.
    EXPECT_NE(calls().find("make login item at end with properties {path:\"/Applications/Hi.app\", hidden:false}"), std::string::npos);
    EXPECT_EQ(Prefs::map("loginOff"), Value::object());

    // A stored value of the wrong shape counts as none; an unknown key changes nothing.
    Prefs::set("loginOff", {{"Broken", 3}, {"Old", "/Applications/Old.app"}});
    EXPECT_TRUE(rows(Startup::list(), "login/").empty());
    EXPECT_EQ(Startup::set("login//Applications/Nowhere.app", true), Value({{"ok", false}}));
}

TEST_F(Startup_, ServicesSwitch) {
    fs::create_directories(Fixture::path("Library/LaunchAgents"));
    // The copy has a different file name from the sample, so the bootstrap command below shows
    // that the path of the list found is used, not one put together from the label.
    fs::copy_file(samples + "/osquery_io.osquery.agent.plist", Fixture::path("Library/LaunchAgents/osquery.plist"));
    Startup::list();
    auto target = gui() + "/io.osquery.agent";
    // Listing runs launchctl as well; dropping those lines lets the log be compared whole.
    fs::remove(Fixture::path("calls"));
    EXPECT_EQ(Startup::set(target, false), Value({{"ok", true}}));
    EXPECT_EQ(Startup::set(target, true), Value({{"ok", true}}));
    // The order matters on the way back: launchd won't bootstrap a service that is still disabled,
    // so enable comes first. Bootstrap takes the domain and the list's path, while the other three
    // take the domain and label together.
    EXPECT_EQ(calls(), "launchctl disable " + target + "\nlaunchctl bootout " + target + "\nlaunchctl enable " + target +
                           "\nlaunchctl bootstrap " + gui() + " " + Fixture::path("Library/LaunchAgents/osquery.plist") + "\n");

    // A system service goes through the administrator prompt, its label checked first.
    struct Case { std::string label, plist; bool on, ok; std::string line; };
    // The apostrophe is dropped from the path, since it would end the single quotes around it:
    // "it's.plist" arrives as "its.plist". Labels with a semicolon or a space are refused before
    // any prompt, which the empty line stands for. The closing "exit 0" keeps launchctl's own exit
    // codes out of the answer, while a cancelled prompt still gives false.
    const Case cases[] = {
        {"com.example.daemon", "/Library/LaunchDaemons/it's.plist", true, true,
         "/bin/launchctl enable system/com.example.daemon; /bin/launchctl bootstrap system '/Library/LaunchDaemons/its.plist'; exit 0"},
        {"com.example.daemon", "/x.plist", false, true,
         "/bin/launchctl disable system/com.example.daemon; /bin/launchctl bootout system/com.example.daemon; exit 0"},
        {"evil;rm -rf ~", "/x.plist", true, false, ""},
        {"two words", "/x.plist", false, false, ""},
        {"cancel.me", "/x.plist", true, false, "/bin/launchctl enable system/cancel.me"},
    };
    for (auto& c : cases) {
        fs::remove(Fixture::path("calls"));
        // Registers the entry by hand, as no listing here would produce these system services;
        // Startup::set then finds it by its key.
        Startup::keep({"system/" + c.label, "job", c.label, c.label, "/usr/sbin/d", c.plist, "system"});
        EXPECT_EQ(Startup::set("system/" + c.label, c.on)["ok"], c.ok) << c.label;
        if (c.line.empty()) EXPECT_EQ(calls(), "") << c.label;
        else EXPECT_NE(calls().find("do shell script \"" + c.line), std::string::npos) << calls();
    }
    EXPECT_EQ(Startup::set("", true), Value({{"ok", false}}));
}

TEST_F(Startup_, AutostartEntriesOverrideWithoutLosingTheUsersOwn) {
    useTools(false);
    auto system = Fixture::scratch() + "/xdg";
    // The second folder doesn't exist, and the search must simply pass over it.
    setenv("XDG_CONFIG_DIRS", (system + ":/nowhere").c_str(), 1);
    auto user = Autostart::userFolder();
    // The Hidden line belongs to the second group, so it must neither make the entry count as off
    // nor be touched by switching.
    auto notes = "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/true --tray\n# mine\n"
                 "[Desktop Action quit]\nHidden=true\n";
    auto syncSystem = "[Desktop Entry]\nName=Sync\nName[ru]=Синхронизация\nExec=\"/opt/sync/run\" -q\n";
    Fixture::file(system + "/autostart/org.example.sync.desktop", syncSystem);
    Fixture::file(system + "/autostart/org.example.hidden.desktop", "[Desktop Entry]\nName=Hidden\nExec=x\nHidden=true\n");
    Fixture::file(system + "/autostart/org.example.shadow.desktop", "[Desktop Entry]\nName=Shadow\nExec=x\n");
    // Same file name as the system's entry, so this one takes its place: the row shows "Shadow
    // mine", and it is off through the GNOME key rather than Hidden.
    Fixture::file(user + "/org.example.shadow.desktop", "[Desktop Entry]\nName=Shadow mine\nExec=x\nX-GNOME-Autostart-enabled=false\n");
    Fixture::file(user + "/my.notes.desktop", notes);
    // This program's own entry, which the listing must leave out.
    Fixture::file(user + "/com.thornquillow.brinefold.desktop", "[Desktop Entry]\nName=Brinefold\nExec=brinefold\n");

    auto listing = Startup::list();
    EXPECT_EQ(listing["closed"], 0);
    auto found = rows(listing, "autostart/");
    std::map<std::string, std::pair<std::string, int>> shown;
    for (auto& [id, row] : found) shown[id] = {row["n"], row["on"]};
    EXPECT_EQ(shown, (std::map<std::string, std::pair<std::string, int>>{
                         {"autostart/my.notes.desktop", {"Notes", 1}},
                         {"autostart/org.example.hidden.desktop", {"Hidden", 0}},
                         {"autostart/org.example.shadow.desktop", {"Shadow mine", 0}},
                         {"autostart/org.example.sync.desktop", {"Синхронизация", 1}}}));
    EXPECT_FALSE(found["autostart/org.example.hidden.desktop"].contains("live"));
    auto items = Autostart::all();
    auto sync = std::find_if(items.begin(), items.end(), [](auto& i) { return i.id == "org.example.sync.desktop"; });
    EXPECT_EQ(sync->program, "") << "not installed here";

    // Only the system has it: a copy of the user's hides it, and goes again.
    EXPECT_EQ(Startup::set("autostart/org.example.sync.desktop", false), Value({{"ok", true}}));
    // The copy carries the system's lines with two more right below the group header. The override
    // line sets it apart from an entry the user wrote, so switching on can delete the file instead
    // of editing it.
    EXPECT_EQ(read(user + "/org.example.sync.desktop"),
              "[Desktop Entry]\nHidden=true\nX-Brinefold-Override=true\nName=Sync\nName[ru]=Синхронизация\nExec=\"/opt/sync/run\" -q\n");
    EXPECT_EQ(read(system + "/autostart/org.example.sync.desktop"), syncSystem);
    EXPECT_EQ(rows(Startup::list(), "autostart/")["autostart/org.example.sync.desktop"]["on"], 0);
    EXPECT_EQ(Startup::set("autostart/org.example.sync.desktop", true), Value({{"ok", true}}));
    EXPECT_FALSE(fs::exists(user + "/org.example.sync.desktop"));

    // The user's own entry keeps every other line, and is never removed.
    EXPECT_EQ(Startup::set("autostart/my.notes.desktop", false), Value({{"ok", true}}));
    // Hidden goes into the first group only, directly under its header; the comment line and the
    // second group come through unchanged.
    EXPECT_EQ(read(user + "/my.notes.desktop"),
              "[Desktop Entry]\nHidden=true\nType=Application\nName=Notes\nExec=/usr/bin/true --tray\n# mine\n"
              "[Desktop Action quit]\nHidden=true\n");
    EXPECT_EQ(Startup::set("autostart/my.notes.desktop", true), Value({{"ok", true}}));
    // Off and on again has to give back the same bytes, not merely an entry with the same meaning.
    EXPECT_EQ(read(user + "/my.notes.desktop"), notes);
    EXPECT_EQ(Startup::set("autostart/org.example.shadow.desktop", true), Value({{"ok", true}}));
    // Switching on removes the GNOME key altogether instead of setting it to true.
    EXPECT_EQ(read(user + "/org.example.shadow.desktop"), "[Desktop Entry]\nName=Shadow mine\nExec=x\n");

    // The system's own switched-off entry is the system's to change.
    EXPECT_EQ(Startup::set("autostart/org.example.hidden.desktop", true), Value({{"ok", false}}));
    EXPECT_FALSE(fs::exists(user + "/org.example.hidden.desktop"));
    // An identifier has to be a plain file name; one that leads out of the autostart folder is
    // refused.
    EXPECT_FALSE(Autostart::set("../x.desktop", false));
}

// Only what starts in this desktop is listed, and an entry's program is what it really runs, so
// "running" never matches every shell or every Python process.
TEST_F(Startup_, AutostartEntriesOfThisDesktopByTheirOwnProgram) {
    useTools(false);
    setenv("XDG_CONFIG_DIRS", "/nowhere", 1);
    // The variable may name several desktops separated by colons; matching GNOME alone is enough
    // for OnlyShowIn and NotShowIn.
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    auto user = Autostart::userFolder();
    auto entry = [&](const std::string& id, const std::string& lines) {
        Fixture::file(user + "/" + id + ".desktop", "[Desktop Entry]\nType=Application\nName=" + id + "\n" + lines);
    };
    entry("gnome-only", "OnlyShowIn=GNOME;\nExec=/usr/bin/true\n");
    entry("kde-only", "OnlyShowIn=KDE;LXQt;\nExec=/usr/bin/true\n");
    entry("not-gnome", "NotShowIn=XFCE;GNOME;\nExec=/usr/bin/true\n");
    // TryExec names a program that isn't there, so the entry is dropped from the list, not shown
    // as a leftover.
    entry("missing-tryexec", "TryExec=/opt/nowhere/app\nExec=/opt/nowhere/app\n");
    entry("tryexec-on-path", "TryExec=true\nExec=true --tray\n");
    // Behind a shell or an interpreter no single program can be named, so the entry stays listed
    // with an empty program. With env, the assignments are skipped and the command after them
    // counts.
    entry("through-shell", "Exec=sh -c \"sleep 3 && /usr/bin/true --late\"\n");
    entry("through-env", "Exec=env LANG=C GDK_SCALE=2 /usr/bin/true %U\n");
    entry("script", "Exec=python3 /home/me/bin/tray.py\n");

    std::map<std::string, std::string> programs;
    for (auto& item : Autostart::all()) programs[item.id] = item.program;
    // TearDown doesn't clear this variable, and left set it would filter the entries of later
    // tests.
    unsetenv("XDG_CURRENT_DESKTOP");
    // Programs are compared with links resolved, since /usr/bin/true may itself be a link on some
    // systems.
    auto truth = realPath("/usr/bin/true");
    EXPECT_EQ(programs, (std::map<std::string, std::string>{
                            {"gnome-only.desktop", truth}, {"tryexec-on-path.desktop", truth},
                            {"through-shell.desktop", ""}, {"through-env.desktop", truth}, {"script.desktop", ""}}));
}

// An edited entry keeps its mode, and is written through a temporary nobody can foresee: a link
// planted at the name once used redirected the write into a file of the user's.
TEST_F(Startup_, EditedEntriesKeepTheirModeAndFollowNoPlantedLink) {
    useTools(false);
    setenv("XDG_CONFIG_DIRS", "/nowhere", 1);
    auto entry = Autostart::userFolder() + "/my.notes.desktop";
    Fixture::file(entry, "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/true\n");
    // Narrower than the mode a new file usually gets, so a replacement that didn't copy the mode
    // would show up below.
    chmod(entry.c_str(), 0600);
    auto victim = Fixture::path("Documents/victim.txt");
    Fixture::file(victim, "mine");
    Fixture::link(victim, entry + ".brinefold-new");
    Startup::list();
    EXPECT_EQ(Startup::set("autostart/my.notes.desktop", false), Value({{"ok", true}}));
    EXPECT_EQ(read(victim), "mine");
    EXPECT_EQ(read(entry), "[Desktop Entry]\nHidden=true\nType=Application\nName=Notes\nExec=/usr/bin/true\n");
    struct stat st;
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Startup_, SystemdUserUnits) {
    useTools(false);
    auto folder = os::configHome() + "/systemd/user";
    // The ExecStart under [Unit] is in the wrong section and must be ignored. The leading "-" of
    // the right one is a systemd prefix, not part of the path.
    Fixture::file(folder + "/sync.service", "[Unit]\nDescription=Sync\nExecStart=/wrong\n[Service]\nExecStart=-/usr/bin/true --flag\n");
    Fixture::file(folder + "/gone.service", "[Service]\nExecStart=/opt/gone/x\n");
    // A template can't run without an instance name, so it isn't listed; neither are this
    // program's own unit, the text file and the alias, which would show sync.service twice.
    Fixture::file(folder + "/tmpl@.service", "[Service]\nExecStart=/usr/bin/true\n");
    Fixture::file(folder + "/com.thornquillow.brinefold.agent.service", "[Service]\nExecStart=/usr/bin/true\n");
    Fixture::file(folder + "/notes.txt", "");
    fs::create_symlink(folder + "/sync.service", folder + "/alias.service");
    // Each line gives a unit, its state and its main PID. The test's own PID is sure to be alive,
    // and 0 means no process.
    Fixture::file(Fixture::path("units"), "sync.service enabled " + std::to_string(getpid()) + "\ngone.service disabled 0\n");

    auto units = rows(Startup::list(), "systemd/user/");
    ASSERT_EQ(units.size(), 2u);
    auto& sync = units["systemd/user/sync.service"];
    EXPECT_EQ(sync["n"], "true");
    EXPECT_EQ(sync["on"], 1);
    EXPECT_EQ(sync["live"], 1);  // its main process is this test
    EXPECT_EQ(sync["d"], "фоновая служба");
    EXPECT_EQ(units["systemd/user/gone.service"]["on"], 0);
    EXPECT_EQ(units["systemd/user/gone.service"]["d"], "остаток без программы");

    fs::remove(Fixture::path("calls"));
    EXPECT_EQ(Startup::set("systemd/user/sync.service", false), Value({{"ok", true}}));
    // User units need no prompt. The "--" ends the options, so a unit name beginning with a dash
    // can't be read as one.
    EXPECT_EQ(calls(), "systemctl --user disable --now -- sync.service\n");
    EXPECT_EQ(rows(Startup::list(), "systemd/user/")["systemd/user/sync.service"]["on"], 0);

    // System units need the administrator; a name that could change the line runs nothing.
    fs::remove(Fixture::path("calls"));
    // The fourth field is the unit name that reaches the command; the key in the first isn't used
    // for it. Behind the prompt systemctl is given by its full path, so PATH has no say in what
    // runs.
    EXPECT_TRUE(Units::set({"systemd/system/backup.service", "unit", "backup", "backup.service", "", "", Units::system}, true));
    EXPECT_EQ(calls(), "pkexec /bin/sh -c /usr/bin/systemctl enable --now -- backup.service\n");
    // A failed systemctl behind the prompt, and a dismissed prompt, answer that nothing changed.
    for (auto answer : {"fail", "cancel"}) {
        // The fake pkexec takes its answer from this variable, which is cleared in each round so
        // that later prompts succeed again.
        setenv("PKEXEC_ANSWER", answer, 1);
        EXPECT_FALSE(Units::set({"systemd/system/backup.service", "unit", "backup", "backup.service", "", "", Units::system}, false)) << answer;
        unsetenv("PKEXEC_ANSWER");
    }
    fs::remove(Fixture::path("calls"));
    // The key is harmless here and the unit name isn't, so the refusal must come from checking the
    // name itself.
    EXPECT_FALSE(Units::set({"systemd/system/x", "unit", "x", "a;b.service", "", "", Units::system}, false));
    EXPECT_EQ(calls(), "");
}

TEST(Units, ReadsUnitLinesAndManagerOutput) {
    struct Case { const char* line; const char* program; };
    // The prefixes "-", "@" and "!!" are stripped, and the extra argv0 after "@" isn't taken for
    // the program. Quotes keep a path with a space whole.
    const Case cases[] = {
        {"-/usr/bin/true --flag", "/usr/bin/true"}, {"@/bin/x argv0 y", "/bin/x"}, {"!!/opt/a", "/opt/a"},
        {"\"/opt/My Tool/run\" -q", "/opt/My Tool/run"}, {"tool", "tool"}, {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(Units::program(c.line), c.program) << c.line;
    // A blank line ends a unit's block, and Id may come after other properties, so a block can be
    // filed only once it has been read. Values are split at the first "=", because ExecStart
    // contains more of them.
    auto shown = Units::shown("MainPID=0\nId=a.service\nUnitFileState=masked\n\nId=b.service\nExecStart={ path=/x ; argv[]=/x a=b }\nMainPID=42\n");
    EXPECT_EQ(shown["a.service"]["UnitFileState"], "masked");
    EXPECT_EQ(shown["b.service"]["MainPID"], "42");
    EXPECT_EQ(shown["b.service"]["ExecStart"], "{ path=/x ; argv[]=/x a=b }");
}

// Beside the administrator's units, those packages put in the system's own folders: listed when
// a package the base system does without brought them, or none did; the base system's never.
TEST_F(Startup_, PackagedSystemServicesBesideTheAdministrators) {
    useTools(false);
    // Added to the scratch folder that useTools(false) made; this test needs a package database,
    // which the other desktop tests do without.
    fs::create_symlink(TOOLS_DIR "/dpkg-query", folder + "/dpkg-query");
    auto usr = Fixture::scratch(), lib = Fixture::scratch(), etc = Fixture::scratch();
    auto unit = [](const std::string& file, const std::string& program) {
        Fixture::file(file, "[Service]\nExecStart=" + program + "\n[Install]\nWantedBy=multi-user.target\n");
    };
    for (auto name : {"docker", "tunnel", "cron", "handmade", "static", "NetworkManager", "systemd-timesyncd", "mine"})
        unit(usr + "/" + name + ".service", "/usr/bin/true");
    // Overwrites the file from the loop with a program that doesn't exist; tunnel stays listed,
    // but off.
    unit(usr + "/tunnel.service", "/opt/gone/tunnel");
    unit(etc + "/mine.service", "/usr/bin/true");  // the administrator's copy takes its place
    // docker.service is now in both folders. The one named first to Units::installed wins, so the
    // expected path is under usr.
    unit(lib + "/docker.service", "/usr/bin/false");
    unit(lib + "/legacy.service", "/usr/bin/true");
    Fixture::packages("docker.io: " + usr + "/docker.service\ntunnel: " + usr + "/tunnel.service\ncron: " + usr +
                           "/cron.service\nnetwork-manager: " + usr + "/NetworkManager.service\nlegacy:amd64: " + lib +
                           "/legacy.service\nstatic: " + usr + "/static.service\nmine: " + usr + "/mine.service");
    // One tab-separated line per package, its priority last: cron is kept out as important. An
    // optional priority isn't enough to be listed, as network-manager shows.
    setenv("DPKG_FACTS", "docker.io\t20\t1\tno\toptional\ntunnel\t1\t1\tno\textra\ncron\t3\t1\tno\timportant\n"
                         "network-manager\t1\t1\tno\toptional\nlegacy:amd64\t1\t1\tno\toptional\nstatic\t1\t1\tno\toptional\n"
                         "mine\t1\t1\tno\toptional", 1);
    // tunnel has no line here and comes out as off. static.service is neither enabled nor
    // disabled, so there is nothing to switch and it is left out.
    Fixture::file(Fixture::path("units"), "docker.service enabled " + std::to_string(getpid()) +
                                              "\ncron.service enabled 0\nhandmade.service enabled 0\n"
                                              "static.service static 0\nlegacy.service enabled 0\n");

    auto listed = Units::installed({usr, lib}, etc, "");
    std::map<std::string, std::pair<bool, std::string>> got;
    for (auto& job : listed.jobs) got[job.entry.key] = {job.on, job.entry.plist};
    EXPECT_EQ(got, (std::map<std::string, std::pair<bool, std::string>>{
                       {"systemd/system/docker.service", {true, usr + "/docker.service"}},
                       {"systemd/system/tunnel.service", {false, usr + "/tunnel.service"}},
                       {"systemd/system/handmade.service", {true, usr + "/handmade.service"}},
                       {"systemd/system/legacy.service", {true, lib + "/legacy.service"}}}));
    // Only docker has a process; units with PID 0 get no entry instead of an entry of 0.
    EXPECT_EQ(listed.pids, (std::map<std::string, int>{{"docker.service", getpid()}}));

    // Switched as the administrator's units are: behind the prompt, the tool's answer the result.
    for (auto& job : listed.jobs) Startup::keep(job.entry);
    fs::remove(Fixture::path("calls"));
    EXPECT_EQ(Startup::set("systemd/system/docker.service", false), Value({{"ok", true}}));
    EXPECT_EQ(calls(), "pkexec /bin/sh -c /usr/bin/systemctl disable --now -- docker.service\n");

    // dpkg knows a file by the path its package shipped, which a merged /usr gives two names.
    Fixture::packages("cron: /lib/systemd/system/cron.service");
    // The answer uses the spelling that was asked for, under /usr/lib, although the package lists
    // the file under /lib. A file no package owns doesn't count as the base system's.
    EXPECT_EQ(os::baseFiles({"/usr/lib/systemd/system/cron.service", "/usr/lib/systemd/system/x.service"}),
              (std::set<std::string>{"/usr/lib/systemd/system/cron.service"}));
    // Without a package database nothing tells the base system's services from the others.
    fs::remove(folder + "/dpkg-query");
    EXPECT_TRUE(Units::installed({usr, lib}, etc, "").jobs.empty());
    // TearDown leaves the package variables alone, so they are cleared here.
    unsetenv("DPKG_ADMINDIR");
    unsetenv("DPKG_FACTS");
}
