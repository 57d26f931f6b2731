#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <filesystem>

#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "core/sqlite.h"
#include "fixtures/bundles.h"
#include "fixtures/bus.h"
#include "fixtures/databases.h"
#include "fixtures/home.h"
#include "fixtures/tools.h"
#include "platform/os.h"
#include "removal/bin.h"
#include "removal/journal.h"
#include "system/privacy.h"

using namespace Fixture;

// POSIX leaves it to the program to declare this; posix_spawn gets it so that the child has the
// same environment.
extern char** environ;

namespace {

const std::string chromeSchema = "chrome_History_chromium_history.70.sql";
const std::string safariSchema = "safari_History.db_plaso_macOS.sql";
const std::string downloadsSchema = "QuarantineEventsV2_plaso.sql";
const std::string permissionsSchema = "TCC.db_plaso_pre-BigSur_allowed-column.sql";
const std::string firefoxSchema = "firefox_places.sqlite_esr153.sql";
const std::string iconsSchema = "firefox_favicons.sqlite_esr153.sql";

// Two bookmarked pages (one of them visited twice), three pages only visited, a typed input.
// Each page's url_hash is its id + 1000, as favicons.sqlite below knows it.
const std::string firefoxHistory =
    "INSERT INTO moz_origins(id, prefix, host, frecency) VALUES(1, 'https://', 'example.org', 100);\n"
    "INSERT INTO moz_places(id, url, title, visit_count, last_visit_date, origin_id, url_hash, guid) VALUES"
    " (1, 'https://example.org/kept', 'kept', 2, 1700000000000000, 1, 1001, 'place0000001'),"
    " (2, 'https://example.org/a', 'a', 1, 1700000000000000, 1, 1002, 'place0000002'),"
    " (3, 'https://example.org/b', 'b', 1, 1700000000000000, 1, 1003, 'place0000003'),"
    " (4, 'https://example.org/c', 'c', 1, 1700000000000000, 1, 1004, 'place0000004'),"
    " (5, 'https://example.org/mark', 'mark', 0, NULL, 1, 1005, 'place0000005');\n"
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
    execute(main + "/places.sqlite", "PRAGMA journal_mode=WAL;");
    // The icons of a bookmarked and a visited page, and the site's own icon.
    database(main + "/favicons.sqlite", iconsSchema,
             "INSERT INTO moz_icons(id, icon_url, fixed_icon_url_hash, width, root) VALUES"
             " (1, 'https://example.org/kept.png', 11, 16, 0), (2, 'https://example.org/a.png', 12, 16, 0),"
             " (3, 'https://example.org/favicon.ico', 13, 16, 1);\n"
             "INSERT INTO moz_pages_w_icons(id, page_url, page_url_hash) VALUES (1, 'https://example.org/kept', 1001),"
             " (2, 'https://example.org/a', 1002);\n"
             "INSERT INTO moz_icons_to_pages(page_id, icon_id) VALUES (1, 1), (2, 2);\n");
    execute(main + "/favicons.sqlite", "PRAGMA journal_mode=WAL;");
    for (auto name : {"cookies.sqlite", "formhistory.sqlite", "sessionstore-backups/recovery.jsonlz4", "logins.json",
                      "key4.db", "cert9.db"})
        file(main + "/" + name, "x");
    file(path("Work/ff-profile/cookies.sqlite"), "x");
    file(path("Work/ff-profile/sessionstore.jsonlz4"), "x");
    return main;
}

// places.sqlite the size of a long-used profile, in WAL mode as Firefox keeps it: 50,000 pages
// of 500 sites, 300,000 visits, 200 bookmarks under one folder.
void longUsed(const std::string& places) {
    auto numbers = [](int n) { return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") "; };
    database(places, firefoxSchema,
             numbers(500) + "INSERT INTO moz_origins(id, prefix, host, frecency) SELECT i, 'https://', 'site' || i || "
             "'.example', 100 FROM n;\n" +
             numbers(50000) + "INSERT INTO moz_places(id, url, title, url_hash, guid, visit_count, last_visit_date, "
             "origin_id) SELECT i, 'https://site' || (1 + i % 500) || '.example/page/' || i, 'Page ' || i, 1000 + i, "
             "printf('p%011d', i), 6, 1700000000000000 + i, 1 + i % 500 FROM n;\n" +
             numbers(300000) + "INSERT INTO moz_historyvisits(place_id, visit_date, visit_type, from_visit) SELECT "
             "1 + i % 50000, 1700000000000000 + i * 1000, 1, 0 FROM n;\n"
             "INSERT INTO moz_bookmarks(id, type, fk, parent, position, title, guid) VALUES (1, 2, NULL, 0, 0, '', "
             "'root________');\n" +
             numbers(200) + "INSERT INTO moz_bookmarks(id, type, fk, parent, position, title, guid) SELECT i + 1, 1, "
             "i * 250, 1, i, 'Mark ' || i, printf('b%011d', i) FROM n;\n");
    execute(places, "PRAGMA journal_mode=WAL;");
}

std::string support(const std::string& rest) {
    return path("Library/Application Support/" + rest);
}

// Each address ends in its own number, so n rows are n different pages; n = 0 gives no SQL and
// leaves a readable but empty table.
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

// The identifiers E0, E1 and so on differ, so no row can clash with another.
std::string downloads(int n) {
    std::string sql;
    for (int i = 0; i < n; i++)
        sql += "INSERT INTO LSQuarantineEvent(LSQuarantineEventIdentifier, LSQuarantineTimeStamp, "
               "LSQuarantineAgentName, LSQuarantineDataURLString) VALUES('E" + std::to_string(i) +
               "', 700000000.0, 'Safari', 'https://example.org/file.zip');\n";
    return sql;
}

// The history is a real database because its rows are counted. The cookies are plain text: they
// are found and moved as a file, and their contents are not read.
void chromeProfile(const std::string& folder, int entries) {
    database(folder + "/History", chromeSchema, urls(entries));
    file(folder + "/History-journal");
    file(folder + "/Network/Cookies", "cookies");
}

// The pointer leads into the vector passed in. With a temporary, as in find(Privacy::build(),
// "clip"), it may only be tested for null within the same expression.
const Privacy::Trace* find(const std::vector<Privacy::Trace>& traces, const std::string& key) {
    for (auto& t : traces)
        if (t.key == key) return &t;
    return nullptr;
}

// Keeps the order of the traces, so a comparison checks the order as well as the presence.
std::vector<std::string> keys(const std::vector<Privacy::Trace>& traces) {
    std::vector<std::string> out;
    for (auto& t : traces) out.push_back(t.key);
    return out;
}

// Each test builds its own small world in a fresh home.
struct Privacy_ : ::testing::Test {
    void SetUp() override {
        // A browser profile left by another test would add a trace to the lists compared below.
        for (auto place : {"Library/Application Support/Google", "Library/Application Support/BraveSoftware",
                           "Library/Application Support/Vivaldi", "Library/Application Support/com.apple.sharedfilelist",
                           "Library/Application Support/com.apple.TCC", "Library/Safari", "Library/Preferences",
                           "Library/Cookies", "Library/Containers", ".config", ".cache",
                           ".local/share/recently-used.xbel", "Applications"})
            std::filesystem::remove_all(path(place));
        // These two are the tools a test can count on; tests that need others, or none, redirect
        // again with their own list.
        Shell::redirect(tools({"qlmanage", "tccutil"}));
    }
    // All three settings outlive the test object. The clipboard callback matters most: one test
    // gives a lambda that refers to its own local variable, which is gone by now.
    void TearDown() override {
        Shell::redirect("");
        Privacy::clipboard(nullptr);
        unsetenv("TCCUTIL_EXIT");
    }
};

// An application bundle whose program really runs until the test ends.
struct Running {
    pid_t pid = 0;
    // Copies sleep into the bundle under the bundle's own name, for example
    // Safari.app/Contents/MacOS/Safari, so the running process has a path inside the application.
    explicit Running(const std::string& bundle) {
        auto exe = bundle + "/Contents/MacOS/" + std::filesystem::path(bundle).stem().string();
        std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        // Held in a string because argv needs writable characters. 300 seconds outlast the test,
        // yet the process ends by itself if the destructor is not reached.
        std::string seconds = "300";
        char* argv[] = {exe.data(), seconds.data(), nullptr};
        posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
    }
    ~Running() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// A stand-in program running under a browser's executable name until the test ends.
struct Stand {
    pid_t pid = 0;
    explicit Stand(const std::string& name) {
        auto exe = scratch() + "/" + name;
        std::filesystem::copy_file("/bin/sleep", exe);
        std::string seconds = "300";
        char* argv[] = {exe.data(), seconds.data(), nullptr};
        posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
    }
    ~Stand() { stop(); }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

std::string integrity(const std::string& db) {
    sqlite3* h = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        out = "no answer";
        if (sqlite3_prepare_v2(h, "pragma integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return out;
}

}  // namespace

// Names with a space, "?", "#" and "%" would cut or change a URI built by hand.
TEST_F(Privacy_, CountsThroughAReadOnlyUriWhateverThePathHolds) {
    for (auto name : {"plain", "with space", "what?immutable=0", "hash#tag", "per%20cent", "ключ"}) {
        auto db = path(std::string("Library/") + name + "/History");
        database(db, chromeSchema, urls(4));
        EXPECT_EQ(Privacy::count(db, "select count(*) from urls"), 4) << name;
    }
    EXPECT_EQ(Sqlite::uri("/a b?c#d%e/й", "immutable=1"), "file:///a%20b%3Fc%23d%25e/%D0%B9?immutable=1");
}

TEST_F(Privacy_, CountGivesNothingForWhatIsNoCount) {
    auto db = path("History");
    database(db, chromeSchema, urls(2));
    file(path("notes.txt"), "not a database");
    // The answer is nullopt and not 0 in all four cases, so a caller can tell "cannot be counted"
    // from "empty".
    EXPECT_EQ(Privacy::count(path("missing"), "select count(*) from urls"), std::nullopt);
    EXPECT_EQ(Privacy::count(path("notes.txt"), "select count(*) from urls"), std::nullopt);
    EXPECT_EQ(Privacy::count(db, "select count(*) from nothing_here"), std::nullopt);
    // The query works but yields the text 'page', which SQLite would turn into 0 if it were simply
    // read as a number.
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
    EXPECT_EQ(h->files.size(), 22u);
    EXPECT_EQ(h->files[0], chrome + "/Default/History");
    EXPECT_EQ(h->files[21], chrome + "/Profile 2/Network Action Predictor-journal");
    EXPECT_EQ(h->apps, std::vector<std::string>{"com.google.Chrome"});
    auto c = find(traces, "cookies");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->files, (std::vector<std::string>{chrome + "/Default/Network/Cookies", chrome + "/Profile 2/Network/Cookies"}));
    EXPECT_EQ(c->apps, std::vector<std::string>{"com.google.Chrome"});
    EXPECT_EQ(c->on, 0);
    EXPECT_EQ(c->warn, "придётся войти заново");
}

// Chromium's own clearing of the history also empties the other stores of visited addresses: the
// page icons, the most visited pages, the visited-link table, the address bar's shortcuts and
// predictions. They go with the history; bookmarks, passwords and preferences stay.
TEST_F(Privacy_, ChromiumHistoryTakesTheOtherStoresOfVisitedAddresses) {
    auto profile = path(".config/google-chrome/Default");
    chromeProfile(profile, 3);
    const char* stores[] = {"Favicons", "Favicons-journal", "Top Sites", "Visited Links", "Shortcuts",
                            "Network Action Predictor"};
    for (auto name : stores) file(profile + "/" + name, "x");
    for (auto name : {"Bookmarks", "Login Data", "Preferences"}) file(profile + "/" + name, "kept");
    Privacy::list();
    auto r = Privacy::wipe({"hcom.google.Chrome"});
    EXPECT_EQ(r["done"], Value::array({"hcom.google.Chrome"}));
    for (auto name : stores) EXPECT_FALSE(exists(profile + "/" + name)) << name;
    EXPECT_FALSE(exists(profile + "/History"));
    for (auto name : {"Bookmarks", "Login Data", "Preferences"}) EXPECT_TRUE(exists(profile + "/" + name)) << name;
    EXPECT_EQ(Bin::undo(r["ops"][0])["n"], 8);
    EXPECT_TRUE(exists(profile + "/Shortcuts"));
}

// A browser whose history cannot be read gives no history, but its cookies still count.
TEST_F(Privacy_, UnreadableHistoryStillLeavesTheCookies) {
    auto brave = support("BraveSoftware/Brave-Browser/Default");
    // Not a database, so its count fails and the history trace is left out altogether instead of
    // showing zero.
    file(brave + "/History", "damaged");
    file(brave + "/Cookies", "cookies");
    auto traces = Privacy::build();
    EXPECT_FALSE(find(traces, "hcom.brave.Browser"));
    ASSERT_TRUE(find(traces, "cookies"));
    EXPECT_EQ(find(traces, "cookies")->apps, std::vector<std::string>{});
}

TEST_F(Privacy_, DescriptionsCountInRussian) {
    struct Case { int safari, downloads; const char* safariText; const char* downloadsText; };
    // The numbers pick the three Russian plural forms: 1 and 21 take the singular, 3 the form for
    // a few, 0 the form for many. The last row also shows a difference: an empty Safari history is
    // still a trace, an empty download list is not, which nullptr stands for.
    const Case cases[] = {
        {1, 21, "1 адрес", "21 запись о том, что и откуда скачано. Файлы остаются."},
        {3, 3, "3 адреса", "3 записи о том, что и откуда скачано. Файлы остаются."},
        {0, 0, "0 адресов", nullptr},
    };
    for (auto& c : cases) {
        // Both folders go before each case, so that its rows are not added to those of the case
        // before.
        std::filesystem::remove_all(path("Library/Safari"));
        std::filesystem::remove_all(path("Library/Preferences"));
        database(path("Library/Safari/History.db"), safariSchema, historyItems(c.safari));
        database(path("Library/Preferences/com.apple.LaunchServices.QuarantineEventsV2"), downloadsSchema,
                 downloads(c.downloads));
        auto traces = Privacy::build();
        ASSERT_TRUE(find(traces, "hsafari"));
        EXPECT_EQ(find(traces, "hsafari")->what, c.safariText);
        auto downs = find(traces, "downs");
        // A missing trace and an expected nullptr both become an empty text, so one comparison
        // covers presence and wording.
        EXPECT_EQ(downs ? downs->what : "", c.downloadsText ? c.downloadsText : "");
    }
}

TEST_F(Privacy_, TracesComeInTheirOrder) {
    // Vivaldi is created first but expected second: the order is a fixed one and does not follow
    // the file system.
    chromeProfile(support("Vivaldi/Default"), 1);
    chromeProfile(support("Google/Chrome/Default"), 1);
    database(path("Library/Safari/History.db"), safariSchema, historyItems(2));
    file(support("com.apple.sharedfilelist/com.apple.LSSharedFileList.ApplicationRecentDocuments/com.apple.preview.sfl2"));
    file(support("com.apple.sharedfilelist/com.apple.LSSharedFileList.RecentDocuments.sfl2"));
    // Favourites are no recent documents, so of the three lists here two are counted below.
    file(support("com.apple.sharedfilelist/com.apple.LSSharedFileList.FavoriteItems.sfl2"));
    database(path("Library/Preferences/com.apple.LaunchServices.QuarantineEventsV2"), downloadsSchema, downloads(1));
    file(path("Library/Cookies/Cookies.binarycookies"));
    file(path("Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies"));
    // An empty function is enough: that a callback is set is what makes the clipboard trace
    // appear.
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
    // Safari stands here twice, once for each of its two cookie files; a reader of this list must
    // be ready for duplicates.
    EXPECT_EQ(find(traces, "cookies")->apps,
              (std::vector<std::string>{"com.google.Chrome", "com.vivaldi.Vivaldi", "com.apple.Safari", "com.apple.Safari"}));
    EXPECT_EQ(find(traces, "clip")->on, 0);
}

// Without a window there is no clipboard to clear, so none is offered.
TEST_F(Privacy_, NoClipboardWithoutAWindow) {
    EXPECT_FALSE(find(Privacy::build(), "clip"));
    int cleared = 0;
    // The lambda changes a local variable, so it must not be called after this test.
    Privacy::clipboard([&] { cleared++; });
    // Wiping works on the last listing, which has to be made after the callback is set, or "clip"
    // would be unknown. The count of one at the end shows that listing by itself clears nothing.
    Privacy::list();
    EXPECT_EQ(Privacy::wipe({"clip"})["done"], Value::array({"clip"}));
    EXPECT_EQ(cleared, 1);
}

// Where the Mac's places are missing: a Linux Chromium profile, the desktop's recently-used list
// and the thumbnail cache. Files go to the Trash as one deed each, and come back with undo.
TEST_F(Privacy_, LinuxCounterpartsAreWipedThroughTheJournal) {
    // With no tools at all, qlmanage is missing too, so the preview cache becomes the desktop's
    // thumbnail folders and is moved as files.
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
    // The answer keeps the order of the request, not of the listing, and so do the operations:
    // ops[1] is the recently-used list, which the undo below relies on.
    EXPECT_EQ(r["done"], Value::array({"ql", "recent", "hcom.google.Chrome"}));
    EXPECT_EQ(r["busy"], Value::array());
    ASSERT_EQ(r["ops"].size(), 3u);
    EXPECT_FALSE(exists(path(".cache/thumbnails/normal")));
    EXPECT_FALSE(exists(path(".local/share/recently-used.xbel")));
    EXPECT_FALSE(exists(path(".config/google-chrome/Default/History")));
    // The cookies of the same profile were listed but not asked for, so they stay.
    EXPECT_TRUE(exists(path(".config/google-chrome/Default/Network/Cookies")));

    EXPECT_EQ(Bin::undo(r["ops"][1])["n"], 1);
    EXPECT_TRUE(exists(path(".local/share/recently-used.xbel")));
    // Files gone since the listing are no failure: the trace is cleared.
    EXPECT_EQ(Privacy::wipe({"hcom.google.Chrome"})["done"], Value::array({"hcom.google.Chrome"}));
}

TEST_F(Privacy_, WipeActsOnlyOnTracesOfTheLastListing) {
    Privacy::list();
    // Created after the listing, so although the trace now exists, wipe does not know it: the key
    // appears neither as done nor as busy, just like the made-up "nothing".
    database(path("Library/Preferences/com.apple.LaunchServices.QuarantineEventsV2"), downloadsSchema, downloads(4));
    EXPECT_EQ(Privacy::wipe({"downs", "nothing"}), (Value{{"done", Value::array()}, {"busy", Value::array()}, {"ops", Value::array()}}));
    Privacy::list();
    EXPECT_EQ(Privacy::wipe({"downs"})["done"], Value::array({"downs"}));
    auto db = path("Library/Preferences/com.apple.LaunchServices.QuarantineEventsV2");
    // Zero and not nullopt: the database is still there and readable, and its rows are gone.
    EXPECT_EQ(Privacy::count(db, "select count(*) from LSQuarantineEvent"), 0);
    EXPECT_FALSE(find(Privacy::build(), "downs"));
}

TEST_F(Privacy_, PreviewCacheThroughItsToolReportsItsFailure) {
    ToolLog log;
    Privacy::list();
    EXPECT_EQ(Privacy::wipe({"ql"})["done"], Value::array({"ql"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"qlmanage -r cache"});
    // Makes the tool exit with 1. The second wipe runs without a new listing, and the exit status
    // alone turns the same request from done into not done.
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
    // Started after the listing, so the check for a running program has to happen at the time of
    // the wipe.
    Running running(safari);
    auto r = Privacy::wipe({"cookies", "hsafari", "recent"});
    EXPECT_EQ(r["done"], Value::array({"recent"}));
    // Two of the requested traces belong to Safari, yet it is named once.
    EXPECT_EQ(r["busy"], Value::array({"Safari"}));
    EXPECT_TRUE(exists(path("Library/Cookies/Cookies.binarycookies")));
    EXPECT_TRUE(exists(path("Library/Safari/History.db")));
}

// A file the protection rules refuse fails the trace, but what did move can still be undone.
TEST_F(Privacy_, PartlyMovedTraceIsNotDoneButKeepsItsDeed) {
    auto profile = support("Google/Chrome/Default");
    chromeProfile(profile, 1);
    // The profile now has three files of the history trace: History, its journal and this one,
    // which is about to be protected.
    file(profile + "/Top Sites");
    Privacy::list();
    // Set after the listing, so the rule has to be applied when the files are moved and not just
    // when they are found.
    Prefs::set("skip", Value::array({profile + "/Top Sites"}));
    auto r = Privacy::wipe({"hcom.google.Chrome"});
    // Taken back before the checks: a failed ASSERT leaves the test at once and would keep the
    // setting for the tests after it.
    Prefs::remove("skip");
    EXPECT_EQ(r["done"], Value::array());
    ASSERT_EQ(r["ops"].size(), 1u);
    EXPECT_TRUE(exists(profile + "/Top Sites"));
    EXPECT_FALSE(exists(profile + "/History"));
    // Two files come back, History and its journal; Top Sites had stayed in place.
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
    // Renaming the column turns the older schema into the newer layout. The rows also hold cases
    // that must not show: a refused right (auth_value 0), a right outside the four columns (the
    // address book), a client that is not installed and an empty client.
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
    // A row is the name, then camera, microphone, screen recording and all files as 0 or 1, then
    // the client. The three rights of zoom.us are three records in the table and one row here. A
    // client given as a path is named after its file.
    EXPECT_EQ(Privacy::grants(), Value::array({
        Value::array({"Arc", 0, 0, 1, 0, "company.thebrowser.Browser"}),
        Value::array({"Bear", 0, 1, 0, 0, "net.shinyfrog.bear"}),
        Value::array({"sshd-keygen-wrapper", 0, 0, 0, 1, "/usr/libexec/sshd-keygen-wrapper"}),
        Value::array({"zoom.us", 1, 1, 0, 1, "us.zoom.xos"}),
    }));

    // The file has to go first, because the same table is now built with its old column name. A
    // record with allowed 0 gives no right, so the microphone stays 0.
    std::filesystem::remove(user);
    database(user, permissionsSchema,
             "INSERT INTO access(service, client, client_type, allowed, prompt_count) VALUES"
             "('kTCCServiceCamera', 'us.zoom.xos', 0, 1, 1), ('kTCCServiceMicrophone', 'us.zoom.xos', 0, 0, 1);");
    EXPECT_EQ(Privacy::grants(), Value::array({Value::array({"zoom.us", 1, 0, 0, 0, "us.zoom.xos"})}));
}

TEST_F(Privacy_, RevokeRunsTheResetOnlyForASafeClientAndRight) {
    ToolLog log;
    struct Case { const char* client; int64_t right; bool ok; };
    // The right is an index into the four columns of grants(), so 4 and -1 are out of range and 3
    // means all files. The refused clients hold a slash, a space or a semicolon, or are empty.
    const Case cases[] = {
        {"us.zoom.xos", 4, false}, {"us.zoom.xos", -1, false}, {"/usr/bin/ssh", 0, false},
        {"a b", 1, false}, {"x;reboot", 1, false}, {"", 2, false}, {"us.zoom.xos", 3, true},
    };
    for (auto& c : cases) EXPECT_EQ(Privacy::revoke(c.client, c.right)["ok"], c.ok) << c.client << " " << c.right;
    // A single line for seven cases: the refused ones were stopped before the tool was started.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"tccutil reset SystemPolicyAllFiles us.zoom.xos"});
    setenv("TCCUTIL_EXIT", "1", 1);
    EXPECT_EQ(Privacy::revoke("us.zoom.xos", 0)["ok"], false);
    // A missing tool has to give the same answer as one that fails.
    Shell::redirect(tools({}));
    EXPECT_EQ(Privacy::revoke("us.zoom.xos", 0)["ok"], false);
}

namespace {

// A Flatpak application as the installation lays it out, with its menu entry and metadata.
void flatpakApp(const std::string& root, const std::string& id, const std::string& name, const std::string& context) {
    // The name shown to the person comes from the menu entry, the permissions from the metadata.
    // The context text goes in as it is, so it has to consist of whole lines.
    auto deploy = root + "/app/" + id + "/current/active";
    file(deploy + "/export/share/applications/" + id + ".desktop", "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=x\n");
    file(deploy + "/metadata", "[Application]\nname=" + id + "\ncommand=x\n\n[Context]\n" + context);
}

}  // namespace

// Linux's grants: the portal's store (yes, or a location accuracy other than NONE) and the
// Flatpak permissions left after the system's and then the user's overrides; an application
// with nothing granted is not listed. Revoking goes through the store or a user override.
TEST(Privacy, LinuxGrantsComeFromThePortalStoreAndFlatpak) {
    // This test has no fixture class, so it must itself undo the redirect and the variable at its
    // end. The scratch folder serves as the system's installation, while the user's one lies in
    // the home.
    auto system = scratch();
    setenv("FLATPAK_SYSTEM_DIR", system.c_str(), 1);
    // Not every entry becomes a right: ipc, x11, dri and the read-only download folder are absent
    // from the expected list, while network, pulseaudio and "all" devices are in it.
    flatpakApp(path(".local/share/flatpak"), "org.example.Paint", "Paint",
               "shared=network;ipc;\nsockets=x11;pulseaudio;\ndevices=dri;all;\nfilesystems=home;xdg-download:ro;\n");
    // The override takes "home" away and adds "host:ro", so the result has flatpak:host and no
    // flatpak:home. Read-only access to everything still counts.
    file(path(".local/share/flatpak/overrides/org.example.Paint"), "[Context]\nfilesystems=!home;host:ro;\n");
    flatpakApp(system, "org.example.Viewer", "Viewer", "shared=network;\nfilesystems=xdg-pictures;\n");
    // With the network cancelled and the pictures folder not counted, Viewer has no Flatpak right
    // left; the portal has only "no" and "ask" for it, so it is missing from the list.
    file(system + "/overrides/org.example.Viewer", "[Context]\nshared=!network;\n");
    PrivateBus bus;
    // The microphone entry has an empty application id: it stands for programs outside the
    // sandbox, which get a row of their own. Maps has the accuracy NONE and gets no row.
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
    // Each pair breaks one rule: a right the portal part does not know, an id shaped like a path,
    // an empty id, an id with a space.
    for (auto [app, right] : {std::pair{"org.example.Paint", "portal:everything"}, std::pair{"../x", "flatpak:home"},
                              std::pair{"", "flatpak:home"}, std::pair{"a b", "portal:camera"}})
        EXPECT_EQ(Privacy::withdraw(app, right)["ok"], false) << app << " " << right;
    // One line, so the refused requests did not reach the tool. The grant was "host:ro" but is
    // withdrawn as plain "host", and "--" keeps what follows from being read as an option.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"flatpak override --user --nofilesystem=host -- org.example.Paint"}));
    auto calls = bus.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), R"(DeletePermission "devices" "camera" "org.example.Paint")"), 1)
        << testing::PrintToString(calls);
    // Asked anew, the store no longer has the camera, so the location moves up to the first place.
    EXPECT_EQ(Privacy::sandboxGrants()["apps"][0]["rights"][0]["k"], "portal:location");

    Shell::redirect("");
    unsetenv("FLATPAK_SYSTEM_DIR");
}

// Without the store on the session bus its part is said to be unknown, never "no grants".
TEST(Privacy, AStoreThatDoesNotAnswerIsSaidSo) {
    PrivateBus bus;
    Shell::redirect(tools({}));
    // The two flags tell an empty list from an unknown one: no store answers on this bus, and no
    // flatpak tool is found.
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
    EXPECT_EQ(history->inside, (std::vector<std::string>{main + "/places.sqlite", main + "/favicons.sqlite"}));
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
// away, and favicons.sqlite forgets the icons of the pages that went, as Firefox's own clearing
// does. Each file went to the Trash with its companions first, so undo brings everything back.
TEST_F(Privacy_, FirefoxHistoryIsClearedInsideWithItsIconsAndUndoBringsThemBack) {
    auto profile = firefoxProfiles();
    auto places = profile + "/places.sqlite", icons = profile + "/favicons.sqlite";
    auto rows = [&](const std::string& db, const char* table) {
        return Privacy::count(db, std::string("select count(*) from ") + table);
    };
    Privacy::list();
    auto r = Privacy::wipe({"horg.mozilla.firefox"});
    EXPECT_EQ(r["done"], Value::array({"horg.mozilla.firefox"}));
    ASSERT_EQ(r["ops"].size(), 2u);
    EXPECT_EQ(rows(places, "moz_historyvisits"), 0);
    EXPECT_EQ(rows(places, "moz_inputhistory"), 0);
    EXPECT_EQ(rows(places, "moz_bookmarks"), 3);
    EXPECT_EQ(Privacy::count(places, "select count(*) from moz_places where url in "
                                     "('https://example.org/kept', 'https://example.org/mark') and visit_count = 0"),
              2);
    EXPECT_EQ(rows(places, "moz_places"), 2);
    EXPECT_EQ(Privacy::count(icons, "select count(*) from moz_pages_w_icons where page_url = 'https://example.org/kept'"), 1);
    EXPECT_EQ(rows(icons, "moz_pages_w_icons"), 1);
    EXPECT_EQ(Privacy::count(icons, "select count(*) from moz_icons where icon_url = 'https://example.org/a.png'"), 0);
    EXPECT_EQ(rows(icons, "moz_icons"), 2) << "the kept page's icon and the site's own stay";
    for (auto& name : names(profile)) EXPECT_FALSE(name.find(".brinefold") != std::string::npos) << name;

    EXPECT_EQ(Bin::undo(r["ops"][1]), (Value{{"n", 1}, {"failed", 0}, {"why", ""}}));
    EXPECT_EQ(Bin::undo(r["ops"][0]), (Value{{"n", 1}, {"failed", 0}, {"why", ""}}));
    EXPECT_EQ(rows(places, "moz_historyvisits"), 5);
    EXPECT_EQ(rows(places, "moz_places"), 5);
    EXPECT_EQ(rows(places, "moz_bookmarks"), 3);
    EXPECT_EQ(rows(icons, "moz_pages_w_icons"), 2);
    EXPECT_EQ(rows(icons, "moz_icons"), 3);
}

// Undo is refused while the browser runs, as clearing is: the browser would overwrite what came
// back, or read a file changed under it. The history waits in the Trash; undo works once it closed.
TEST_F(Privacy_, FirefoxUndoWaitsUntilFirefoxIsClosed) {
    auto places = firefoxProfiles() + "/places.sqlite";
    Privacy::list();
    auto r = Privacy::wipe({"horg.mozilla.firefox"});
    ASSERT_FALSE(r["ops"].empty());
    Stand firefox("firefox-esr");
    auto refused = Bin::undo(r["ops"][0]);
    EXPECT_EQ(refused["n"], 0);
    EXPECT_EQ(refused["why"], "Закройте Firefox и верните ещё раз: пока браузер открыт, его базу менять нельзя. "
                              "Прежние данные лежат в корзине.");
    EXPECT_EQ(refused["left"], Journal::find(r["ops"][0])->moves.size());  // the page offers the undo again
    EXPECT_EQ(Privacy::count(places, "select count(*) from moz_historyvisits"), 0);
    firefox.stop();
    EXPECT_EQ(Bin::undo(r["ops"][0])["n"], 1);
    EXPECT_EQ(Privacy::count(places, "select count(*) from moz_historyvisits"), 5);
}

// The person kept browsing after the clearing: a new bookmark, new visits, a page numbered as a
// cleared one was. Undo adds the cleared history into the database as it is now and keeps all of
// that; the file as it was before the undo stays in the Trash.
TEST_F(Privacy_, FirefoxUndoAfterBrowsingKeepsWhatCameSince) {
    auto profile = firefoxProfiles();
    auto places = profile + "/places.sqlite", icons = profile + "/favicons.sqlite";
    Privacy::list();
    auto r = Privacy::wipe({"horg.mozilla.firefox"});
    ASSERT_FALSE(r["ops"].empty());
    execute(places,
            "PRAGMA journal_mode=WAL;"
            "INSERT INTO moz_places(id, url, title, visit_count, last_visit_date, origin_id, url_hash, guid) VALUES"
            " (2, 'https://news.example/', 'news', 1, 1800000000000000, NULL, 2002, 'place0000102'),"
            " (3, 'https://example.org/b', 'b', 1, 1800000000000000, 1, 1003, 'place0000103');"
            "INSERT INTO moz_historyvisits(place_id, visit_date, visit_type) VALUES (2, 1800000000000000, 1),"
            " (3, 1800000000000000, 1), (1, 1800000000000000, 1);"
            "INSERT INTO moz_bookmarks(id, type, fk, parent, position, title, guid) VALUES (4, 1, 2, 1, 2, 'News', 'bookmark0004');");
    execute(icons, "INSERT INTO moz_pages_w_icons(page_url, page_url_hash) VALUES ('https://news.example/', 2002);");

    for (size_t i = r["ops"].size(); i-- > 0;) EXPECT_EQ(Bin::undo(r["ops"][i])["n"], 1) << i;
    auto count = [&](const std::string& db, const std::string& sql) { return Privacy::count(db, sql); };
    EXPECT_EQ(integrity(places), "ok");
    EXPECT_EQ(count(places, "select count(*) from moz_bookmarks"), 4);
    EXPECT_EQ(count(places, "select count(*) from moz_bookmarks b join moz_places p on p.id = b.fk where "
                            "p.url = 'https://news.example/'"), 1);
    EXPECT_EQ(count(places, "select count(*) from moz_historyvisits"), 8) << "5 cleared, 3 since";
    EXPECT_EQ(count(places, "select count(*) from moz_places"), 6);
    EXPECT_EQ(count(places, "select visit_count from moz_places where url = 'https://example.org/kept'"), 3);
    EXPECT_EQ(count(places, "select visit_count from moz_places where url = 'https://example.org/b'"), 2);
    EXPECT_EQ(count(places, "select count(*) from moz_historyvisits v join moz_places p on p.id = v.place_id "
                            "where p.url = 'https://example.org/a'"), 1);
    EXPECT_EQ(count(places, "select count(*) from moz_inputhistory i join moz_places p on p.id = i.place_id "
                            "where p.url = 'https://example.org/a'"), 1);
    EXPECT_EQ(count(icons, "select count(*) from moz_pages_w_icons"), 3);
    EXPECT_EQ(count(icons, "select count(*) from moz_icons_to_pages r join moz_pages_w_icons p on p.id = r.page_id "
                           "join moz_icons i on i.id = r.icon_id where p.page_url = 'https://example.org/a' and "
                           "i.icon_url = 'https://example.org/a.png'"), 1);
}

// What cannot be completed safely (the database is damaged now) is left alone: the undo says so
// and the history stays in the Trash, its deed kept for another try.
TEST_F(Privacy_, FirefoxUndoRefusesWhatItCannotCompleteSafely) {
    auto places = firefoxProfiles() + "/places.sqlite";
    Privacy::list();
    auto r = Privacy::wipe({"horg.mozilla.firefox"});
    ASSERT_FALSE(r["ops"].empty());
    file(places, "damaged since");
    auto refused = Bin::undo(r["ops"][0]);
    EXPECT_EQ(refused["n"], 0);
    EXPECT_EQ(refused["why"], "История не вернулась: база Firefox изменилась с тех пор, и дополнить её безопасно "
                              "нельзя. Прежняя история лежит в корзине.");
    EXPECT_EQ(*contents(places, 100), "damaged since");
    auto deed = Journal::find(r["ops"][0]);
    ASSERT_TRUE(deed);
    EXPECT_EQ(refused["left"], deed->moves.size());
    EXPECT_EQ(Privacy::count(deed->moves[0].to, "select count(*) from moz_historyvisits"), 5);
}

// A kill at any moment of the clearing or of its undo (the machine losing power, the program
// ended) never loses the history, the bookmarks or the undo: whatever a kill left, the database
// passes its integrity check with every bookmark, and undoing what the journal still holds
// brings every visit back, each once.
TEST_F(Privacy_, FirefoxHistorySurvivesAKillAtAnyMoment) {
    auto profile = firefoxProfiles();
    auto places = profile + "/places.sqlite";
    std::filesystem::remove(places);
    longUsed(places);
    auto kept = scratch();
    for (auto name : {"places.sqlite", "favicons.sqlite"}) std::filesystem::copy_file(profile + "/" + name, kept + "/" + name);
    auto fresh = [&] {
        for (auto name : {"places.sqlite", "favicons.sqlite"}) {
            for (auto end : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(profile + "/" + name + end);
            std::filesystem::copy_file(kept + "/" + name, profile + "/" + name);
        }
        std::filesystem::remove(SUPPORT() + "/journal.json");
        std::filesystem::remove_all(std::filesystem::path(os::trashFolder()).parent_path());
    };
    auto count = [&](const char* sql) {
        sqlite3* db = nullptr;
        int64_t n = -1;
        sqlite3_open_v2(places.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    };
    Privacy::list();  // the traces every clearing below acts on, inherited by each child
    auto clearing = [] {
        pid_t pid = fork();
        if (pid == 0) _exit(Privacy::wipe({"horg.mozilla.firefox"})["done"].size() == 1 ? 0 : 1);
        return pid;
    };
    auto undoing = [] {
        pid_t pid = fork();
        if (pid != 0) return pid;
        for (int64_t op = 4; op >= 1; op--)
            if (Journal::find(op)) Bin::undo(op);
        _exit(0);
    };
    auto killed = [](pid_t pid, int64_t after) {
        usleep(useconds_t(after));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    };
    // One clearing to its end: it succeeds, and its length is the span the kills fall in.
    fresh();
    auto began = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(clearing(), &status, 0);
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(count("select count(*) from moz_historyvisits"), 0);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int64_t> moment(0, span + span / 10);
    for (int round = 0; round < 25; round++) {
        fresh();
        auto at = moment(random), back = moment(random);
        SCOPED_TRACE("clearing killed after " + std::to_string(at) + " µs, undo after " + std::to_string(back) +
                     " µs, of " + std::to_string(span));
        killed(clearing(), at);
        ASSERT_EQ(integrity(places), "ok");
        ASSERT_EQ(count("select count(*) from moz_bookmarks"), 201);
        killed(undoing(), back);
        ASSERT_EQ(integrity(places), "ok");
        ASSERT_EQ(count("select count(*) from moz_bookmarks"), 201);
        for (int64_t op = 4; op >= 1; op--)
            if (Journal::find(op)) ASSERT_EQ(Bin::undo(op)["why"], "") << "deed " << op;
        ASSERT_EQ(integrity(places), "ok");
        ASSERT_EQ(count("select count(*) from moz_historyvisits"), 300000);
        ASSERT_EQ(count("select count(*) from moz_bookmarks"), 201);
        ASSERT_EQ(integrity(profile + "/favicons.sqlite"), "ok");
    }
}

// The protection rules hold inside a file as well: a profile in the skip list keeps its history.
TEST_F(Privacy_, FirefoxHistoryInASkippedFolderStays) {
    auto profile = firefoxProfiles();
    Prefs::set("skip", Value::array({profile}));
    Privacy::list();
    auto r = Privacy::wipe({"horg.mozilla.firefox"});
    EXPECT_EQ(r["done"], Value::array());
    EXPECT_EQ(r["ops"], Value::array());
    EXPECT_EQ(Privacy::count(profile + "/places.sqlite", "select count(*) from moz_historyvisits"), 5);
}

// Firefox is busy while any of its editions runs: firefox-esr as much as firefox.
TEST_F(Privacy_, FirefoxIsBusyWhileAnyOfItsEditionsRuns) {
    auto places = firefoxProfiles() + "/places.sqlite";
    // The program lies outside any application bundle, so its own file name has to be enough to
    // recognise it.
    auto exe = scratch() + "/firefox-esr";
    std::filesystem::copy_file("/bin/sleep", exe);
    pid_t pid = 0;
    std::string seconds = "300";
    char* argv[] = {exe.data(), seconds.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    Privacy::list();
    auto r = Privacy::wipe({"horg.mozilla.firefox", "cookies"});
    // Ended and reaped before the checks, so a failed one cannot leave a running "firefox-esr"
    // behind for other tests.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(r["done"], Value::array());
    EXPECT_EQ(r["busy"], Value::array({"Firefox"}));
    // All five visits are still there: a busy program's database is not touched, not even in part.
    EXPECT_EQ(Privacy::count(places, "select count(*) from moz_historyvisits"), 5);
}

// Shells and interpreters keep what was typed in them, in files at the top of the home; Debian's
// Chromium keeps its profile in ~/.config/chromium. The histories go to the Trash through the
// journal and come back. (Chromium is not wiped here: the machine's page tests may run it.)
TEST_F(Privacy_, ShellHistoriesAndDebiansChromium) {
    for (auto name : {".bash_history", ".python_history", ".local/share/fish/fish_history", ".lesshst", ".psql_history"})
        file(path(name), "ls\n");
    // It belongs to a command-line program but is no record of what was typed, so it must survive
    // the wipe.
    file(path(".ssh/known_hosts"), "host");
    chromeProfile(path(".config/chromium/Default"), 2);
    auto traces = Privacy::build();
    EXPECT_EQ(keys(traces), (std::vector<std::string>{"horg.chromium.Chromium", "ql", "shell", "cookies"}));
    auto shell = find(traces, "shell");
    // The programs are named in a fixed order: fish stands before Python although its file was
    // created later.
    EXPECT_EQ(shell->what, "Что набрано в терминале и в консолях программ: bash, fish, Python, less, psql.");
    EXPECT_EQ(shell->files.size(), 5u);
    Privacy::list();
    auto r = Privacy::wipe({"shell"});
    EXPECT_EQ(r["done"], Value::array({"shell"}));
    EXPECT_FALSE(exists(path(".bash_history")));
    EXPECT_TRUE(exists(path(".ssh/known_hosts")));
    // One operation covers the five files, so a single undo brings all of them back.
    EXPECT_EQ(Bin::undo(r["ops"][0])["n"], 5);
    EXPECT_TRUE(exists(path(".local/share/fish/fish_history")));
}

// Chromium keeps form entries in Web Data beside saved cards: only the entries go, inside it.
TEST_F(Privacy_, ChromiumFormEntriesAreClearedInsideWebData) {
    auto data = path(".config/google-chrome/Default/Web Data");
    // Two form entries and one saved card share this file, so moving it away would lose the card
    // as well.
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
    // The entries are gone and the card is still there; after the undo both entries are back.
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
