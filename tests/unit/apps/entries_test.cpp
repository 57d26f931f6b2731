#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "apps/apps.h"
#include "apps/parts.h"
#include "bridge/commands.h"
#include "core/paths.h"
#include "core/shell.h"
#include "fixtures/home.h"
#include "fixtures/tools.h"

using namespace Fixture;
namespace fs = std::filesystem;

extern char** environ;

// Which menu entry is which program: launchers and shortcuts, wrappers, entries that share one
// executable, the desktop's own folders, and whose processes are whose. The programs are copies
// of sleep in a folder put first on PATH, the menu's entries are written as the desktop's and the
// browsers' own are, and the real entries of tests/fixtures/samples/applications are read too.
namespace {

std::string share() { return home() + "-share"; }  // the system's data folder in tests (XDG_DATA_DIRS)
std::string menu() { return path(".local/share/applications/"); }

std::string program(const std::string& at) {
    folder(fs::path(at).parent_path());
    fs::copy_file("/bin/sleep", at, fs::copy_options::overwrite_existing);
    fs::permissions(at, fs::perms::owner_all);
    return at;
}

void entry(const std::string& at, const std::string& body) {
    file(at, "[Desktop Entry]\nType=Application\n" + body);
}

// A real entry of a Debian package, copied from this repository's samples.
void sample(const std::string& name) {
    folder(share() + "/applications");
    fs::copy_file(std::string(SAMPLES_DIR) + "/applications/" + name, share() + "/applications/" + name);
}

// The programs on PATH, each a package of the same name unless said otherwise.
struct Machine {
    std::string bin = scratch() + "/bin";
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    std::string owners, facts;

    explicit Machine(const std::vector<std::string>& programs) {
        for (auto& p : programs) own(p, program(bin + "/" + p));
        setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
        Shell::redirect(tools({"dpkg-query", "apt-get", "flatpak", "pkexec"}));
    }
    ~Machine() {
        setenv("PATH", oldPath.c_str(), 1);
        for (auto name : {"DPKG_ADMINDIR", "DPKG_FACTS", "APT_REMOVES"}) unsetenv(name);
    }
    // package owns path (a program or an entry)
    void own(const std::string& package, const std::string& path) {
        owners += package + ": " + path + "\n";
        if (facts.find(package + "\t") != 0 && facts.find("\n" + package + "\t") == std::string::npos)
            facts += package + "\t1.0\t100\tno\toptional\n";
        Fixture::packages(owners);
        setenv("DPKG_FACTS", facts.c_str(), 1);
    }
};

Value rowNamed(const std::string& name) {
    for (auto& row : Apps::list())
        if (row["name"] == name) return row;
    return nullptr;
}

std::vector<std::string> partPaths(const Value& row) {
    std::vector<std::string> out;
    for (auto& p : Apps::parts(row["id"])) out.push_back(p[0].get<std::string>() + " " + p[2].get<std::string>());
    return out;
}

Value run(const std::string& cmd, const Value& args) {
    auto answer = Commands::run(cmd, args);
    return answer ? *answer : Value("unknown command");
}

pid_t spawned(const std::string& exe, const std::vector<std::string>& args = {"300"}) {
    std::vector<std::string> words = {exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
    return pid;
}

bool alive(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

void end(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

// A menu entry that starts another program is a shortcut: removing it removes the entry alone,
// never the launcher's package, and the launcher's folders are never its leftovers.
TEST(Entries, LaunchersAreShortcutsRemovedAlone) {
    Machine m({"chromium", "snap", "flatpak", "steam", "wine"});
    m.own("dash", realPath("/bin/sh"));
    m.own("python3", realPath("/usr/bin/python3"));
    auto snappy = scratch() + "/snap/bin/snappy";
    folder(fs::path(snappy).parent_path());
    fs::create_symlink(m.bin + "/snap", snappy);
    // The browser's own entry, as its package installs it, runs this machine's fake browser.
    sample("chromium.desktop");
    std::ifstream in(share() + "/applications/chromium.desktop");
    std::stringstream text;
    text << in.rdbuf();
    auto browser = std::regex_replace(text.str(), std::regex("/usr/bin/chromium"), m.bin + "/chromium");
    file(share() + "/applications/chromium.desktop", browser);
    m.own("chromium", share() + "/applications/chromium.desktop");

    struct Case { const char* file; const char* name; std::string exec; };
    const std::vector<Case> cases = {
        {"chrome-agimnkijcaahngcdmfeangaknmldooml-Default.desktop", "YouTube",
         "/usr/bin/chromium --profile-directory=Default --app-id=agimnkijcaahngcdmfeangaknmldooml"},
        {"snappy_snappy.desktop", "Snappy", "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/snappy_snappy.desktop " + snappy + " %U"},
        {"paint-run.desktop", "Paint Run", "flatpak run org.example.Paint"},
        {"shell-line.desktop", "Shell Line", "sh -c \"cd /tmp && exec chromium\""},
        {"script.desktop", "Script Tool", "python3 " + path("tools/script.py")},
        {"steam_app_123.desktop", "Game", "steam steam://rungameid/123"},
        {"wine-Programs-Tool.desktop", "Wine Tool", "env WINEPREFIX=\"" + path(".wine") + "\" wine C:\\\\\\\\tool.exe"},
    };
    for (auto& c : cases) {
        auto exec = std::regex_replace(c.exec, std::regex("/usr/bin/chromium"), m.bin + "/chromium");
        entry(menu() + c.file, std::string("Name=") + c.name + "\nExec=" + exec + "\n");
    }
    for (auto place : {".config/chromium", ".cache/chromium", ".local/share/Steam", ".config/YouTube", ".config/Game"})
        file(path(place) + "/data", "keep");

    ToolLog log;
    for (auto& c : cases) {
        auto row = rowNamed(c.name);
        ASSERT_TRUE(row.is_object()) << c.name;
        EXPECT_EQ(row["via"], "") << c.name;
        EXPECT_EQ(row["lock"], "") << c.name;
        EXPECT_EQ(row["path"], menu() + c.file) << c.name;
        EXPECT_EQ(partPaths(row), std::vector<std::string>{"~/.local/share/applications/" + std::string(c.file) + " ярлык в меню"})
            << c.name;
        EXPECT_EQ(run("apps.remove", {{"id", row["id"]}, {"packages", {"chromium"}}})["ok"], false) << c.name;
    }
    for (auto& line : log.lines()) EXPECT_FALSE(line.starts_with("apt-get") || line.starts_with("pkexec")) << line;

    auto youtube = rowNamed("YouTube");
    auto moved = run("trash", {{"ids", {youtube["id"]}}});
    EXPECT_EQ(moved["n"], 1) << moved;
    EXPECT_FALSE(exists(menu() + cases[0].file));
    EXPECT_TRUE(exists(path(".config/chromium/data")));

    // The browser itself still owns its folders, which no shortcut shares.
    auto chromium = rowNamed("Веб-браузер Chromium");
    ASSERT_TRUE(chromium.is_object());
    EXPECT_EQ(chromium["via"], "apt");
    auto parts = partPaths(chromium);
    EXPECT_NE(std::ranges::find(parts, "~/.config/chromium данные и настройки"), parts.end()) << testing::PrintToString(parts);
    EXPECT_TRUE(parts[0].ends_with(" сама программа, пакет chromium")) << parts[0];  // what really goes is the package
}

// "pkexec X" and "gksu X" are program X, and so X's package: not the administrator prompt's.
TEST(Entries, AnAdministratorPromptStartsTheProgramItNames) {
    Machine m({"bleachbit", "pkexec", "gksu"});
    sample("bleachbit-root.desktop");
    sample("org.bleachbit.BleachBit.desktop");
    entry(share() + "/applications/bleachbit-gksu.desktop", "Name=BleachBit (gksu)\nExec=gksu -u root bleachbit\n");
    for (auto name : {"BleachBit (as root)", "BleachBit", "BleachBit (gksu)"}) {
        auto row = rowNamed(name);
        ASSERT_TRUE(row.is_object()) << name;
        EXPECT_EQ(row["via"], "apt") << name;
        EXPECT_EQ(row["lock"], "") << name;
        EXPECT_EQ(run("apps.plan", {{"id", row["id"]}})["packages"], Value::array({"bleachbit"})) << name;
    }
}

// Entries sharing one executable are told apart by their desktop file id: each is its own
// package's, offers its own menu entry only, and none of them takes the folder they share.
TEST(Entries, EntriesSharingAnExecutableAreToldApart) {
    Machine m({"office"});
    entry(share() + "/applications/office-calc.desktop", "Name=Calc\nExec=office --calc %U\n");
    entry(share() + "/applications/office-writer.desktop", "Name=Writer\nExec=office --writer %U\n");
    m.own("office-calc", share() + "/applications/office-calc.desktop");
    m.own("office-writer", share() + "/applications/office-writer.desktop");
    EXPECT_EQ(run("apps.plan", {{"id", rowNamed("Calc")["id"]}})["packages"], Value::array({"office-calc"}));
    EXPECT_EQ(run("apps.plan", {{"id", rowNamed("Writer")["id"]}})["packages"], Value::array({"office-writer"}));
    // An entry that runs its program plainly is the program's, whoever installed the entry.
    Machine vim({"vim"});
    sample("vim.desktop");
    vim.own("vim-common", share() + "/applications/vim.desktop");
    EXPECT_EQ(run("apps.plan", {{"id", rowNamed("Vim")["id"]}})["packages"], Value::array({"vim"}));

    auto suite = program(path(".local/opt/suite/bin/suite"));
    entry(menu() + "suite-draw.desktop", "Name=Draw\nExec=" + suite + " --draw\n");
    entry(menu() + "suite-sheet.desktop", "Name=Sheet\nExec=" + suite + " --sheet\n");
    file(path(".config/suite/settings"), "shared");
    file(path(".config/suite-draw/settings"), "draw's own");
    EXPECT_EQ(partPaths(rowNamed("Draw")), (std::vector<std::string>{
        "~/.local/opt/suite сама программа", "~/.local/share/applications/suite-draw.desktop ярлык в меню",
        "~/.config/suite-draw данные и настройки"}));
    EXPECT_EQ(partPaths(rowNamed("Sheet")), (std::vector<std::string>{
        "~/.local/opt/suite сама программа", "~/.local/share/applications/suite-sheet.desktop ярлык в меню"}));
}

// Leftovers are never the desktop's own folders, nor a folder another installed program is
// called by; a program's own id still finds its own.
TEST(Entries, LeftoversNeverTakeTheDesktopsOrAnotherProgramsFolders) {
    Machine m({"chromium"});
    entry(share() + "/applications/org.chromium.Chromium.desktop", "Name=Chromium\nExec=chromium %U\n");
    auto tool = program(path(".local/opt/autostart/bin/systemd"));
    entry(menu() + "autostart.desktop", "Name=autostart\nExec=" + tool + "\n");
    auto build = program(path(".local/bin/chromium"));
    entry(menu() + "org.example.OwnBuild.desktop", "Name=Own Build\nExec=" + build + "\n");
    for (auto place : {".config/autostart/x.desktop", ".config/systemd/user/x.service", ".local/share/autostart/x",
                       ".local/state/systemd/x", ".config/chromium/Default/Login Data", ".cache/chromium/x",
                       ".config/org.example.OwnBuild/x"})
        file(path(place), "keep");

    EXPECT_EQ(partPaths(rowNamed("autostart")), (std::vector<std::string>{
        "~/.local/opt/autostart сама программа", "~/.local/share/applications/autostart.desktop ярлык в меню",
        "~/.local/share/autostart данные и настройки"}));
    EXPECT_EQ(partPaths(rowNamed("Own Build")), (std::vector<std::string>{
        "~/.local/bin/chromium сама программа", "~/.local/share/applications/org.example.OwnBuild.desktop ярлык в меню",
        "~/.config/org.example.OwnBuild данные и настройки"}));
    for (auto& p : partPaths(rowNamed("Chromium"))) EXPECT_EQ(p.find("chromium "), std::string::npos) << p;
}

// Running and quit concern the program's own processes only: its own executable (or its own
// folder in the home) when no other entry shares it, never a namesake elsewhere, never every
// process of an interpreter or of an executable two entries share.
TEST(Entries, RunningMeansTheProgramsOwnProcesses) {
    Machine m({});
    auto notes = program(path(".local/opt/notes/bin/notes"));
    auto helper = program(path(".local/opt/notes/lib/helper"));
    entry(menu() + "notes.desktop", "Name=Notes\nExec=" + notes + "\n");
    auto suite = program(path(".local/opt/suite/bin/suite"));
    entry(menu() + "suite-draw.desktop", "Name=Draw\nExec=" + suite + " --draw\n");
    entry(menu() + "suite-sheet.desktop", "Name=Sheet\nExec=" + suite + " --sheet\n");
    entry(menu() + "script.desktop", "Name=Script Tool\nExec=python3 " + path("script.py") + "\n");
    auto namesake = program(scratch() + "/elsewhere/notes");

    auto busy = [](const char* name) { return run("apps.busy", {{"id", rowNamed(name)["id"]}}); };
    struct Case { std::string exe; std::vector<std::string> args; const char* name; bool busy; };
    const std::vector<Case> cases = {
        {namesake, {"300"}, "Notes", false},
        {suite, {"300"}, "Draw", false},
        {suite, {"300"}, "Sheet", false},
        {realPath("/usr/bin/python3"), {"-c", "import time; time.sleep(300)"}, "Script Tool", false},
        {notes, {"300"}, "Notes", true},
        {helper, {"300"}, "Notes", true},
    };
    for (auto& c : cases) {
        auto pid = spawned(c.exe, c.args);
        EXPECT_EQ(busy(c.name), c.busy) << c.exe << " for " << c.name;
        if (!c.busy) {
            EXPECT_EQ(run("quit", {{"apps", {rowNamed(c.name)["bundle"]}}}), 0) << c.exe;
            EXPECT_TRUE(alive(pid)) << c.exe << " was ended for " << c.name;
        }
        end(pid);
    }
}

// The application scopes desktops start programs in, as /proc/PID/cgroup shows them.
TEST(Entries, AnApplicationScopeNamesItsProgram) {
    struct Case { const char* cgroups; const char* id; bool in; };
    const Case cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Calculator-4242.scope\n",
         "org.gnome.Calculator", true},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-chrome\\x2dagimnkijcaahngcdmfeangaknmldooml\\x2dDefault-9001.scope\n",
         "chrome-agimnkijcaahngcdmfeangaknmldooml-Default", true},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.example.Paint-77.scope\n", "org.example.Paint", true},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.dolphin@a1b2c3.service\n", "org.kde.dolphin", true},
        {"12:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-libreoffice\\x2dcalc-31.scope\n0::/\n",
         "libreoffice-calc", true},
        // Another program's scope, a scope of the same name's tail, and no application scope at all.
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-libreoffice\\x2dcalc-31.scope\n", "calc", false},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Calculator-4242.scope\n", "Calculator", false},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/vte-spawn-5d1c.scope\n", "vte", false},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", "session", false},
        {"0::/\n", "", false},
    };
    for (auto& c : cases) EXPECT_EQ(os::inScope(c.cgroups, c.id), c.in) << c.cgroups << " " << c.id;
}

// Before a package goes, the user sees every package that goes with it; one that takes another
// listed program's package along is refused, and so is a plan changed since it was shown.
TEST(Entries, APackageGoesOnlyWithWhatTheUserWasShown) {
    Machine m({"editor", "viewer"});
    entry(share() + "/applications/editor.desktop", "Name=Editor\nExec=editor %F\n");
    entry(share() + "/applications/editor-safe.desktop", "Name=Editor (safe mode)\nExec=editor --safe\n");
    m.own("editor", share() + "/applications/editor-safe.desktop");
    entry(share() + "/applications/viewer.desktop", "Name=Viewer\nExec=viewer\n");
    ToolLog log;
    auto editor = rowNamed("Editor")["id"];
    auto admin = [&] {
        for (auto& line : log.lines())
            if (line.starts_with("pkexec")) return line;
        return std::string();
    };

    setenv("APT_REMOVES", "libeditor editor viewer", 1);
    EXPECT_EQ(run("apps.plan", {{"id", editor}}),
              (Value{{"packages", {"editor", "libeditor", "viewer"}}, {"why", "Вместе с ней ушла бы программа «Viewer» (пакет viewer)"}}));
    EXPECT_EQ(run("apps.remove", {{"id", editor}, {"packages", {"editor", "libeditor", "viewer"}}})["ok"], false);
    EXPECT_EQ(admin(), "");

    // The package's other entry goes with it by nature: it is no other program's package.
    setenv("APT_REMOVES", "libeditor editor", 1);
    EXPECT_EQ(run("apps.plan", {{"id", editor}}), (Value{{"packages", {"editor", "libeditor"}}, {"why", ""}}));
    EXPECT_EQ(run("apps.remove", {{"id", editor}, {"packages", {"editor"}}})["why"],
              "Список удаляемых пакетов изменился: посмотрите его ещё раз");
    EXPECT_EQ(admin(), "");
    EXPECT_EQ(run("apps.remove", {{"id", editor}, {"packages", {"editor", "libeditor"}}}), (Value{{"ok", true}, {"why", ""}}));
    EXPECT_EQ(admin(), "pkexec /bin/sh -c /usr/bin/apt-get remove -y -- 'editor'");
}
