// The cleaning scanners on a Linux home: ~/.cache, the session and X logs, *.log files under
// ~/.local/state, crash reports, Linux installers and developer caches in their Linux places,
// with the same rules, texts and protection as the macOS places beside them.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/paths.h"
#include "core/shell.h"
#include "core/wording.h"
#include "fixtures/bundles.h"
#include "fixtures/cleaning.h"
#include "fixtures/home.h"
#include "fixtures/tools.h"
#include "fixtures/unprivileged.h"
#include "platform/os.h"
#include "removal/bin.h"
#include "removal/guard.h"
#include "removal/registry.h"
#include "scanners/junk.h"
#include "scanners/spots.h"

namespace fs = std::filesystem;

namespace {

using Fixture::atMost;
using Fixture::block;

using Fixture::category;

std::vector<std::string> labels(const Value& result, const std::string& key) {
    return Fixture::labels(category(result, key));
}

// Every row's findings as the page would send them back: of this kind, and passing the rules.
void removable(const Value& result, const std::string& key, Rule rule) {
    for (auto& row : (*category(result, key))["sub"])
        for (auto& id : row[3]) {
            auto found = Registry::get(id);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->rule, rule) << found->path;
            EXPECT_EQ(Guard::refuse(*found), std::nullopt) << found->path;
            EXPECT_EQ(row[2], 1) << found->path;
        }
}

Found finding(const std::string& path, Rule rule, const std::string& under) {
    return {path, 1, rule, under};
}

// A program that runs from no bundle, under an executable name of our choosing.
struct Program {
    pid_t pid = 0;
    explicit Program(const std::string& name) {
        auto exe = Fixture::scratch() + "/" + name;
        fs::copy_file("/bin/sleep", exe);
        char* argv[] = {exe.data(), const_cast<char*>("120"), nullptr};
        EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
    ~Program() { stop(); }
};

// The work runs in a child with mounts of its own: a fresh /var whose crash folder the test
// fills, and the Trash on that same file system so that a crash report can move there. Answers
// "skip: ..." where the system lets no one mount.
std::string withCrashFolder(const std::function<std::string()>& work) {
    return Fixture::inChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/var", "tmpfs", 0, nullptr) != 0)
            return "skip: this system lets no test mount a /var of its own";
        if (mkdir("/var/crash", 01777) != 0 || chmod("/var/crash", 01777) != 0) return "skip: no crash folder";
        setenv("XDG_DATA_HOME", "/var/data", 1);
        return work();
    });
}

}  // namespace

TEST(Twins, LinuxCachesBesideTheMacOnes) {
    auto cache = Fixture::path(".cache");
    for (auto [name, bytes] : std::initializer_list<std::pair<const char*, int64_t>>{
             {"quillview", 3'000'000}, {"larkspur", 2'000'000}, {"mozilla", 4'000'000},
             // Never application caches: the thumbnails (the privacy view's), the desktop's
             // settings store, the program's own, hidden ones and developer tools' caches.
             {"thumbnails", 5'000'000}, {"dconf", 2'000'000}, {"brinefold", 2'000'000},
             {"com.thornquillow.brinefold", 2'000'000}, {".quill", 2'000'000}, {"pip", 3'000'000},
             {"yarn", 3'000'000}, {"JetBrains", 3'000'000}, {"go-build", 3'000'000}, {"ccache", 3'000'000},
             // Never offered at all: what their users keep there.
             {"zsh", 3'000'000}, {"rclone", 3'000'000}, {"obexd", 3'000'000}, {"pypoetry", 3'000'000}}) {
        Fixture::allocated(cache + "/" + name + "/blob", bytes);
    }
    Fixture::allocated(cache + "/inkwell-fonts", atMost(1'000'000));  // at the threshold
    Fixture::allocated(Fixture::path("Library/Caches/com.example.player/blob"), 2'500'000);
    auto result = Junk::scan();
    EXPECT_EQ(labels(result, "cache"),
              (std::vector<std::string>{"Firefox", "~/.cache/quillview", "Player", "~/.cache/larkspur"}));
    EXPECT_EQ((*category(result, "cache"))["d"], "Firefox, ~/.cache/quillview и ещё 2");
    // A known program's cache is chosen beforehand; a folder nobody knows is offered, unchosen.
    std::vector<int> chosen;
    for (auto& row : (*category(result, "cache"))["sub"]) chosen.push_back(row[2]);
    EXPECT_EQ(chosen, (std::vector<int>{1, 0, 1, 0}));
    auto& row = (*category(result, "cache"))["sub"][1];
    EXPECT_EQ(row[4], "~/.cache/quillview");
    EXPECT_EQ(row[5], "");
    EXPECT_EQ(Registry::get(row[3][0])->under, cache);
    EXPECT_EQ((*category(result, "cache"))["sub"][0][4], "~/.cache/mozilla");
}

// The held rule reads a Linux program by the file name of its executable and a Flatpak by its
// id, exactly; a known cache by the programs that keep it (firefox-esr keeps Firefox's).
TEST(Twins, CachesOfRunningLinuxProgramsAreHeld) {
    Shell::redirect(Fixture::tools({"flatpak"}));
    setenv("FLATPAK_PS", "org.quill.Pad", 1);
    Fixture::allocated(Fixture::path(".cache/quillview/blob"), atMost(20'000'000) + block());
    Fixture::allocated(Fixture::path(".cache/quillview-helper/blob"), 3'000'000);
    Fixture::allocated(Fixture::path(".cache/larkspur/blob"), 2'000'000);
    Fixture::allocated(Fixture::path(".cache/mozilla/firefox/blob"), 2'000'000);
    Fixture::allocated(Fixture::path(".var/app/org.quill.Pad/cache/blob"), 2'000'000);
    Fixture::allocated(Fixture::path(".var/app/org.quill.Ink/cache/blob"), 1'500'000);
    Program quillview("quillview"), firefox("firefox-esr");
    auto result = Junk::scan();
    EXPECT_EQ(labels(result, "cache"),
              (std::vector<std::string>{"~/.cache/quillview-helper", "~/.cache/larkspur", "org.quill.Ink"}));
    EXPECT_EQ((*category(result, "cache"))["d"],
              "~/.cache/quillview-helper, ~/.cache/larkspur и ещё 1. Работающие программы пропущены: 3");
    EXPECT_EQ(result["held"]["names"], Value::array({"~/.cache/quillview"}));

    quillview.stop();
    firefox.stop();
    unsetenv("FLATPAK_PS");
    EXPECT_EQ(labels(Junk::scan(), "cache").size(), 6u);
    Shell::redirect("");
}

// Chromium and Electron programs keep caches beside their profiles in ~/.config, and so do
// their Flatpaks in ~/.var/app/ID/config: each program's cache folders make one row, and its
// own data beside them (cookies, local storage, IndexedDB, bookmarks) is never offered. What
// the developer and messenger views offer stays theirs.
TEST(Twins, CachesBesideChromiumAndElectronProfiles) {
    auto config = Fixture::path(".config");
    auto profile = [](const std::string& folder, std::initializer_list<const char*> caches) {
        Fixture::file(folder + "/Preferences", "{}");
        for (auto c : caches) Fixture::allocated(folder + "/" + c + "/blob", 700'000);
        for (auto mine : {"Cookies", "Login Data", "Bookmarks"}) Fixture::allocated(folder + "/" + mine, 900'000);
        for (auto mine : {"Local Storage/leveldb/000003.log", "IndexedDB/https_x.org_0.indexeddb.leveldb/000003.log",
                          "Service Worker/Database/000003.log"})
            Fixture::allocated(folder + "/" + mine, 900'000);
    };
    profile(config + "/Quillchat", {"Cache", "Code Cache", "GPUCache"});
    Fixture::file(config + "/google-chrome/Local State", "{}");
    Fixture::allocated(config + "/google-chrome/GrShaderCache/blob", 700'000);
    profile(config + "/google-chrome/Default", {"Code Cache", "Service Worker/CacheStorage", "Service Worker/ScriptCache"});
    Fixture::file(config + "/BraveSoftware/Brave-Browser/Local State", "{}");
    profile(config + "/BraveSoftware/Brave-Browser/Default", {"GPUCache", "DawnCache"});
    profile(Fixture::path(".var/app/org.quill.Chat/config/Quillchat"), {"Cache", "GPUCache"});
    Fixture::allocated(config + "/plainapp/Cache/blob", 3'000'000);  // no profile beside it
    profile(config + "/discord", {"Cache", "Code Cache", "GPUCache"});  // the messenger view's
    profile(config + "/Code", {"Cache", "Code Cache", "GPUCache"});     // the developer view's
    auto result = Junk::scan();
    auto cache = category(result, "cache");
    ASSERT_TRUE(cache);
    std::map<std::string, std::vector<std::string>> rows;
    for (auto& row : (*cache)["sub"])
        for (auto& id : row[3]) rows[row[0]].push_back(tilde(Registry::get(id)->path));
    EXPECT_EQ(rows, (std::map<std::string, std::vector<std::string>>{
                        {"Quillchat", {"~/.config/Quillchat/Cache", "~/.config/Quillchat/Code Cache", "~/.config/Quillchat/GPUCache"}},
                        {"Google Chrome", {"~/.config/google-chrome/GrShaderCache", "~/.config/google-chrome/Default/Code Cache",
                                           "~/.config/google-chrome/Default/Service Worker/CacheStorage",
                                           "~/.config/google-chrome/Default/Service Worker/ScriptCache"}},
                        {"Brave", {"~/.config/BraveSoftware/Brave-Browser/Default/GPUCache",
                                   "~/.config/BraveSoftware/Brave-Browser/Default/DawnCache"}},
                        {"org.quill.Chat", {"~/.var/app/org.quill.Chat/config/Quillchat/Cache",
                                            "~/.var/app/org.quill.Chat/config/Quillchat/GPUCache"}}}));
    removable(result, "cache", Rule::cache);
    EXPECT_FALSE(category(Junk::scan(), "logs"));

    auto chats = Spots::chatList({}, {});
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["n"], "Discord");
}

TEST(Twins, SessionAndStateLogs) {
    auto state = Fixture::path(".local/state");
    Fixture::allocated(Fixture::path(".xsession-errors"), 400'000);
    Fixture::allocated(Fixture::path(".xsession-errors.old"), 200'000);
    Fixture::allocated(Fixture::path(".local/share/xorg/Xorg.0.log"), 300'000);
    Fixture::allocated(Fixture::path(".local/share/xorg/Xorg.0.log.old"), 300'000);  // not *.log
    Fixture::allocated(state + "/quill/deep/run.log", 500'000);
    Fixture::allocated(state + "/quill/.hidden.log", 500'000);
    Fixture::allocated(state + "/quill/history", 500'000);
    Fixture::allocated(state + "/tiny.log", 50'000);
    Fixture::link(Fixture::path(".xsession-errors"), state + "/link.log");  // a link is no log file
    Fixture::allocated(Fixture::path("Library/Logs/quill.log"), 200'000);
    Fixture::allocated(Fixture::path(".config/Quillchat/logs/main.log"), 600'000);
    Fixture::allocated(Fixture::path(".var/app/org.quill.Chat/config/Quillchat/logs/main.log"), 150'000);
    Fixture::allocated(Fixture::path(".config/Code/logs/20250101/main.log"), 900'000);  // the developer view's
    auto result = Junk::scan();
    EXPECT_EQ(labels(result, "logs"),
              (std::vector<std::string>{"~/.config/Quillchat/logs", "~/.local/state/quill/deep/run.log",
                                        "~/.xsession-errors", "~/.local/share/xorg/Xorg.0.log", "quill.log",
                                        "~/.xsession-errors.old", "~/.var/app/org.quill.Chat/config/Quillchat/logs"}));
    removable(result, "logs", Rule::cache);
    for (auto& row : (*category(result, "logs"))["sub"]) {
        auto found = Registry::get(row[3][0]);
        EXPECT_EQ(found->under, fs::path(found->path).parent_path()) << found->path;
    }
}

// The user's own records are never logs, whatever they are named: a chat program's logs of
// conversations, a database's journal named *.log (LevelDB's, beside CURRENT and MANIFEST-*),
// and a logs folder keeping a database. Only what a program wrote about its work is offered.
TEST(Twins, TheUsersOwnRecordsAreNeverLogs) {
    auto config = Fixture::path(".config"), state = Fixture::path(".local/state");
    auto leveldb = [](const std::string& folder) {
        Fixture::file(folder + "/CURRENT", "MANIFEST-000002\n");
        Fixture::allocated(folder + "/MANIFEST-000002", 10'000);
        Fixture::allocated(folder + "/000123.log", 900'000);
    };
    Fixture::allocated(config + "/hexchat/logs/Libera/#debian.log", 900'000);
    Fixture::allocated(Fixture::path(".var/app/io.github.Hexchat/config/hexchat/logs/Libera/server.log"), 900'000);
    leveldb(config + "/Notesapp/logs/index");
    Fixture::allocated(config + "/Notesapp/logs/main.log", 900'000);
    Fixture::allocated(config + "/Keeper/log/entries.sqlite", 900'000);
    Fixture::allocated(config + "/Keeper/log/entries.sqlite-wal", 300'000);
    leveldb(state + "/quill/store");
    leveldb(state + "/whole");
    Fixture::allocated(state + "/quill/run.log", 1'200'000);
    Fixture::allocated(config + "/Quillchat/logs/main.log", 600'000);
    EXPECT_EQ(labels(Junk::scan(), "logs"),
              (std::vector<std::string>{"~/.local/state/quill/run.log", "~/.config/Quillchat/logs"}));
}

TEST(Twins, InstallersWhoseProgramIsInstalled) {
    Shell::redirect(Fixture::tools({"dpkg-deb", "dpkg-query", "flatpak", "snap"}));
    setenv("BF_PACKAGES", "quillnotes", 1);
    setenv("BF_FLATPAKS", "org.quill.Pad", 1);
    setenv("BF_SNAPS", "larkspur", 1);
    Fixture::app(Fixture::path("Applications/Inkwell.app"), "org.inkwell.Inkwell");
    Fixture::allocated(Fixture::path("AppImages/Notes-1.5.0-x86_64.AppImage"), block());
    struct Case { const char* name; const char* text; bool offered; };
    const Case cases[] = {
        {"quillnotes_1.2_amd64.deb", "Package: quillnotes\n", true},  // the package database knows it
        {"renamed.deb", "Package: quillnotes\n", true},               // by the name inside, not the file's
        {"stranger_1.0_amd64.deb", "Package: stranger\n", false},
        {"broken.deb", "", false},
        {"inkwell-2.0.x86_64.rpm", "", true},                         // named after an installed program
        {"quill.flatpakref", "[Flatpak Ref]\nName=org.quill.Pad\nBranch=stable\n", true},
        {"other.flatpakref", "[Flatpak Ref]\nName=org.other.App\n", false},
        {"sly.flatpakref", "[Flatpak Ref]\nName=--help\n", false},
        {"Notes-1.4.2-x86_64.AppImage", "", true},                    // a newer one kept in ~/AppImages
        {"Other-2.0.AppImage", "", false},
        {"larkspur_42.snap", "", true},
        {"Stranger_7.SNAP", "", false},
    };
    for (auto& c : cases) {
        auto path = Fixture::path("Downloads/") + c.name;
        Fixture::file(path, c.text);
        Fixture::age(path, 2);
    }
    auto result = Junk::scan();
    unsetenv("BF_PACKAGES");
    unsetenv("BF_FLATPAKS");
    unsetenv("BF_SNAPS");
    auto shown = labels(result, "setup");
    for (auto& c : cases) EXPECT_EQ(std::ranges::count(shown, c.name), c.offered) << c.name;
    removable(result, "setup", Rule::file);
}

// Protection: the base folders and the desktop's secrets, and the only cache findings allowed
// outside the region their kind keeps to.
TEST(Twins, ProtectionRules) {
    Fixture::allocated(Fixture::path(".xsession-errors"), block());
    Fixture::folder(Fixture::path(".xsession-errors.old"));
    Fixture::allocated(Fixture::path(".bash_history"), block());
    const auto h = Fixture::home();
    struct Case { std::string path; Rule rule; std::string under; std::optional<std::string> reason; };
    const Case cases[] = {
        {h + "/.cache", Rule::shred, h, "системная папка"},
        {h + "/.local/share", Rule::cache, h + "/.local", "системная папка"},
        {h + "/.local/state", Rule::cache, h + "/.local", "системная папка"},
        {h + "/.config/dconf/user", Rule::cache, h + "/.config/dconf", "закрытая папка"},
        {h + "/.config/dconf", Rule::leftover, h + "/.config", "закрытая папка"},
        {h + "/.local/share/keyrings/login.keyring", Rule::shred, h + "/.local/share/keyrings", "закрытая папка"},
        {h + "/.xsession-errors", Rule::cache, h, std::nullopt},
        {h + "/.xsession-errors", Rule::leftover, h, "слишком близко к корню"},
        {h + "/.xsession-errors.old", Rule::cache, h, "слишком близко к корню"},  // a folder
        {h + "/.bash_history", Rule::cache, h, "слишком близко к корню"},
        {h + "/.bash_history", Rule::trace, h, std::nullopt},  // a shell's history, a privacy trace
        {h + "/.xsession-errors.old", Rule::trace, h, "слишком близко к корню"},  // a folder
        {h + "/.cache/quillview", Rule::cache, h + "/.cache", std::nullopt},
        {"/var/crash/nobody.crash", Rule::cache, "/var/crash", "вне домашней папки"},  // nothing there
    };
    for (auto& c : cases) EXPECT_EQ(Guard::refuse(finding(c.path, c.rule, c.under)), c.reason) << c.path;
}

// Outside the home only the user's own crash reports are offered, and only they may move.
TEST(Twins, OwnCrashReportsOnlyGoToTheTrashAndComeBack) {
    auto said = withCrashFolder([] {
        std::string out;
        Fixture::allocated("/var/crash/_usr_bin_quill.crash", 300'000);
        Fixture::allocated("/var/crash/_usr_bin_ink.crash", 900'000);
        Fixture::allocated("/var/crash/theirs.crash", 900'000);
        lchown("/var/crash/theirs.crash", 65534, 65534);
        Fixture::allocated("/var/crash/deep/nested.crash", 900'000);
        symlink("/var/crash/_usr_bin_ink.crash", "/var/crash/link.crash");
        auto result = Junk::scan();
        for (auto& label : labels(result, "logs")) out += label + "\n";
        const std::pair<std::string, std::string> refused[] = {{"/var/crash/theirs.crash", "/var/crash"},
                                                               {"/var/crash/deep/nested.crash", "/var/crash/deep"},
                                                               {"/var/crash/deep/nested.crash", "/var/crash"},
                                                               {"/var/crash/link.crash", "/var/crash"}};
        for (auto& [path, under] : refused)
            out += path + ": " + Guard::refuse(finding(path, Rule::cache, under)).value_or("passes") + "\n";
        out += "as a file: " + Guard::refuse(finding("/var/crash/_usr_bin_ink.crash", Rule::file, "/var/crash")).value_or("passes") + "\n";
        std::vector<std::string> ids;
        for (auto& row : (*category(result, "logs"))["sub"]) ids.push_back(row[3][0]);
        auto moved = Bin::move(ids);
        out += "moved " + moved["n"].dump() + " failed " + moved["failed"].dump() + (fs::exists("/var/crash/_usr_bin_ink.crash") ? " still there" : "") + "\n";
        auto back = Bin::undo(moved["op"]);
        out += "back " + back["n"].dump() + (fs::exists("/var/crash/_usr_bin_ink.crash") ? "" : " missing") + "\n";
        return out;
    });
    if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said,
              "/var/crash/_usr_bin_ink.crash\n"
              "/var/crash/_usr_bin_quill.crash\n"
              "/var/crash/theirs.crash: вне домашней папки\n"
              "/var/crash/deep/nested.crash: вне домашней папки\n"
              "/var/crash/deep/nested.crash: вне домашней папки\n"
              "/var/crash/link.crash: вне домашней папки\n"
              "as a file: вне домашней папки\n"
              "moved 2 failed 0\n"
              "back 2\n");
}

// A removal of Linux rows goes through the Trash and comes back, as any other.
TEST(Twins, LinuxRowsGoToTheTrashAndComeBack) {
    Fixture::allocated(Fixture::path(".cache/quillview/blob"), 3'000'000);
    Fixture::allocated(Fixture::path(".xsession-errors"), 2'000'000);
    auto result = Junk::scan();
    std::vector<std::string> ids;
    for (auto key : {"cache", "logs"})
        for (auto& row : (*category(result, key))["sub"]) ids.push_back(row[3][0]);
    ASSERT_EQ(ids.size(), 2u);
    auto moved = Bin::move(ids);
    EXPECT_EQ(moved["n"], 2);
    EXPECT_FALSE(fs::exists(Fixture::path(".cache/quillview")));
    EXPECT_FALSE(fs::exists(Fixture::path(".xsession-errors")));
    EXPECT_TRUE(fs::exists(Fixture::path(".cache"))) << "the folder that held the cache stays";
    EXPECT_EQ(Bin::undo(moved["op"]), (Value{{"n", 2}, {"failed", 0}}));
    EXPECT_TRUE(fs::exists(Fixture::path(".cache/quillview/blob")));
    EXPECT_TRUE(fs::exists(Fixture::path(".xsession-errors")));
}

// A catalogue place counts with the place Linux keeps the same cache in, read the same way.
TEST(Twins, DeveloperCachesInTheirLinuxPlaces) {
    // Just above half of 50 MB by files alone: folders take no blocks on some file systems.
    auto half = atMost(25'000'000) + block();
    Fixture::allocated(Fixture::path("Library/Caches/pip/wheels"), half);
    Fixture::allocated(Fixture::path(".cache/pip/http"), half + block());  // only together above 50 MB
    Fixture::allocated(Fixture::path(".cache/JetBrains/IdeaIC2024.1/index"), 3 * half);
    Fixture::allocated(Fixture::path(".cache/JetBrains/PyCharm2024.1/index"), block());
    Fixture::allocated(Fixture::path(".config/Code/CachedData/blob"), 2 * half);
    auto rows = Spots::devList();
    std::vector<std::string> names;
    for (auto& r : rows) names.push_back(r["n"]);
    EXPECT_EQ(names, (std::vector<std::string>{"JetBrains", "pip", "Кэш VS Code"}));
    auto paths = [](const Value& row) {
        std::vector<std::string> out;
        for (auto& id : row["ids"]) {
            auto found = Registry::get(id);
            EXPECT_EQ(Guard::refuse(*found), std::nullopt) << found->path;
            out.push_back(tilde(found->path));
        }
        return out;
    };
    EXPECT_EQ(paths(rows[0]).size(), 2u) << "inside: each IDE's folder on its own";
    EXPECT_EQ(paths(rows[1]), (std::vector<std::string>{"~/Library/Caches/pip", "~/.cache/pip"}));
    EXPECT_EQ(paths(rows[2]), std::vector<std::string>{"~/.config/Code/CachedData"});
}

// Messengers at their Linux places: Telegram Desktop's cache folders of each account, natively
// and as a Flatpak, never its keys; busy by the exact executable or Flatpak id.
TEST(Twins, MessengersAtTheirLinuxPlaces) {
    auto tdata = Fixture::path(".local/share/TelegramDesktop/tdata");
    Fixture::allocated(tdata + "/user_data/cache/0/blob", 600'000);
    Fixture::allocated(tdata + "/user_data/media_cache/0/blob", 600'000);
    Fixture::allocated(tdata + "/user_data#2/cache/0/blob", 300'000);
    Fixture::allocated(tdata + "/key_datas", 3'000'000);
    Fixture::allocated(tdata + "/D877F783D5D3EF8C/maps", 3'000'000);
    Fixture::allocated(Fixture::path(".var/app/org.telegram.desktop/data/TelegramDesktop/tdata/user_data/cache/blob"),
                       200'000);
    Fixture::allocated(Fixture::path(".zoom/logs/zoom_stdout_stderr.log"), 1'500'000);
    Fixture::allocated(Fixture::path(".zoom/data/zoomus.enc.db"), 3'000'000);

    auto rows = Spots::chatList({}, {"telegram-desktop"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["n"], "Telegram");
    EXPECT_EQ(rows[0]["busy"], true);
    std::vector<std::string> paths;
    for (auto& id : rows[0]["ids"]) paths.push_back(tilde(Registry::get(id)->path));
    std::ranges::sort(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "~/.local/share/TelegramDesktop/tdata/user_data#2/cache",
                         "~/.local/share/TelegramDesktop/tdata/user_data/cache",
                         "~/.local/share/TelegramDesktop/tdata/user_data/media_cache",
                         "~/.var/app/org.telegram.desktop/data/TelegramDesktop/tdata/user_data/cache"}));
    EXPECT_EQ(rows[1]["n"], "Zoom");
    EXPECT_EQ(rows[1]["k"], Value::array({Value::array({"логи", GB(Fixture::du(Fixture::path(".zoom/logs")))})}));
    EXPECT_EQ(rows[1]["busy"], false);

    for (auto* other : {"telegram-desktop-helper", "Telegram-Desktop"})
        EXPECT_EQ(Spots::chatList({}, {other})[0]["busy"], false) << other;
    EXPECT_EQ(Spots::chatList({}, {"org.telegram.desktop"})[0]["busy"], true);
}

// Developer caches Linux keeps: ccache, yarn's, VS Code's logs, and Maven's downloads only
// where a remote repository can give them again; junk leaves them all to the developer view.
TEST(Twins, DeveloperCachesOnlyWhereTheToolFetchesThemAgain) {
    auto big = atMost(55'000'000);
    auto repo = Fixture::path(".m2/repository");
    Fixture::allocated(repo + "/org/quill/ink/1.0/ink-1.0.jar", big);
    Fixture::file(repo + "/org/quill/ink/1.0/_remote.repositories",
                  "#NOTE: This is a Maven Resolver internal implementation file\nink-1.0.jar>central=\nink-1.0.pom>central=\n");
    Fixture::allocated(repo + "/org/mine/app/2.0/app-2.0.jar", big);  // installed from the user's own build
    Fixture::file(repo + "/org/mine/app/2.0/_remote.repositories", "app-2.0.jar>=\napp-2.0.pom>central=\n");
    Fixture::allocated(repo + "/org/old/lib/0.1/lib-0.1.jar", big);  // no record of where it came from
    Fixture::allocated(Fixture::path(".cache/ccache/a/blob"), big);
    Fixture::allocated(Fixture::path(".yarn/berry/cache/quill.zip"), big);
    Fixture::allocated(Fixture::path(".config/Code/logs/20250101/main.log"), big);
    std::map<std::string, std::vector<std::string>> found;
    for (auto& row : Spots::devList())
        for (auto& id : row["ids"]) found[row["n"]].push_back(tilde(Registry::get(id)->path));
    EXPECT_EQ(found, (std::map<std::string, std::vector<std::string>>{
                         {"Maven", {"~/.m2/repository/org/quill/ink/1.0"}},
                         {"ccache", {"~/.cache/ccache"}},
                         {"Yarn и pnpm", {"~/.yarn/berry/cache"}},
                         {"Кэш VS Code", {"~/.config/Code/logs"}}}));
    auto junk = Junk::scan();
    EXPECT_FALSE(category(junk, "cache"));
    EXPECT_FALSE(category(junk, "logs"));
}

// The user's Trash on another mounted disk is counted and emptied with the home Trash: a
// .Trash-UID folder of theirs, or UID in a sticky shared .Trash; never a link posing as one.
TEST(Twins, OtherDisksTrashBesideTheHomeTrash) {
    auto disk = Fixture::scratch();
    auto elsewhere = Fixture::scratch();
    auto said = Fixture::inChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, nullptr) != 0)
            return "skip: this system lets no test mount a disk of its own";
        auto uid = std::to_string(getuid());
        Fixture::allocated(disk + "/.Trash-" + uid + "/files/old.iso", 2'000'000);
        Fixture::file(disk + "/.Trash-" + uid + "/info/old.iso.trashinfo", "[Trash Info]\nPath=/old.iso\n");
        Fixture::allocated(elsewhere + "/decoy/files/keep.iso", 2'000'000);
        std::string out = "known " + std::to_string(Bin::size().bytes >= 2'000'000) + "\n";
        std::filesystem::remove_all(disk + "/.Trash-" + uid);
        Fixture::folder(disk + "/.Trash");
        chmod((disk + "/.Trash").c_str(), 01777);
        Fixture::allocated(disk + "/.Trash/" + uid + "/files/old.iso", 2'000'000);
        symlink((elsewhere + "/decoy").c_str(), (disk + "/.Trash-" + uid).c_str());
        out += "shared " + std::to_string(Bin::size().count) + "\n";
        auto emptied = Bin::empty();
        out += "emptied " + emptied["ok"].dump() + " " + std::to_string(fs::exists(disk + "/.Trash/" + uid + "/files/old.iso")) +
               " decoy " + std::to_string(fs::exists(elsewhere + "/decoy/files/keep.iso")) + "\n";
        return out;
    });
    if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "known 1\nshared 1\nemptied true 0 decoy 1\n");
}
