#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "fixtures/bundles.h"
#include "fixtures/bus.h"
#include "fixtures/databases.h"
#include "fixtures/home.h"
#include "fixtures/tools.h"
#include "removal/bin.h"
#include "system/privacy.h"

using namespace Fixture;

extern char** environ;

namespace {

const std::string chromeSchema = "chrome_History_chromium_history.70.sql";
const std::string safariSchema = "safari_History.db_plaso_macOS.sql";
const std::string downloadsSchema = "QuarantineEventsV2_plaso.sql";
const std::string permissionsSchema = "TCC.db_plaso_pre-BigSur_allowed-column.sql";
const std::string firefoxSchema = "firefox_places.sqlite_floorp_nsPlacesTables.sql";

// Two bookmarked pages (one of them visited twice), three pages only visited, a typed input.
const std::string firefoxHistory =
    "INSERT INTO moz_origins(id, prefix, host, frecency) VALUES(1, 'https://', 'example.org', 100);\n"
    "INSERT INTO moz_places(id, url, title, visit_count, last_visit_date, origin_id) VALUES"
    " (1, 'https://example.org/kept', 'kept', 2, 1700000000000000, 1), (2, 'https://example.org/a', 'a', 1, 1700000000000000, 1),"
    " (3, 'https://example.org/b', 'b', 1, 1700000000000000, 1), (4, 'https://example.org/c', 'c', 1, 1700000000000000, 1),"
    " (5, 'https://example.org/mark', 'mark', 0, NULL, 1);\n"
    "INSERT INTO moz_historyvisits(place_id, visit_date, visit_type) VALUES (1, 1700000000000000, 1),"
    " (1, 1700000001000000, 1), (2, 1700000000000000, 1), (3, 1700000000000000, 1), (4, 1700000000000000, 1);\n"
    "INSERT INTO moz_bookmarks(id, type, fk, parent, position, title, guid) VALUES (1, 2, NULL, 0, 0, '', 'root________'),"
    " (2, 1, 1, 1, 0, 'Kept', 'bookmark0001'), (3, 1, 5, 1, 1, 'Mark', 'bookmark0002');\n"
    "INSERT INTO moz_inputhistory(place_id, input, use_count) VALUES (2, 'exa', 1);\n";

// profiles.ini as Firefox writes it: an install section, a relative and an absolute profile.
std::string firefoxProfiles() {
    auto root = path(".mozilla/firefox");
    file(root + "/profiles.ini",
         "[Install4F96D1932A9F858E]\nDefault=x1y2z3w4.default-release\nLocked=1\n\n"
         "[Profile1]\nName=work\nIsRelative=0\nPath=" + path("Work/ff-profile") + "\n\n"
         "[Profile0]\nName=default-release\nIsRelative=1\nPath=x1y2z3w4.default-release\nDefault=1\n\n"
         "[General]\nStartWithLastProfile=1\nVersion=2\n");
    auto main = root + "/x1y2z3w4.default-release";
    database(main + "/places.sqlite", firefoxSchema, firefoxHistory);
    for (auto name : {"cookies.sqlite", "formhistory.sqlite", "sessionstore-backups/recovery.jsonlz4", "logins.json",
                      "key4.db", "cert9.db", "favicons.sqlite"})
        file(main + "/" + name, "x");
    file(path("Work/ff-profile/cookies.sqlite"), "x");
    file(path("Work/ff-profile/sessionstore.jsonlz4"), "x");
    return main;
}

std::string support(const std::string& rest) {
    return path("Library/Application Support/" + rest);
}

std::string urls(int n) {
    std::string sql;
    for (int i = 0; i < n; i++)
        sql += "INSERT INTO urls(url, title, last_visit_time) VALUES('https://example.org/" + std::to_string(i) +
               "', 'page', 13300000000000000);\n";
    return sql;
}

std::string historyItems(int n) {
    std::string sql;
    for (int i = 0; i < n; i++)
        sql += "INSERT INTO history_items(url, visit_count, daily_visit_counts, should_recompute_derived_visit_counts,"
               " visit_count_score) VALUES('https://example.org/" + std::to_string(i) + "', 1, x'00', 0, 100);\n";
    return sql;
}

std::string downloads(int n) {
    std::string sql;
    for (int i = 0; i < n; i++)
        sql += "INSERT INTO LSQuarantineEvent(LSQuarantineEventIdentifier, LSQuarantineTimeStamp, "
               "LSQuarantineAgentName, LSQuarantineDataURLString) VALUES('E" + std::to_string(i) +
               "', 700000000.0, 'Safari', 'https://example.org/file.zip');\n";
    return sql;
}

void chromeProfile(const std::string& folder, int entries) {
    database(folder + "/History", chromeSchema, urls(entries));
    file(folder + "/History-journal");
    file(folder + "/Network/Cookies", "cookies");
}

const Privacy::Trace* find(const std::vector<Privacy::Trace>& traces, const std::string& key) {
    for (auto& t : traces)
        if (t.key == key) return &t;
    return nullptr;
}

std::vector<std::string> keys(const std::vector<Privacy::Trace>& traces) {
    std::vector<std::string> out;
    for (auto& t : traces) out.push_back(t.key);
    return out;
}

// Each test builds its own small world in a fresh home.
struct Privacy_ : ::testing::Test {
    void SetUp() override {
        for (auto place : {"Library/Application Support/Google", "Library/Application Support/BraveSoftware",
                           "Library/Application Support/Vivaldi", "Library/Application Support/com.apple.sharedfilelist",
                           "Library/Application Support/com.apple.TCC", "Library/Safari", "Library/Preferences",
                           "Library/Cookies", "Library/Containers", ".config", ".cache",
                           ".local/share/recently-used.xbel", "Applications"})
            std::filesystem::remove_all(path(place));
        Shell::redirect(tools({"qlmanage", "tccutil"}));
    }
    void TearDown() override {
        Shell::redirect("");
        Privacy::clipboard(nullptr);
        unsetenv("TCCUTIL_EXIT");
    }
};

// An application bundle whose program really runs until the test ends.
struct Running {
    pid_t pid = 0;
    explicit Running(const std::string& bundle) {
        auto exe = bundle + "/Contents/MacOS/" + std::filesystem::path(bundle).stem().string();
        std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        std::string seconds = "300";
        char* argv[] = {exe.data(), seconds.data(), nullptr};
        posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
    }
    ~Running() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

}  // namespace

// Names with a space, "?", "#" and "%" would cut or change a URI built by hand.
TEST_F(Privacy_, CountsThroughAReadOnlyUriWhateverThePathHolds) {
    for (auto name : {"plain", "with space", "what?immutable=0", "hash#tag", "per%20cent", "ключ"}) {
        auto db = path(std::string("Library/") + name + "/History");
        database(db, chromeSchema, urls(4));
        EXPECT_EQ(Privacy::count(db, "select count(*) from urls"), 4) << name;
    }
    EXPECT_EQ(Privacy::uri("/a b?c#d%e/й", "immutable=1"), "file:///a%20b%3Fc%23d%25e/%D0%B9?immutable=1");
}

TEST_F(Privacy_, CountGivesNothingForWhatIsNoCount) {
    auto db = path("History");
    database(db, chromeSchema, urls(2));
    file(path("notes.txt"), "not a database");
    EXPECT_EQ(Privacy::count(path("missing"), "select count(*) from urls"), std::nullopt);
    EXPECT_EQ(Privacy::count(path("notes.txt"), "select count(*) from urls"), std::nullopt);
    EXPECT_EQ(Privacy::count(db, "select count(*) from nothing_here"), std::nullopt);
    EXPECT_EQ(Privacy::count(db, "select title from urls"), std::nullopt);
}

// Default and Profile 2 are profiles; "System Profile" is not, even with a history inside.
// 21 addresses: the relative word agrees with the count as the noun does.
TEST_F(Privacy_, ChromeHistoryAddsUpItsProfiles) {
    auto chrome = support("Google/Chrome");
    chromeProfile(chrome + "/Default", 10);
    chromeProfile(chrome + "/Profile 2", 11);
    chromeProfile(chrome + "/System Profile", 100);
    auto traces = Privacy::build();
    auto h = find(traces, "hcom.google.Chrome");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->name, "История Chrome");
    EXPECT_EQ(h->what, "21 адрес, который вы открывали");
    EXPECT_EQ(h->on, 1);
    EXPECT_EQ(h->files.size(), 10u);
    EXPECT_EQ(h->files[0], chrome + "/Default/History");
    EXPECT_EQ(h->files[9], chrome + "/Profile 2/Top Sites-journal");
    EXPECT_EQ(h->apps, std::vector<std::string>{"com.google.Chrome"});
    auto c = find(traces, "cookies");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->files, (std::vector<std::string>{chrome + "/Default/Network/Cookies", chrome + "/Profile 2/Network/Cookies"}));
    EXPECT_EQ(c->apps, std::vector<std::string>{"com.google.Chrome"});
    EXPECT_EQ(c->on, 0);
    EXPECT_EQ(c->warn, "придётся войти заново");
}

// A browser whose history cannot be read gives no history, but its cookies still count.
TEST_F(Privacy_, UnreadableHistoryStillLeavesTheCookies) {
    auto brave = support("BraveSoftware/Brave-Browser/Default");
    file(brave + "/History", "damaged");
    file(brave + "/Cookies", "cookies");
    auto traces = Privacy::build();
    EXPECT_FALSE(find(traces, "hcom.brave.Browser"));
    ASSERT_TRUE(find(traces, "cookies"));
    EXPECT_EQ(find(traces, "cookies")->apps, std::vector<std::string>{});
}

TEST_F(Privacy_, DescriptionsCountInRussian) {
    struct Case { int safari, downloads; const char* safariText; const char* downloadsText; };
    const Case cases[] = {
        {1, 21, "1 адрес", "21 запись о том, что и откуда скачано. Файлы остаются."},
        {3, 3, "3 адреса", "3 записи о том, что и откуда скачано. Файлы остаются."},
        {0, 0, "0 адресов", nullptr},
    };
    for (auto& c : cases) {
        std::filesystem::remove_all(path("Library/Safari"));
        std::filesystem::remove_all(path("Library/Preferences"));
        database(path("Library/Safari/History.db"), safariSchema, historyItems(c.safari));
        database(path("Library/Preferences/com.apple.LaunchServices.QuarantineEventsV2"), downloadsSchema,
                 downloads(c.downloads));
        auto traces = Privacy::build();
        ASSERT_TRUE(find(traces, "hsafari"));
        EXPECT_EQ(find(traces, "hsafari")->what, c.safariText);
        auto downs = find(traces, "downs");
        EXPECT_EQ(downs ? downs->what : "", c.downloadsText ? c.downloadsText : "");
    }
}

TEST_F(Privacy_, TracesComeInTheirOrder) {
    chromeProfile(support("Vivaldi/Default"), 1);
    chromeProfile(support("Google/Chrome/Default"), 1);
    database(path("Library/Safari/History.db"), safariSchema, historyItems(2));
    file(support("com.apple.sharedfilelist/com.apple.LSSharedFileList.ApplicationRecentDocuments/com.apple.preview.sfl2"));
    file(support("com.apple.sharedfilelist/com.apple.LSSharedFileList.RecentDocuments.sfl2"));
    file(support("com.apple.sharedfilelist/com.apple.LSSharedFileList.FavoriteItems.sfl2"));
    database(path("Library/Preferences/com.apple.LaunchServices.QuarantineEventsV2"), downloadsSchema, downloads(1));
    file(path("Library/Cookies/Cookies.binarycookies"));
    file(path("Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies"));
    Privacy::clipboard([] {});
    auto traces = Privacy::build();
    EXPECT_EQ(keys(traces), (std::vector<std::string>{"hcom.google.Chrome", "hcom.vivaldi.Vivaldi", "hsafari", "recent",
                                                      "downs", "ql", "clip", "cookies"}));
    EXPECT_EQ(find(traces, "recent")->files.size(), 2u);
    // The desktop's own list beside the Mac's is the same trace: clearing one and not the other
    // would bring the trace back on the next look.
    file(path(".local/share/recently-used.xbel"), "<xbel/>");
    auto again = Privacy::build();
    EXPECT_EQ(find(again, "recent")->files.size(), 3u);
    EXPECT_EQ(find(traces, "cookies")->apps,
              (std::vector<std::string>{"com.google.Chrome", "com.vivaldi.Vivaldi", "com.apple.Safari", "com.apple.Safari"}));
    EXPECT_EQ(find(traces, "clip")->on, 0);
}

// Without a window there is no clipboard to clear, so none is offered.
TEST_F(Privacy_, NoClipboardWithoutAWindow) {
    EXPECT_FALSE(find(Privacy::build(), "clip"));
    int cleared = 0;
    Privacy::clipboard([&] { cleared++; });
    Privacy::list();
    EXPECT_EQ(Privacy::wipe({"clip"})["done"], Value::array({"clip"}));
    EXPECT_EQ(cleared, 1);
}

// Where the Mac's places are missing: a Linux Chromium profile, the desktop's recently-used list
// and the thumbnail cache. Files go to the Trash as one deed each, and come back with undo.
TEST_F(Privacy_, LinuxCounterpartsAreWipedThroughTheJournal) {
    Shell::redirect(tools({}));
    chromeProfile(path(".config/google-chrome/Default"), 3);
    file(path(".local/share/recently-used.xbel"), "<xbel/>");
    file(path(".cache/thumbnails/normal/0a1b.png"), "png");
    file(path(".cache/thumbnails/large/0a1b.png"), "png");
    auto listed = Privacy::list();
    std::vector<std::string> shown;
    for (auto& t : listed["traces"]) shown.push_back(t["key"]);
    EXPECT_EQ(shown, (std::vector<std::string>{"hcom.google.Chrome", "recent", "ql", "cookies"}));
    EXPECT_EQ(listed["traces"][0]["d"], "3 адреса, которые вы открывали");

    auto r = Privacy::wipe({"ql", "recent", "hcom.google.Chrome"});
    EXPECT_EQ(r["done"], Value::array({"ql", "recent", "hcom.google.Chrome"}));
    EXPECT_EQ(r["busy"], Value::array());
    ASSERT_EQ(r["ops"].size(), 3u);
    EXPECT_FALSE(exists(path(".cache/thumbnails/normal")));
    EXPECT_FALSE(exists(path(".local/share/recently-used.xbel")));
    EXPECT_FALSE(exists(path(".config/google-chrome/Default/History")));
    EXPECT_TRUE(exists(path(".config/google-chrome/Default/Network/Cookies")));

    EXPECT_EQ(Bin::undo(r["ops"][1])["n"], 1);
    EXPECT_TRUE(exists(path(".local/share/recently-used.xbel")));
    // Files gone since the listing are no failure: the trace is cleared.
    EXPECT_EQ(Privacy::wipe({"hcom.google.Chrome"})["done"], Value::array({"hcom.google.Chrome"}));
}

TEST_F(Privacy_, WipeActsOnlyOnTracesOfTheLastListing) {
    Privacy::list();
    database(path("Library/Preferences/com.apple.LaunchServices.QuarantineEventsV2"), downloadsSchema, downloads(4));
    EXPECT_EQ(Privacy::wipe({"downs", "nothing"}), (Value{{"done", Value::array()}, {"busy", Value::array()}, {"ops", Value::array()}}));
    Privacy::list();
    EXPECT_EQ(Privacy::wipe({"downs"})["done"], Value::array({"downs"}));
    auto db = path("Library/Preferences/com.apple.LaunchServices.QuarantineEventsV2");
    EXPECT_EQ(Privacy::count(db, "select count(*) from LSQuarantineEvent"), 0);
    EXPECT_FALSE(find(Privacy::build(), "downs"));
}

TEST_F(Privacy_, PreviewCacheThroughItsToolReportsItsFailure) {
    ToolLog log;
    Privacy::list();
    EXPECT_EQ(Privacy::wipe({"ql"})["done"], Value::array({"ql"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"qlmanage -r cache"});
    setenv("QLMANAGE_EXIT", "1", 1);
    EXPECT_EQ(Privacy::wipe({"ql"})["done"], Value::array());
    unsetenv("QLMANAGE_EXIT");
}

// Safari runs: its cookies and history stay, under its own name; what no running program
// holds is still cleared in the same call.
TEST_F(Privacy_, BusyBrowserKeepsItsTraces) {
    auto safari = app(path("Applications/Safari.app"), "com.apple.Safari");
    database(path("Library/Safari/History.db"), safariSchema, historyItems(1));
    file(path("Library/Cookies/Cookies.binarycookies"), "cookies");
    file(path(".local/share/recently-used.xbel"), "<xbel/>");
    Privacy::list();
    Running running(safari);
    auto r = Privacy::wipe({"cookies", "hsafari", "recent"});
    EXPECT_EQ(r["done"], Value::array({"recent"}));
    EXPECT_EQ(r["busy"], Value::array({"Safari"}));
    EXPECT_TRUE(exists(path("Library/Cookies/Cookies.binarycookies")));
    EXPECT_TRUE(exists(path("Library/Safari/History.db")));
}

// A file the protection rules refuse fails the trace, but what did move can still be undone.
TEST_F(Privacy_, PartlyMovedTraceIsNotDoneButKeepsItsDeed) {
    auto profile = support("Google/Chrome/Default");
    chromeProfile(profile, 1);
    file(profile + "/Top Sites");
    Privacy::list();
    Prefs::set("skip", Value::array({profile + "/Top Sites"}));
    auto r = Privacy::wipe({"hcom.google.Chrome"});
    Prefs::remove("skip");
    EXPECT_EQ(r["done"], Value::array());
    ASSERT_EQ(r["ops"].size(), 1u);
    EXPECT_TRUE(exists(profile + "/Top Sites"));
    EXPECT_FALSE(exists(profile + "/History"));
    EXPECT_EQ(Bin::undo(r["ops"][0])["n"], 2);
    EXPECT_TRUE(exists(profile + "/History"));
}

// The older layout marks a grant "allowed 1"; since macOS 11 it is "auth_value 2".
TEST_F(Privacy_, GrantsCombinePerClientAndSortByName) {
    app(path("Applications/zoom.us.app"), "us.zoom.xos");
    app(path("Applications/.Arc Old.app"), "company.thebrowser.Browser");  // hidden: never the one named
    app(path("Applications/Arc.app"), "company.thebrowser.Browser");
    app(path("Applications/Tools/Bear.app"), "net.shinyfrog.bear");
    auto user = support("com.apple.TCC/TCC.db");
    database(user, permissionsSchema,
             "ALTER TABLE access RENAME COLUMN allowed TO auth_value;"
             "INSERT INTO access(service, client, client_type, auth_value, prompt_count) VALUES"
             "('kTCCServiceCamera', 'us.zoom.xos', 0, 2, 1),"
             "('kTCCServiceMicrophone', 'us.zoom.xos', 0, 2, 1),"
             "('kTCCServiceSystemPolicyAllFiles', 'us.zoom.xos', 0, 2, 1),"
             "('kTCCServiceScreenCapture', 'company.thebrowser.Browser', 0, 2, 1),"
             "('kTCCServiceCamera', 'company.thebrowser.Browser', 0, 0, 1),"
             "('kTCCServiceAddressBook', 'net.shinyfrog.bear', 0, 2, 1),"
             "('kTCCServiceMicrophone', 'net.shinyfrog.bear', 0, 2, 1),"
             "('kTCCServiceCamera', 'com.example.gone', 0, 2, 1),"
             "('kTCCServiceSystemPolicyAllFiles', '/usr/libexec/sshd-keygen-wrapper', 1, 2, 1),"
             "('kTCCServiceCamera', '', 0, 2, 1);");
    EXPECT_EQ(Privacy::grants(), Value::array({
        Value::array({"Arc", 0, 0, 1, 0, "company.thebrowser.Browser"}),
        Value::array({"Bear", 0, 1, 0, 0, "net.shinyfrog.bear"}),
        Value::array({"sshd-keygen-wrapper", 0, 0, 0, 1, "/usr/libexec/sshd-keygen-wrapper"}),
        Value::array({"zoom.us", 1, 1, 0, 1, "us.zoom.xos"}),
    }));

    std::filesystem::remove(user);
    database(user, permissionsSchema,
             "INSERT INTO access(service, client, client_type, allowed, prompt_count) VALUES"
             "('kTCCServiceCamera', 'us.zoom.xos', 0, 1, 1), ('kTCCServiceMicrophone', 'us.zoom.xos', 0, 0, 1);");
    EXPECT_EQ(Privacy::grants(), Value::array({Value::array({"zoom.us", 1, 0, 0, 0, "us.zoom.xos"})}));
}

TEST_F(Privacy_, RevokeRunsTheResetOnlyForASafeClientAndRight) {
    ToolLog log;
    struct Case { const char* client; int64_t right; bool ok; };
    const Case cases[] = {
        {"us.zoom.xos", 4, false}, {"us.zoom.xos", -1, false}, {"/usr/bin/ssh", 0, false},
        {"a b", 1, false}, {"x;reboot", 1, false}, {"", 2, false}, {"us.zoom.xos", 3, true},
    };
    for (auto& c : cases) EXPECT_EQ(Privacy::revoke(c.client, c.right)["ok"], c.ok) << c.client << " " << c.right;
    EXPECT_EQ(log.lines(), std::vector<std::string>{"tccutil reset SystemPolicyAllFiles us.zoom.xos"});
    setenv("TCCUTIL_EXIT", "1", 1);
    EXPECT_EQ(Privacy::revoke("us.zoom.xos", 0)["ok"], false);
    Shell::redirect(tools({}));
    EXPECT_EQ(Privacy::revoke("us.zoom.xos", 0)["ok"], false);
}

namespace {

// A Flatpak application as the installation lays it out, with its menu entry and metadata.
void flatpakApp(const std::string& root, const std::string& id, const std::string& name, const std::string& context) {
    auto deploy = root + "/app/" + id + "/current/active";
    file(deploy + "/export/share/applications/" + id + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=x\n");
    file(deploy + "/metadata", "[Application]\nname=" + id + "\ncommand=x\n\n[Context]\n" + context);
}

}  // namespace

// Linux's grants: the portal's store (yes, or a location accuracy other than NONE) and the
// Flatpak permissions left after the system's and then the user's overrides; an application
// with nothing granted is not listed. Revoking goes through the store or a user override.
TEST(Privacy, LinuxGrantsComeFromThePortalStoreAndFlatpak) {
    auto system = scratch();
    setenv("FLATPAK_SYSTEM_DIR", system.c_str(), 1);
    flatpakApp(path(".local/share/flatpak"), "org.example.Paint", "Paint",
               "shared=network;ipc;\nsockets=x11;pulseaudio;\ndevices=dri;all;\nfilesystems=home;xdg-download:ro;\n");
    file(path(".local/share/flatpak/overrides/org.example.Paint"), "[Context]\nfilesystems=!home;host:ro;\n");
    flatpakApp(system, "org.example.Viewer", "Viewer", "shared=network;\nfilesystems=xdg-pictures;\n");
    file(system + "/overrides/org.example.Viewer", "[Context]\nshared=!network;\n");
    PrivateBus bus;
    ASSERT_TRUE(bus.serve("org.freedesktop.impl.portal.PermissionStore", "permission_store.py", R"({"tables": {
        "devices": {"camera": {"org.example.Paint": ["yes"], "org.example.Viewer": ["no"]}, "microphone": {"": ["yes"]}},
        "location": {"location": {"org.example.Paint": ["EXACT", "1700000000"], "org.example.Maps": ["NONE", "0"]}},
        "notifications": {"notification": {"org.example.Viewer": ["ask"]}}}})"));
    Shell::redirect(tools({"flatpak"}));
    ToolLog log;

    auto grants = Privacy::sandboxGrants();
    EXPECT_EQ(grants, Value::parse(R"({"apps": [
        {"id": "org.example.Paint", "n": "Paint", "rights": [
            {"k": "portal:camera", "n": "Камера"}, {"k": "portal:location", "n": "Местоположение"},
            {"k": "flatpak:devices", "n": "Все устройства: камера, USB"}, {"k": "flatpak:host", "n": "Все файлы компьютера"},
            {"k": "flatpak:network", "n": "Сеть"}, {"k": "flatpak:pulseaudio", "n": "Звук и микрофон"}]},
        {"id": "", "n": "Программы вне песочницы", "rights": [{"k": "portal:microphone", "n": "Микрофон"}]}],
        "portal": true, "flatpak": true})")) << grants.dump();

    EXPECT_EQ(Privacy::withdraw("org.example.Paint", "portal:camera"), Value::parse(R"({"ok": true, "why": ""})"));
    EXPECT_EQ(Privacy::withdraw("org.example.Paint", "flatpak:host"), Value::parse(R"({"ok": true, "why": ""})"));
    auto speakers = Privacy::withdraw("org.example.Paint", "portal:speakers");  // nothing stored: the store says so
    EXPECT_EQ(speakers["ok"], false);
    EXPECT_NE(speakers["why"].get<std::string>().find("No entry"), std::string::npos) << speakers.dump();
    for (auto [app, right] : {std::pair{"org.example.Paint", "portal:everything"}, std::pair{"../x", "flatpak:home"},
                              std::pair{"", "flatpak:home"}, std::pair{"a b", "portal:camera"}})
        EXPECT_EQ(Privacy::withdraw(app, right)["ok"], false) << app << " " << right;
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"flatpak override --user --nofilesystem=host -- org.example.Paint"}));
    auto calls = bus.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), R"(DeletePermission "devices" "camera" "org.example.Paint")"), 1)
        << testing::PrintToString(calls);
    EXPECT_EQ(Privacy::sandboxGrants()["apps"][0]["rights"][0]["k"], "portal:location");

    Shell::redirect("");
    unsetenv("FLATPAK_SYSTEM_DIR");
}

// Without the store on the session bus its part is said to be unknown, never "no grants".
TEST(Privacy, AStoreThatDoesNotAnswerIsSaidSo) {
    PrivateBus bus;
    Shell::redirect(tools({}));
    EXPECT_EQ(Privacy::sandboxGrants(), Value::parse(R"({"apps": [], "portal": false, "flatpak": false})"));
    Shell::redirect("");
}

// Firefox on Linux: each profile of profiles.ini, relative or not. History is a trace of its own
// database; cookies, form history and the session are files; logins, keys and bookmarks never are.
TEST_F(Privacy_, FirefoxProfilesGiveTheirTraces) {
    auto main = firefoxProfiles();
    auto traces = Privacy::build();
    EXPECT_EQ(keys(traces), (std::vector<std::string>{"horg.mozilla.firefox", "ql", "forms", "session", "cookies"}));
    auto history = find(traces, "horg.mozilla.firefox");
    EXPECT_EQ(history->name, "История Firefox");
    EXPECT_EQ(history->what, "4 адреса, которые вы открывали");
    EXPECT_TRUE(history->files.empty());
    EXPECT_EQ(history->inside, std::vector<std::string>{main + "/places.sqlite"});
    EXPECT_EQ(find(traces, "cookies")->files,
              (std::vector<std::string>{path("Work/ff-profile/cookies.sqlite"), main + "/cookies.sqlite"}));
    EXPECT_EQ(find(traces, "cookies")->apps, std::vector<std::string>{"org.mozilla.firefox"});
    EXPECT_EQ(find(traces, "forms")->files, std::vector<std::string>{main + "/formhistory.sqlite"});
    EXPECT_EQ(find(traces, "session")->files,
              (std::vector<std::string>{path("Work/ff-profile/sessionstore.jsonlz4"), main + "/sessionstore-backups"}));
    EXPECT_EQ(find(traces, "session")->on, 0);
    for (auto& t : traces)
        for (auto& f : t.files)
            for (auto kept : {"logins.json", "key4.db", "cert9.db", "places.sqlite", "favicons.sqlite"})
                EXPECT_FALSE(f.ends_with(kept)) << t.key << ": " << f;
}

// places.sqlite keeps the bookmarks too: its history is deleted inside it, never the file moved
// away; the file went to the Trash first, so undo brings the history back.
TEST_F(Privacy_, FirefoxHistoryIsClearedInsideAndUndoBringsItBack) {
    auto places = firefoxProfiles() + "/places.sqlite";
    auto rows = [&](const char* table) { return Privacy::count(places, std::string("select count(*) from ") + table); };
    Privacy::list();
    auto r = Privacy::wipe({"horg.mozilla.firefox"});
    EXPECT_EQ(r["done"], Value::array({"horg.mozilla.firefox"}));
    ASSERT_EQ(r["ops"].size(), 1u);
    EXPECT_EQ(rows("moz_historyvisits"), 0);
    EXPECT_EQ(rows("moz_inputhistory"), 0);
    EXPECT_EQ(rows("moz_bookmarks"), 3);
    EXPECT_EQ(Privacy::count(places, "select count(*) from moz_places where url in "
                                     "('https://example.org/kept', 'https://example.org/mark') and visit_count = 0"),
              2);
    EXPECT_EQ(rows("moz_places"), 2);

    EXPECT_EQ(Bin::undo(r["ops"][0]), (Value{{"n", 1}, {"failed", 0}}));
    EXPECT_EQ(rows("moz_historyvisits"), 5);
    EXPECT_EQ(rows("moz_places"), 5);
    EXPECT_EQ(rows("moz_bookmarks"), 3);
    EXPECT_EQ(Bin::size().count, 1) << "the cleared copy went to the Trash, nothing lost";
}

// Firefox is busy while any of its editions runs: firefox-esr as much as firefox.
TEST_F(Privacy_, FirefoxIsBusyWhileAnyOfItsEditionsRuns) {
    auto places = firefoxProfiles() + "/places.sqlite";
    auto exe = scratch() + "/firefox-esr";
    std::filesystem::copy_file("/bin/sleep", exe);
    pid_t pid = 0;
    std::string seconds = "300";
    char* argv[] = {exe.data(), seconds.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    Privacy::list();
    auto r = Privacy::wipe({"horg.mozilla.firefox", "cookies"});
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(r["done"], Value::array());
    EXPECT_EQ(r["busy"], Value::array({"Firefox"}));
    EXPECT_EQ(Privacy::count(places, "select count(*) from moz_historyvisits"), 5);
}

// Shells and interpreters keep what was typed in them, in files at the top of the home; Debian's
// Chromium keeps its profile in ~/.config/chromium. The histories go to the Trash through the
// journal and come back. (Chromium is not wiped here: the machine's page tests may run it.)
TEST_F(Privacy_, ShellHistoriesAndDebiansChromium) {
    for (auto name : {".bash_history", ".python_history", ".local/share/fish/fish_history", ".lesshst", ".psql_history"})
        file(path(name), "ls\n");
    file(path(".ssh/known_hosts"), "host");
    chromeProfile(path(".config/chromium/Default"), 2);
    auto traces = Privacy::build();
    EXPECT_EQ(keys(traces), (std::vector<std::string>{"horg.chromium.Chromium", "ql", "shell", "cookies"}));
    auto shell = find(traces, "shell");
    EXPECT_EQ(shell->what, "Что набрано в терминале и в консолях программ: bash, fish, Python, less, psql.");
    EXPECT_EQ(shell->files.size(), 5u);
    Privacy::list();
    auto r = Privacy::wipe({"shell"});
    EXPECT_EQ(r["done"], Value::array({"shell"}));
    EXPECT_FALSE(exists(path(".bash_history")));
    EXPECT_TRUE(exists(path(".ssh/known_hosts")));
    EXPECT_EQ(Bin::undo(r["ops"][0])["n"], 5);
    EXPECT_TRUE(exists(path(".local/share/fish/fish_history")));
}

// Chromium keeps form entries in Web Data beside saved cards: only the entries go, inside it.
TEST_F(Privacy_, ChromiumFormEntriesAreClearedInsideWebData) {
    auto data = path(".config/google-chrome/Default/Web Data");
    database(data, "chrome_Web_Data_chromium_version_120.sql",
             "INSERT INTO autofill(name, value, value_lower) VALUES ('email', 'me@example.org', 'me@example.org'), "
             "('q', 'cheap flights', 'cheap flights');\n"
             "INSERT INTO credit_cards(guid, name_on_card) VALUES ('c1', 'ANNA');\n");
    auto traces = Privacy::build();
    ASSERT_TRUE(find(traces, "forms"));
    EXPECT_EQ(find(traces, "forms")->inside, std::vector<std::string>{data});
    EXPECT_EQ(find(traces, "forms")->apps, std::vector<std::string>{"com.google.Chrome"});
    Privacy::list();
    auto r = Privacy::wipe({"forms"});
    EXPECT_EQ(r["done"], Value::array({"forms"}));
    EXPECT_EQ(Privacy::count(data, "select count(*) from autofill"), 0);
    EXPECT_EQ(Privacy::count(data, "select count(*) from credit_cards"), 1);
    Bin::undo(r["ops"][0]);
    EXPECT_EQ(Privacy::count(data, "select count(*) from autofill"), 2);
}

// A snap's homes are read as the home: the chromium snap keeps its profile in its common home,
// a snap of Firefox its profiles.ini in ~/snap/firefox/common/.mozilla/firefox.
TEST_F(Privacy_, BrowsersKeptInSnapsGiveTheirTraces) {
    chromeProfile(path("snap/chromium/common/chromium/Default"), 2);
    std::filesystem::create_directories(path("snap/chromium/3190"));
    auto firefox = path("snap/firefox/common/.mozilla/firefox");
    file(firefox + "/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n");
    database(firefox + "/p.default/places.sqlite", firefoxSchema, firefoxHistory);
    auto traces = Privacy::build();
    ASSERT_TRUE(find(traces, "horg.chromium.Chromium"));
    EXPECT_EQ(find(traces, "horg.chromium.Chromium")->files[0], path("snap/chromium/common/chromium/Default/History"));
    ASSERT_TRUE(find(traces, "horg.mozilla.firefox"));
    EXPECT_EQ(find(traces, "horg.mozilla.firefox")->inside, std::vector<std::string>{firefox + "/p.default/places.sqlite"});
    EXPECT_EQ(find(traces, "cookies")->files, std::vector<std::string>{path("snap/chromium/common/chromium/Default/Network/Cookies")});
}
