#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "bridge/bridge.h"
#include "apps/apps.h"
#include "bridge/home.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "core/work.h"
#include "core/wording.h"
#include "disk/walk.h"
#include "fixtures/home.h"
#include "fixtures/tools.h"
#include "platform/os.h"

namespace {

// A page that keeps the events it is sent and answers choosers with the given folders.
struct Page {
    std::mutex lock;
    std::vector<std::string> scripts;
    explicit Page(std::vector<std::string> chosen = {}) {
        Bridge::attach({
            .show = [this](const std::string& s) { std::lock_guard h(lock); scripts.push_back(s); },
            .choose = [chosen](const Bridge::Choice& c) {
                EXPECT_TRUE(c.folders);
                EXPECT_EQ(c.button, "Не трогать");
                EXPECT_EQ(c.message, "Папки, которые программа никогда не трогает");
                return chosen;
            },
            .window = nullptr,
        });
    }
    ~Page() { Bridge::attach({}); }
    std::vector<std::string> settle() {
        Work::wait();
        std::lock_guard h(lock);
        return scripts;
    }
};

// A bundle whose executable is a copy of sleep, so it can run as that application.
std::string bundle(const std::string& name, const std::string& id) {
    auto app = Fixture::path("Applications/" + name + ".app");
    Fixture::file(app + "/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + id +
                      "</string><key>CFBundleExecutable</key><string>run</string></dict></plist>");
    Fixture::folder(app + "/Contents/MacOS");
    std::filesystem::copy_file("/bin/sleep", app + "/Contents/MacOS/run");
    return app;
}

void lastOpened(const std::string& app, std::optional<double> daysAgo) {
    auto exe = app + "/Contents/MacOS/run";
    Fixture::age(exe, 400);
    if (!daysAgo) return;
    double at = now() - *daysAgo * 86400;
    struct timespec times[2] = {{time_t(at), 0}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, exe.c_str(), times, 0);
}

}  // namespace

TEST(Home, EnvShape) {
    Prefs::set("skip", Value::array({Fixture::path("Keep"), "/opt/x"}));
    auto env = Home::env();
    std::vector<std::string> keys;
    for (auto& [k, v] : env.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"fda", "limited", "ver", "build", "user", "prefs", "skip", "last", "shots", "guarded",
                                                "updates", "links"}));
    EXPECT_EQ(env["prefs"], Value::parse(R"({"login":0,"sched":0,"notify":1,"low":0,"ask":1,"auto":1,"journal":0})"));
    EXPECT_EQ(env["skip"], Value::parse(R"(["~/Keep","/opt/x"])"));
    EXPECT_EQ(env["fda"], true);
    EXPECT_EQ(env["last"], 0.0);
    EXPECT_EQ(env["shots"], false);
    EXPECT_FALSE(env["user"].get<std::string>().empty());
}

TEST(Home, Pref) {
    struct Case { const char* key; int64_t value; bool answer; };
    const Case cases[] = {{"low", 1, true}, {"notify", 0, true}, {"sched", 2, true}, {"ask", 0, true},
                          {"login", 1, true}, {"skip", 1, false}, {"lastScan", 5, false}, {"", 0, false},
                          {"journal", 500, true}, {"journal", 0, true}, {"journal", 3, true}};  // 0: journald's own; 3: the floor
    Shell::redirect(TOOLS_DIR);  // the background job is switched by fake tools, never the machine's
    for (auto& c : cases) EXPECT_EQ(Home::pref(c.key, c.value), c.answer) << c.key;
    Shell::redirect("");
    EXPECT_TRUE(Prefs::flag("low", false));
    EXPECT_FALSE(Prefs::flag("notify", true));
    EXPECT_EQ(Prefs::integer("sched"), 2);
    EXPECT_FALSE(Prefs::has("skip"));
    EXPECT_FALSE(Prefs::has("lastScan"));
    EXPECT_FALSE(Prefs::has("login"));
    EXPECT_EQ(Home::env()["prefs"], Value::parse(R"({"login":1,"sched":2,"notify":0,"low":1,"ask":0,"auto":1,"journal":100})"));
    EXPECT_EQ(Home::limited(), true);
    EXPECT_TRUE(Prefs::flag("limited", false));
}

TEST(Home, SkipList) {
    {
        Page cancelled;
        EXPECT_EQ(Home::skipAdd(), Value::array());
    }
    Page page({"/srv/b", Fixture::path("Work"), "/srv/a", "/srv/b"});
    EXPECT_EQ(Home::skipAdd(), Value::parse(R"(["/srv/a","/srv/b","~/Work"])"));
    EXPECT_EQ(Home::skipDel("/srv/none"), Value::parse(R"(["/srv/a","/srv/b","~/Work"])"));
    EXPECT_EQ(Home::skipDel("~/Work"), Value::parse(R"(["/srv/a","/srv/b"])"));
    EXPECT_EQ(Prefs::list("skip"), (std::vector<std::string>{"/srv/a", "/srv/b"}));
}

TEST(Home, ConcurrentSkipDeletesKeepEachOther) {
    std::vector<std::string> many;
    for (int i = 0; i < 40; i++) many.push_back("/p/" + std::to_string(100 + i));
    Prefs::set("skip", many);
    std::vector<std::thread> threads;
    for (int i = 0; i < 40; i += 2) threads.emplace_back([i] { Home::skipDel("/p/" + std::to_string(100 + i)); });
    for (auto& t : threads) t.join();
    auto left = Prefs::list("skip");
    ASSERT_EQ(left.size(), 20u);
    for (size_t i = 0; i < left.size(); i++) EXPECT_EQ(left[i], "/p/" + std::to_string(101 + 2 * i));
}

TEST(Home, QuitAsksRunningApplications) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Home::quit({}), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

    auto app = bundle("Sleepy", "com.example.sleepy");
    pid_t pid;
    std::string exe = app + "/Contents/MacOS/run";
    char* argv[] = {exe.data(), (char*)"60", nullptr};
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // Until the new process has become the bundle's program, it is not yet an application.
    auto seen = [] {
        for (auto& a : os::runningApps())
            if (a.bundleId == "com.example.sleepy") return true;
        return false;
    };
    for (int wait = 0; wait < 200 && !seen(); wait++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Home::quit({"com.example.other"}), 0);
    EXPECT_EQ(Home::quit({"com.example.sleepy"}), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(Home, OpenLinks) {
    auto opened = Fixture::path("opened.txt");
    setenv("BF_OPENED", opened.c_str(), 1);
    Shell::redirect(TOOLS_DIR);
    for (auto what : {"nope", "", "Access", "site/x"}) EXPECT_EQ(Home::open(what), false) << what;
    // A settings pane or a chat link opens only where the desktop has a handler for it.
    unsetenv("BF_HANDLERS");
    for (auto what : {"access", "login", "help"}) EXPECT_EQ(Home::open(what), false) << what;
    setenv("BF_HANDLERS", "x-scheme-handler/x-apple.systempreferences x-scheme-handler/tg", 1);
    for (auto what : {"access", "automation", "camera", "login", "safari", "photos"}) EXPECT_EQ(Home::open(what), true) << what;
    // This build carries the placeholder addresses: the maker's links are neither offered nor opened.
    for (auto what : {"site", "bot", "help"}) EXPECT_EQ(Home::open(what), false) << what;
    EXPECT_EQ(Home::env()["links"], Value::array());
    std::vector<std::string> lines;
    for (int tries = 0; tries < 100 && lines.size() < 6; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(opened);
        lines.clear();
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    Shell::redirect("");
    unsetenv("BF_HANDLERS");
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> want = {
        "x-apple.systempreferences:com.apple.LoginItems-Settings.extension",
        "x-apple.systempreferences:com.apple.preference.security?Privacy",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Photos",
    };
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lines, want);
}

TEST(Home, NothingKnownWithoutAccess) {
    setenv("BRINEFOLD_PRIVACY", "guarded", 1);
    Fixture::allocated(Fixture::path("Documents/a"), 2'000'000);
    Page page;
    auto home = Home::home();
    auto scripts = page.settle();
    unsetenv("BRINEFOLD_PRIVACY");
    for (auto key : {"apps", "docs", "media"}) EXPECT_EQ(home[key], 0.0) << key;
    EXPECT_EQ(home["known"], false);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_TRUE(scripts[0].starts_with(R"(window.__ev && __ev({"v":"shares"}.v, {"v":{"total":)"));
    EXPECT_TRUE(scripts[0].ends_with(R"(,"apps":0.0,"docs":0.0,"media":0.0,"known":false}}.v))")) << scripts[0];
    EXPECT_FALSE(Prefs::has("share.apps"));
}

TEST(Home, FreshSharesMeasuredAndStored) {
    Fixture::allocated(Fixture::path("Documents/a"), 2'000'000);
    Fixture::allocated(Fixture::path("Desktop/b"), 1'000'000);
    Fixture::allocated(Fixture::path("Pictures/c"), 3'000'000);
    Fixture::allocated(Fixture::path("Music/d"), 1'000'000);
    Fixture::allocated(Fixture::path(".hidden/e"), 9'000'000);
    Fixture::allocated(Fixture::path("Library/f"), 9'000'000);
    // The desktop's own media folders count by their real, localised names.
    Fixture::file(os::configHome() + "/user-dirs.dirs",
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Изображения\"\n"
                  "XDG_VIDEOS_DIR=\"$HOME/Видео/\"\nXDG_MUSIC_DIR=\"$HOME/\"\nXDG_PUBLICSHARE_DIR=\"/srv/public\"\n");
    Fixture::allocated(Fixture::path("Изображения/g"), 2'000'000);
    Fixture::allocated(Fixture::path("Видео/h"), 1'000'000);
    auto tool = Fixture::path(".local/opt/tool/tool");
    Fixture::allocated(tool, 4'000'000);
    chmod(tool.c_str(), 0755);
    Fixture::file(os::dataHome() + "/applications/tool.desktop", "[Desktop Entry]\nType=Application\nName=Tool\nExec=" + tool + "\n");
    double listed = 0;
    for (auto& row : Apps::list()) listed += row["gb"].get<double>();
    auto fresh = Home::shares(true);
    EXPECT_EQ(fresh["known"], true);
    // "Программы" is what the applications view adds up to, whatever the system keeps programs in.
    EXPECT_GE(listed, 0.004);
    EXPECT_NEAR(fresh["apps"].get<double>(), listed, 0.0001);
    EXPECT_NEAR(fresh["docs"].get<double>(), 0.003, 0.0001);
    EXPECT_NEAR(fresh["media"].get<double>(), 0.007, 0.0001);
    EXPECT_EQ(Prefs::real("share.docs"), fresh["docs"].get<double>());
    auto stored = Home::shares(false);
    EXPECT_EQ(stored["known"], true);
    EXPECT_EQ(stored["media"], fresh["media"]);
    EXPECT_GT(stored["total"].get<double>(), 0);
    EXPECT_FALSE(stored["disk"].get<std::string>().empty());
}

// The figures come from the shared walk when one is stored, else from the home screen's own
// walk of the folders it shows; both count what a measure of each entry by itself counts (a file
// of several names once in each entry that holds a name of it) and the skipped folders, and the
// own walk is walked again once the disk has changed.
TEST(Home, SharesComeFromTheSharedWalkOrTheHomeScreensOwn) {
    Fixture::allocated(Fixture::path("Documents/a"), 2'000'000);
    Fixture::folder(Fixture::path("Desktop"));
    ASSERT_EQ(::link(Fixture::path("Documents/a").c_str(), Fixture::path("Desktop/a").c_str()), 0);
    Fixture::allocated(Fixture::path("Documents/Tool.app/Contents/b"), 1'000'000);
    Fixture::allocated(Fixture::path("Documents/.git/c"), 1'000'000);
    Fixture::allocated(Fixture::path("Pictures/d"), 3'000'000);
    ASSERT_EQ(::link(Fixture::path("Pictures/d").c_str(), Fixture::path("Pictures/d-again").c_str()), 0);
    Fixture::allocated(Fixture::path("notes.txt"), 1'000'000);
    Fixture::allocated(Fixture::path("Library/e"), 9'000'000);
    // The walk leaves a skipped folder out; it still takes its room among the documents.
    Fixture::allocated(Fixture::path("Documents/Skipped/inner/g"), 1'000'000);
    Prefs::set("skip", Value::array({Fixture::path("Documents/Skipped")}));
    auto measured = [] {
        int64_t docs = 0;
        for (auto name : {"Documents", "Desktop", "notes.txt"}) docs += Fixture::du(Fixture::path(name));
        return std::pair{GB(docs), GB(Fixture::du(Fixture::path("Pictures")))};
    };
    auto figures = [] {
        auto s = Home::shares(true);
        return std::pair{s["docs"].get<double>(), s["media"].get<double>()};
    };
    Walk::shared().forget();
    Walk::shown().forget();
    auto before = measured();
    EXPECT_NEAR(before.first, 0.008, 0.0002);  // the file of two names in both folders
    EXPECT_NEAR(before.second, 0.003, 0.0001);  // and once in the one that holds both
    EXPECT_EQ(figures(), before);
    EXPECT_FALSE(Walk::shared().storedShares());
    // A change on the disk is seen at the next opening.
    Fixture::allocated(Fixture::path("Pictures/f"), 1'000'000);
    auto after = measured();
    EXPECT_EQ(figures(), after);
    // A stored shared walk serves, its figures the same; the home screen's own walk waits.
    Walk::shown().forget();
    Walk::shared().ensure();
    EXPECT_EQ(figures(), after);
    EXPECT_FALSE(Walk::shown().storedShares());
    Walk::shared().forget();
}

// Old applications are those last opened over half a year ago; one whose last use is unknown is
// neither old nor recent. The background services are what the startup view counts as starting
// by themselves here: on a system without launchd its launch-agent lists count for nothing.
TEST(Home, OldApplicationsAndJobs) {
    lastOpened(bundle("Ancient", "com.example.ancient"), 181);
    lastOpened(bundle("Юность", "com.example.young"), 200);
    lastOpened(bundle("Recent", "com.example.recent"), 10);
    lastOpened(bundle("Unknown", "com.example.unknown"), std::nullopt);
    Fixture::file(Fixture::path("Library/LaunchAgents/com.example.a.plist"));
    auto autostart = os::configHome() + "/autostart/";
    Fixture::file(autostart + "sync.desktop", "[Desktop Entry]\nName=Sync\nExec=/usr/bin/true\n");
    Fixture::file(autostart + "tray.desktop", "[Desktop Entry]\nName=Tray\nExec=/usr/bin/true\n");
    Fixture::file(autostart + "off.desktop", "[Desktop Entry]\nName=Off\nExec=/usr/bin/true\nHidden=true\n");
    setenv("XDG_CONFIG_DIRS", "/nowhere", 1);
    Shell::redirect(Fixture::scratch());  // no launchd, no systemd, no script runner
    Page page;
    auto home = Home::home();
    page.settle();
    Shell::redirect("");
    unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(home["unseen"], 1);
    EXPECT_EQ(home["old"], 2);
    auto badges = home["oldApps"];
    ASSERT_EQ(badges.size(), 2u);
    std::vector<std::string> letters = {badges[0][0], badges[1][0]};
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(letters, (std::vector<std::string>{"A", "Ю"}));
    EXPECT_EQ(home["jobs"], 2);
    EXPECT_TRUE(home["bin"].is_number());
}

// The disk is named by its file system's label, else its drive's model (down the chain of
// parents lsblk gives), else plainly as the system disk.
TEST(Home, DiskIsNamedByItsLabelOrItsDrive) {
    struct stat root;  // the device "/" lies on, as lsblk names it: "major:minor"
    ASSERT_EQ(stat("/", &root), 0);
    auto device = std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
    struct Case { std::string says; const char* name; };
    const Case cases[] = {
        {R"({"blockdevices": [{"maj:min": ")" + device + R"(", "label": "Рабочий", "model": null,
             "children": [{"maj:min": "8:0", "label": null, "model": "Samsung SSD 870 EVO 1TB "}]}]})", "Рабочий"},
        {R"({"blockdevices": [{"maj:min": "9:9", "label": "Другой", "model": null},
             {"maj:min": ")" + device + R"(", "label": null, "model": null, "children": [{"maj:min": "254:1", "label": null,
             "model": null, "children": [{"maj:min": "8:0", "label": null, "model": "Samsung SSD 870 EVO 1TB "}]}]}]})",
         "Samsung SSD 870 EVO 1TB"},
        {R"({"blockdevices": [{"maj:min": ")" + device + R"(", "label": null, "model": null}]})", "Системный диск"},
        {"lsblk: failed to access sysfs directory", "Системный диск"},
    };
    Shell::redirect(Fixture::tools({"lsblk"}));
    for (auto& c : cases) {
        setenv("LSBLK_SAYS", c.says.c_str(), 1);
        EXPECT_EQ(Home::disk().name, c.name) << c.says;
    }
    unsetenv("LSBLK_SAYS");
    Shell::redirect("");
}
