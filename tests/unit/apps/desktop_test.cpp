/*
 * Checks how Linux programs of different kinds become rows, and what can be done with a row:
 * finding its leftovers, telling whether it runs, quitting, trashing, undoing and removing its
 * package. Each test first builds a LinuxHome, which writes the files and points the package tools
 * at the fixture's. It then takes ids from Apps::list() and hands them to Apps::parts() or,
 * through run(), to the commands, so a listing comes before any action on a row. The programs are
 * copies of sleep, which lets the tests start real processes from paths of their choosing.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "apps/apps.h"
#include "apps/parts.h"
#include "bridge/commands.h"
#include "core/paths.h"
#include "core/shell.h"
#include "fixtures/databases.h"
#include "fixtures/home.h"
#include "fixtures/tools.h"
#include "removal/guard.h"

using namespace Fixture;
namespace fs = std::filesystem;

// POSIX leaves this declaration to the program; posix_spawn needs it to pass the environment on.
extern char** environ;

// A Linux home with programs of every kind: one installed in ~/.local/opt with its entry and
// data, an AppImage, a user Flatpak, and two packaged programs of the system's data folder.
namespace {

// It lies beside the home, not in it, so its entries count as the system's while those under
// .local/share are the user's.
std::string share() { return home() + "-share"; }  // the system's data folder in tests (XDG_DATA_DIRS)

// A copy, not a link, so that a process started from it has this very path as its executable. The
// path is returned so that members can be initialised with it.
std::string program(const std::string& at) {
    folder(fs::path(at).parent_path());
    fs::copy_file("/bin/sleep", at, fs::copy_options::overwrite_existing);
    fs::permissions(at, fs::perms::owner_all);
    return at;
}

// The type is fixed to Application, which is why site.desktop, a Link, is written with file()
// instead.
void entry(const std::string& at, const std::string& body) {
    file(at, "[Desktop Entry]\nType=Application\n" + body);
}

// The members are initialised before the constructor's body runs, so the executables already exist
// when the entries name them. A test keeps this object alive to its end, as the destructor takes
// the tools' answers away.
struct LinuxHome {
    std::string notes = program(path(".local/opt/notes/bin/notes"));
    std::string editor = program(scratch() + "/bin/editor");
    std::string shell = program(scratch() + "/bin/baseshell");
    // Only a path so far, as is the next one; the constructor creates what lies there.
    std::string appimage = path("Applications/Tool-2.1.AppImage");
    std::string paint = path(".local/share/flatpak/app/org.example.Paint");

    LinuxHome() {
        auto apps = path(".local/share/applications/");
        entry(apps + "notes.desktop", "Name=Notes\nName[ru]=Заметки\nExec=" + notes + " %U\nIcon=notes\n");
        file(path(".local/share/icons/hicolor/48x48/apps/notes.png"), "png");
        // This entry and the next ones for site, gone and viewer must not become rows: one is not
        // displayed, one is no application, one names a missing executable and one is Hidden.
        entry(apps + "secret.desktop", "Name=Secret\nExec=" + notes + "\nNoDisplay=true\n");
        file(apps + "site.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
        entry(apps + "gone.desktop", "Name=Gone\nExec=/nonexistent/gone\n");
        // A user's Hidden entry takes the system's entry of the same id away.
        entry(apps + "viewer.desktop", "Name=Viewer\nExec=" + editor + "\nHidden=true\n");
        entry(share() + "/applications/viewer.desktop", "Name=Viewer\nExec=" + editor + "\n");
        entry(share() + "/applications/editor.desktop", "Name=Editor\nName[ru]=Редактор\nExec=" + editor + " %F\n");
        entry(share() + "/applications/baseshell.desktop", "Name=Base Shell\nExec=" + shell + "\n");
        for (auto place : {".config/notes", ".local/share/notes", ".cache/notes", ".local/state/notes"})
            allocated(path(place) + "/data", 40'000);

        // No entry names this file, so it can be found only by looking in the folder itself.
        allocated(appimage, 300'000);
        auto deploy = paint + "/current/active";
        entry(deploy + "/export/share/applications/org.example.Paint.desktop", "Name=Paint\nExec=paint\n");
        file(deploy + "/metadata", "[Application]\nname=org.example.Paint\ncommand=paint\n");
        program(deploy + "/files/bin/paint");
        allocated(path(".var/app/org.example.Paint/config/settings"), 20'000);

        Fixture::packages("editor: " + editor + "\nbase-files: " + shell);
        // The tab-separated fields start with package, version and size in KiB. The editor's are
        // read back as "1.2-3" and 2048 * 1024 bytes; base-files, with "yes" and "required", ends
        // up locked.
        setenv("DPKG_FACTS", "editor\t1.2-3\t2048\tno\toptional\nbase-files\t12\t400\tyes\trequired", 1);
        setenv("FLATPAK_INFO", "Paint - draws\n\n          ID: org.example.Paint\n     Version: 3.4\n   Installed: 12.5 MB", 1);
        // The tools' answers come from the environment, so a test can change them between two
        // calls with setenv, as it does with APT_REMOVES.
        Shell::redirect(tools({"dpkg-query", "apt-get", "flatpak", "pkexec"}));
    }
    // The variables belong to the process and would reach the next test. A destructor clears them
    // even when a failed ASSERT leaves the test early.
    ~LinuxHome() {
        for (auto name : {"DPKG_ADMINDIR", "DPKG_FACTS", "FLATPAK_INFO", "APT_REMOVES"}) unsetenv(name);
    }
};

// The first match wins. A missing row comes back as null, which the tests of absence rely on.
Value rowNamed(const Value& rows, const std::string& name) {
    for (auto& row : rows)
        if (row["name"] == name) return row;
    return nullptr;
}

// A part is an array read by position: 0 is the path as shown, 2 what it is, 3 the id to trash it
// by, and 4 whether it is chosen beforehand.
std::vector<std::string> labels(const Value& parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.push_back(p[0].get<std::string>() + " " + p[2].get<std::string>());
    return out;
}

// The answer is dereferenced unchecked, so cmd has to be a command that exists.
Value run(const std::string& cmd, const Value& args) {
    return *Commands::run(cmd, args);
}

}  // namespace

TEST(Desktop, EveryKindOfProgramIsOneRowAndHiddenOnesAreNot) {
    LinuxHome h;
    auto rows = Apps::list();
    std::vector<std::string> names;
    for (auto& r : rows) names.push_back(r["name"]);
    // The five are Notes, Editor, Base Shell, Paint and the AppImage; the names are printed when
    // the count differs.
    EXPECT_EQ(rows.size(), 5u) << testing::PrintToString(names);
    for (auto hidden : {"Secret", "Site", "Gone", "Viewer"}) EXPECT_TRUE(rowNamed(rows, hidden).is_null()) << hidden;

    auto notes = rowNamed(rows, "Заметки");
    EXPECT_EQ(notes["bundle"], "notes");
    // The row stands for the program's whole folder, not for the executable bin/notes that its
    // entry names.
    EXPECT_EQ(notes["path"], path(".local/opt/notes"));
    EXPECT_EQ(notes["via"], "");
    EXPECT_EQ(notes["lock"], "");
    EXPECT_EQ(notes["icon"], path(".local/share/icons/hicolor/48x48/apps/notes.png"));
    EXPECT_EQ(notes["letter"], "З");

    auto editor = rowNamed(rows, "Редактор");
    EXPECT_EQ(editor["ver"], "1.2-3");
    EXPECT_DOUBLE_EQ(editor["gb"].get<double>(), 2048 * 1024 / 1e9);  // Installed-Size is in KiB
    EXPECT_EQ(editor["via"], "apt");
    EXPECT_EQ(editor["lock"], "");
    EXPECT_EQ(rowNamed(rows, "Base Shell")["lock"], "Нужна системе: такой пакет не удаляют");

    auto paint = rowNamed(rows, "Paint");
    EXPECT_EQ(paint["bundle"], "org.example.Paint");
    EXPECT_EQ(paint["ver"], "3.4");
    // The tool's "12.5 MB" is taken as decimal megabytes: 12.5 / 1000 = 0.0125.
    EXPECT_DOUBLE_EQ(paint["gb"].get<double>(), 0.0125);
    EXPECT_EQ(paint["via"], "flatpak");

    // Only the .AppImage ending is cut from the file name; the dot inside "2.1" stays.
    auto tool = rowNamed(rows, "Tool-2.1");
    EXPECT_EQ(tool["path"], h.appimage);
    EXPECT_EQ(tool["via"], "");
}

namespace {

// Reads the bytes as they are, whitespace included. A file that cannot be opened gives an empty
// string.
std::string sample(const std::string& name) {
    std::ifstream in(std::string(SAMPLES_DIR) + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A desktop file's text with its times (last-seen="SECONDS", or GLib's ISO 8601 dates) moved
// to `days` ago; in GNOME Shell's usage only those of the program `id`.
std::string dated(std::string text, double days, const std::string& id = "") {
    auto at = time(nullptr) - time_t(days * 86400);
    if (!id.empty()) {
        // The id goes into the pattern unescaped, so it should hold no characters special to a
        // regular expression. [^>]* keeps the match within one element.
        std::regex seen("(id=\"" + id + "\\.desktop\"[^>]* last-seen=\")[0-9]+");
        // The group is written $01 because digits follow at once: "$1" before a time starting with
        // 17 would be read as group 11.
        return std::regex_replace(text, seen, "$01" + std::to_string(at));
    }
    char iso[40];
    // The trailing Z means UTC, hence gmtime and not local time. The text takes 27 characters,
    // well within the buffer.
    strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S.000000Z", gmtime(&at));
    return std::regex_replace(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z"), iso);
}

}  // namespace

// Last used: what the desktop recorded of the program, never its executable's access time,
// which an installer or an indexer reading the file moves on too.
TEST(Desktop, LastUseComesFromTheDesktopsRecords) {
    LinuxHome h;
    // The first time is the access, the second the modification: read just now, changed 400 days
    // ago. Neither may show up in the row.
    struct timespec readToday[2] = {{time(nullptr), 0}, {time(nullptr) - 400 * 86400, 0}};
    utimensat(AT_FDCWD, h.notes.c_str(), readToday, 0);
    EXPECT_EQ(rowNamed(Apps::list(), "Заметки")["when"], "нет данных о запуске");

    // GNOME Shell saw Notes 200 days ago and Editor 400; KDE started Editor 10 days ago.
    auto gnome = dated(dated(sample("gnome-shell/application_state"), 200, "notes"), 400, "editor");
    file(path(".local/share/gnome-shell/application_state"), gnome);
    auto days = [](int n) { return std::to_string(time(nullptr) - n * 86400); };
    // Three sources now speak of Editor: GNOME Shell 400 days ago, the event 12 and the score
    // cache 10. The latest one decides, so the row says 10 days.
    database(path(".local/share/kactivitymanagerd/resources/database"), "kactivitymanagerd_resources_database.sql",
             "insert into ResourceScoreCache values (':global', 'org.kde.plasma.kicker', 'applications:editor.desktop',"
             " 0, 2.5, " + days(30) + ", " + days(10) + ");"
             "insert into ResourceEvent values (':global', 'org.kde.krunner', 'applications:editor.desktop', " +
             days(12) + ", " + days(12) + ");");
    auto rows = Apps::list();
    // 200 days are 200 / 30 = 6 whole months, and being past 180 days they also make the program
    // old.
    EXPECT_EQ(rowNamed(rows, "Заметки")["when"], "не открывалась 6 мес.");
    EXPECT_EQ(rowNamed(rows, "Заметки")["old"], true);
    EXPECT_EQ(rowNamed(rows, "Редактор")["when"], "10 дней назад");

    // Notes opened a file three days ago (the recent-files list names it by its program).
    file(path(".local/share/recently-used.xbel"), dated(sample("recently-used/gtk3-programs.xbel"), 3));
    // The newer record from the recent files overrides the 200 days, and the row stops being old.
    auto notes = rowNamed(Apps::list(), "Заметки");
    EXPECT_EQ(notes["when"], "3 дня назад");
    EXPECT_EQ(notes["old"], false);
}

TEST(Desktop, LeftoversAreFoundInTheLinuxPlacesByIdAndName) {
    LinuxHome h;
    auto rows = Apps::list();
    // The order counts here: the program first, then its menu entry, then its data.
    EXPECT_EQ(labels(Apps::parts(rowNamed(rows, "Заметки")["id"])),
              (std::vector<std::string>{"~/.local/opt/notes сама программа",
                                        "~/.local/share/applications/notes.desktop ярлык в меню",
                                        "~/.config/notes данные и настройки", "~/.local/share/notes данные и настройки",
                                        "~/.cache/notes кэш", "~/.local/state/notes логи"}));
    // The program, its menu entry, cache and logs are chosen beforehand; its notes and settings never.
    std::vector<int> chosen;
    for (auto& p : Apps::parts(rowNamed(rows, "Заметки")["id"])) chosen.push_back(p[4]);
    EXPECT_EQ(chosen, (std::vector<int>{1, 1, 0, 0, 1, 1}));
    // The Flatpak's entry lies inside its own folder and goes with it, so it is not offered as a
    // separate part.
    auto paint = Apps::parts(rowNamed(rows, "Paint")["id"]);
    EXPECT_EQ(labels(paint), (std::vector<std::string>{
                                 "~/.local/share/flatpak/app/org.example.Paint сама программа, Flatpak org.example.Paint",
                                 "~/.var/app/org.example.Paint песочница"}));
    EXPECT_EQ(paint[1][4], 0) << "a sandbox holds the program's data";
    // An AppImage without an entry is known by its file name, and so is its data.
    allocated(path(".config/Tool-2.1/x"), 1000);
    // The folder was made after the listing and is still found, so parts() looks at the disk when
    // it is called.
    EXPECT_EQ(labels(Apps::parts(rowNamed(rows, "Tool-2.1")["id"])).back(), "~/.config/Tool-2.1 данные и настройки");
}

TEST(Desktop, TheFoldersOfProgramsAndPackagesAreNeverTrashed) {
    LinuxHome h;
    struct Case { std::string path; Rule rule; std::string under; std::optional<std::string> why; };
    // In each case the last path is the folder directly above the first, so a refusal stems from
    // the place or the rule, not from a mismatch between the two. An empty reason means the path
    // may go.
    std::vector<Case> cases = {
        {path(".local/opt/notes"), Rule::app, path(".local/opt"), std::nullopt},
        {h.appimage, Rule::app, path("Applications"), std::nullopt},
        {path(".local/opt/notes/bin/notes"), Rule::app, path(".local/opt/notes/bin"), "не программа"},
        {h.paint, Rule::app, path(".local/share/flatpak/app"), "не программа"},
        {h.editor, Rule::app, fs::path(h.editor).parent_path(), "не программа"},
        {path(".config"), Rule::leftover, home(), "системная папка"},
        {path(".local/share/applications"), Rule::leftover, path(".local/share"), "системная папка"},
        {path(".var/app"), Rule::leftover, path(".var"), "системная папка"},
        {path(".config/notes"), Rule::leftover, path(".config"), std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(Guard::refuse({c.path, 0, c.rule, c.under}), c.why) << c.path;

    // A package is never sent to the Trash, even when asked for by its identifier.
    auto editor = rowNamed(Apps::list(), "Редактор");
    auto moved = run("trash", {{"ids", {editor["id"]}}});
    // n counts what was really moved; the command answers with 0 instead of failing.
    EXPECT_EQ(moved["n"], 0);
    EXPECT_TRUE(exists(h.editor));
}

TEST(Desktop, ARunningProgramIsHeldUntilItEnds) {
    LinuxHome h;
    auto id = rowNamed(Apps::list(), "Заметки")["id"];
    EXPECT_EQ(run("apps.busy", {{"id", id}}), false);
    pid_t pid = 0;
    // argv needs writable characters, so the argument is a std::string and not a literal.
    std::string seconds = "300";
    char* argv[] = {h.notes.data(), seconds.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, h.notes.c_str(), nullptr, nullptr, argv, environ), 0);
    EXPECT_EQ(run("apps.busy", {{"id", id}}), true);
    EXPECT_TRUE(Apps::isRunning("notes"));
    EXPECT_EQ(run("quit", {{"apps", {"notes"}}}), 1);
    int status = 0;
    // Reaping the child comes before the last check, since an ended child stays in the process
    // table until waited for. The status tells an end by signal from sleep simply running out.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(run("apps.busy", {{"id", id}}), false);
}

// A program of the home that is only a link to another program's executable (in ~/.local/bin,
// or an AppImage's name) starts that program: a shortcut, so the other program's processes are
// never its running and never quit with it, and the other program still runs as itself.
TEST(Desktop, ALinkToAnotherProgramIsAShortcutThatNeverRunsAsIt) {
    LinuxHome h;
    // These two have neither a package nor an entry of their own, while ed2 below leads to the
    // packaged editor, which is also listed itself.
    auto plain = program(scratch() + "/bin/plain"), other = program(scratch() + "/bin/other");
    folder(path(".local/bin"));
    fs::create_symlink(plain, path(".local/bin/tool2"));
    fs::create_symlink(other, path("Applications/Other.AppImage"));
    fs::create_symlink(h.editor, path(".local/bin/ed2"));
    auto apps = path(".local/share/applications/");
    entry(apps + "tool2.desktop", "Name=Tool Two\nExec=" + path(".local/bin/tool2") + "\n");
    entry(apps + "other.desktop", "Name=Other\nExec=" + path("Applications/Other.AppImage") + "\n");
    entry(apps + "ed2.desktop", "Name=Ed Two\nExec=" + path(".local/bin/ed2") + " %F\n");
    std::vector<pid_t> pids;
    // The targets are started by their own paths, not through the links, so no process here was
    // begun as one of the shortcuts.
    for (auto* exe : {&plain, &other, &h.editor}) {
        pid_t pid = 0;
        std::string seconds = "300";
        char* argv[] = {exe->data(), seconds.data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, exe->c_str(), nullptr, nullptr, argv, environ), 0);
        pids.push_back(pid);
    }
    auto list = Apps::list();
    for (auto name : {"Tool Two", "Other", "Ed Two"}) {
        ASSERT_FALSE(rowNamed(list, name).is_null()) << name;
        EXPECT_EQ(run("apps.busy", {{"id", rowNamed(list, name)["id"]}}), false) << name;
    }
    // The same process that leaves "Ed Two" idle makes the editor busy.
    EXPECT_EQ(run("apps.busy", {{"id", rowNamed(list, "Редактор")["id"]}}), true);
    EXPECT_EQ(run("quit", {{"apps", {"tool2", "other", "ed2"}}}), 0);
    for (auto pid : pids) {
        // With WNOHANG, waitpid gives 0 while the child still runs and its pid once it has ended,
        // so 0 shows that quit left it alone.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "a program the user did not quit ended";
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

TEST(Desktop, AProgramOfTheHomeGoesToTheTrashWithItsEntryAndComesBack) {
    LinuxHome h;
    auto notes = rowNamed(Apps::list(), "Заметки");
    std::vector<std::string> ids;
    for (auto& p : Apps::parts(notes["id"])) ids.push_back(p[3]);
    auto moved = run("trash", {{"ids", ids}});
    // All six parts are sent, also the two that are not chosen beforehand: the program, its entry
    // and four data folders.
    EXPECT_EQ(moved["n"], 6);
    EXPECT_FALSE(exists(path(".local/opt/notes")));
    EXPECT_FALSE(exists(path(".local/share/applications/notes.desktop")));
    EXPECT_TRUE(rowNamed(Apps::list(), "Заметки").is_null());

    // The op returned by the trash command names that one operation, and undo brings back
    // everything moved by it.
    auto back = run("undo", {{"op", moved["op"]}});
    EXPECT_EQ(back["n"], 6);
    EXPECT_TRUE(exists(h.notes));
    EXPECT_FALSE(rowNamed(Apps::list(), "Заметки").is_null());
}

TEST(Desktop, PackagesAreRemovedByTheirOwnToolOnlyWhenTheSystemCanDoWithout) {
    LinuxHome h;
    ToolLog log;
    auto rows = Apps::list();
    // As the page does: the plan is shown, and what was shown is agreed to.
    auto remove = [&](const std::string& name) {
        auto id = rowNamed(rows, name)["id"];
        // The plan is asked for anew on each call, so a change of APT_REMOVES is already in the
        // packages agreed to.
        return run("apps.remove", {{"id", id}, {"packages", run("apps.plan", {{"id", id}})["packages"]}});
    };
    // Gives the first command run with administrator rights, or an empty string if there was none.
    auto admin = [&] {
        for (auto& line : log.lines())
            if (line.starts_with("pkexec")) return line;
        return std::string();
    };

    EXPECT_EQ(remove("Base Shell"), (Value{{"ok", false}, {"why", "Нужна системе: такой пакет не удаляют"}}));
    // The tool now reports that gnome-shell would go along with the editor; the next case does the
    // same with a package the system needs.
    setenv("APT_REMOVES", "editor gnome-shell", 1);
    EXPECT_EQ(remove("Редактор")["why"], "Вместе с ней ушёл бы рабочий стол");
    setenv("APT_REMOVES", "editor base-files", 1);
    EXPECT_EQ(remove("Редактор")["why"], "Вместе с ней ушли бы пакеты, нужные системе");
    // The log keeps growing, so this has to be checked before the removal that succeeds.
    EXPECT_EQ(admin(), "");

    unsetenv("APT_REMOVES");
    EXPECT_EQ(remove("Редактор"), (Value{{"ok", true}, {"why", ""}}));
    // The -- ends the options, so what follows can only be taken as a package name.
    EXPECT_EQ(admin(), "pkexec /bin/sh -c /usr/bin/apt-get remove -y -- 'editor'");

    EXPECT_EQ(remove("Paint")["ok"], true);
    // A Flatpak of the user is removed without pkexec. The last line is taken because the log
    // still holds the earlier apt commands.
    EXPECT_EQ(log.lines().back(), "flatpak uninstall --user --noninteractive -y -- org.example.Paint");
    // A program of the home has no tool: it goes to the Trash.
    EXPECT_EQ(remove("Заметки")["ok"], false);
}

// A package name that could pass for an option never reaches a tool.
TEST(Desktop, AnOddPackageNameIsNeverHandedOn) {
    LinuxHome h;
    // The editor's executable now belongs to a package whose name starts with a dash.
    Fixture::packages("-oAPT::Get::Assume-Yes=1: " + h.editor);
    ToolLog log;
    auto rows = Apps::list();
    // Only the presence of a reason is checked, not its wording.
    EXPECT_NE(rowNamed(rows, "Редактор")["lock"], "");
    EXPECT_EQ(run("apps.remove", {{"id", rowNamed(rows, "Редактор")["id"]}})["ok"], false);
    // A query by dpkg-query is allowed to appear; the tools that change the system are not.
    for (auto& line : log.lines()) EXPECT_FALSE(line.starts_with("apt-get") || line.starts_with("pkexec")) << line;
}
