/*
 * Checks how optional add-ons are listed and switched: browser extensions, plug-in manager
 * records, plug-in files, system services, Mozilla add-ons and GNOME Shell extensions. A test lays
 * files into the fixture home or serves a private bus, reads the rows back through Extras, and
 * hands a row's id to Extras::set. The part of the id before the first slash (kit, file, job,
 * gnome) selects the kind, and the answer is {"ok": true} or {"ok": false}. For plug-in manager
 * records Extras::list has to run first, because set accepts what the last listing showed.
 * Commands run through Shell leave their lines in the file "calls", so tests can check what was
 * really executed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "platform/os.h"
#include "core/shell.h"
#include "fixtures/bus.h"
#include "fixtures/home.h"
#include "system/extras.h"
#include "system/mozilla.h"
#include "system/startup.h"

namespace fs = std::filesystem;

namespace {

const std::string samples = FIXTURES_DIR "/samples/chrome-extensions";
const std::string mozilla = FIXTURES_DIR "/samples/mozilla";

// A log that does not exist gives an empty string, so a test may delete the file to start counting
// afresh.
std::string calls() {
    std::ifstream in(Fixture::path("calls"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An extension as a browser keeps it: <profile>/Extensions/<32 letters>/<version>/.
std::string extension(const std::string& profile, const std::string& id, const std::string& version,
                      const std::string& sample = "", const std::string& manifest = "") {
    // With neither a sample nor a manifest the version folder stays empty. The folder is made
    // before the copy: a recursive copy into an existing folder puts the sample's contents
    // straight into it, so manifest.json lands where the browser would have it.
    auto folder = profile + "/Extensions/" + id + "/" + version;
    fs::create_directories(folder);
    if (!sample.empty()) fs::copy(samples + "/" + sample, folder, fs::copy_options::recursive);
    if (!manifest.empty()) Fixture::file(folder + "/manifest.json", manifest);
    return folder;
}

// The group of a listing with that title; an empty one when the listing has none.
Value group(const Value& groups, const std::string& title) {
    // Returned by value, so the result outlives a listing passed in as a temporary, as in
    // group(Extras::list(), ...).
    for (auto& g : groups)
        if (g["g"] == title) return g["items"];
    return Value::array();
}

// Keyed by name, so the order of rows stops mattering; two rows of one name would collapse into
// the later one.
std::map<std::string, Value> byName(const Value& rows) {
    std::map<std::string, Value> out;
    for (auto& row : rows) out[row["n"]] = row;
    return out;
}

std::string id(char letter) {
    return std::string(32, letter);
}

struct Extras_ : testing::Test {
    void SetUp() override {
        Shell::redirect(TOOLS_DIR "/startup");
        // Leftovers of another test would add rows here, and an old log would add lines to
        // calls().
        for (auto p : {"calls", "Library/Application Support/Google", "Library/QuickLook", "Library/PreferencePanes",
                       "Library/Internet Plug-Ins", ".config/chromium", ".mozilla", ".thunderbird"})
            fs::remove_all(Fixture::path(p));
    }
    // The redirect belongs to Shell and not to the test object, so it would outlast the test.
    void TearDown() override { Shell::redirect(""); }
};

}  // namespace

// Lays out many extension folders of which three may give a row. The others fail for one reason
// each: a theme, an id to be left out, an id one letter short, a manifest that is no object, no
// version folder, a name that cannot be resolved, a folder that is no profile.
TEST_F(Extras_, BrowserExtensionsFromRealManifests) {
    auto chrome = Fixture::path("Library/Application Support/Google/Chrome");
    // Version folders go by text order, so 1.9.0_0 comes after 1.10.0_0.
    auto chosen = extension(chrome + "/Default", id('a'), "1.9.0_0", "chromium_content_scripts_all_frames_mv2");
    extension(chrome + "/Default", id('a'), "1.10.0_0", "chromium_good_juKvIh_mv3");
    extension(chrome + "/Default", id('b'), "1.0_0", "theme_yellow_mellow");
    // The id has the right length and letters and the manifest comes from a sample, yet no row may
    // appear: the id itself is the reason.
    extension(chrome + "/Default", "ghbmnnjooekpmoecnnnilnnbdlolhkhi", "1.0_0", "chromium_good_juKvIh_mv3");
    extension(chrome + "/Default", std::string(31, 'c'), "1.0_0", "chromium_good_juKvIh_mv3");
    // Valid JSON, but an array: asking it for "name" would fail, so the kind of value has to be
    // checked first.
    extension(chrome + "/Default", id('d'), "1.0_0", "", "[\"not an object\"]");
    fs::create_directories(chrome + "/Default/Extensions/" + id('e'));  // no version at all
    // The name is a reference into the messages of the default locale. It asks for extName while
    // the file holds extname, so the lookup must ignore case; the entry "other" would show up if
    // the first message were taken.
    auto named = extension(chrome + "/Profile 3", id('f'), "1.2_0", "",
                           R"({"name": "__MSG_extName__", "default_locale": "en", "version": "1.2",
                               "host_permissions": ["https://*/*"]})");
    Fixture::file(named + "/_locales/en/messages.json", R"({"other": {"message": "No"}, "extname": {"message": "Example"}})");
    // The messages hold no "missing", so the extension is dropped instead of being shown under its
    // raw placeholder.
    auto unnamed = extension(chrome + "/Profile 3", id('g'), "2_0", "",
                             R"({"name": "__MSG_missing__", "default_locale": "en", "version": "2"})");
    Fixture::file(unnamed + "/_locales/en/messages.json", R"({"extname": {"message": "Example"}})");
    extension(chrome + "/Guest Profile", id('h'), "1_0", "chromium_good_juKvIh_mv3");
    // The same browser at its Linux place; a manifest whose scripts see one site only.
    extension(os::configHome() + "/chromium/Default", id('i'), "3_0", "",
              R"({"name": "One site", "version": "3", "content_scripts": [{"matches": ["https://example.com/*"]}]})");

    std::map<std::string, Value> rows;
    for (auto& row : Extras::browserRows()) rows[row["n"]] = row;
    ASSERT_EQ(rows.size(), 3u);
    // The whole row is compared, so an unexpected key such as "id" would fail it: "fixed" rows are
    // shown but cannot be switched here. The version is the manifest's 1.0, not the folder's
    // 1.9.0_0.
    EXPECT_EQ(rows["content_script_all_frames"],
              Value({{"n", "content_script_all_frames"}, {"d", "Chrome · версия 1.0. Отключается в самом браузере."},
                     {"w", "доступ ко всем сайтам"}, {"on", 1}, {"fixed", 1}, {"p", tilde(chosen)}}));
    // A profile other than Default is named in the description; the row above, from Default, goes
    // without.
    EXPECT_EQ(rows["Example"]["d"], "Chrome · Profile 3 · версия 1.2. Отключается в самом браузере.");
    EXPECT_EQ(rows["Example"]["w"], "доступ ко всем сайтам");
    EXPECT_EQ(rows["One site"]["d"], "Chromium · версия 3. Отключается в самом браузере.");
    EXPECT_EQ(rows["One site"]["w"], "");
}

TEST_F(Extras_, PlugInManagerRecords) {
    // The second argument opens each description, and the name of the containing application
    // follows after a dot where there is one. A record without a name of its own shows its
    // identifier instead, like org.example.badges.
    auto rows = Extras::kitRows("com.apple.FinderSync", "Значки и меню в Finder");
    EXPECT_EQ(rows, Value::parse(R"([
        {"id": "kit/com.example.sync.finder", "n": "Example Sync Finder", "d": "Значки и меню в Finder · Example Sync", "w": "", "on": 1},
        {"id": "kit/org.example.badges", "n": "org.example.badges", "d": "Значки и меню в Finder", "w": "", "on": 0},
        {"id": "kit/net.example.nameless", "n": "net.example.nameless", "d": "Значки и меню в Finder · Tools", "w": "", "on": 1}
    ])"));
    EXPECT_EQ(Extras::kitRows("com.apple.share-services", "x"), Value::array());

    // Only what the last listing showed can be switched; the tool's status is the answer.
    Extras::list();
    // The listing ran the tool as well; without this its lines would stand before the one expected
    // below.
    fs::remove(Fixture::path("calls"));
    EXPECT_EQ(Extras::set("kit/org.example.badges", true), Value({{"ok", true}}));
    EXPECT_EQ(calls(), "pluginkit -e use -i org.example.badges\n");
    // This identifier is not among the rows above, so it is refused; so are an empty identifier
    // and an id without a known prefix.
    EXPECT_EQ(Extras::set("kit/com.apple.FinderSync.DesktopServices", false), Value({{"ok", false}}));
    EXPECT_EQ(Extras::set("kit/", false), Value({{"ok", false}}));
    EXPECT_EQ(Extras::set("nothing", false), Value({{"ok", false}}));
}

TEST_F(Extras_, PlugInFilesGoToTheTrashAndBack) {
    auto pane = Fixture::path("Library/PreferencePanes/Example.prefPane");
    // A preference pane is a folder, so writing a file deep inside creates the whole bundle that
    // is moved later.
    Fixture::file(pane + "/Contents/Info.plist", "<plist/>");
    Fixture::file(Fixture::path("Library/PreferencePanes/.DS_Store"), "x");
    Fixture::file(Fixture::path("Library/PreferencePanes/.hidden.prefPane/x"), "x");
    Fixture::file(Fixture::path("Library/Internet Plug-Ins/Flash Player.plugin/x"), "x");
    Fixture::file(Fixture::path(".mozilla/plugins/libflashplayer.so"), "x");

    auto groups = Extras::list();
    // A reference into groups, which therefore has to stay alive and unchanged until the end of
    // the test.
    auto& plugins = groups.back();
    ASSERT_EQ(plugins["g"], "Плагины");
    std::vector<std::string> names;
    for (auto& row : plugins["items"]) names.push_back(row["n"]);
    // The plug-in manager's rows, then the folders in their order, hidden entries never.
    EXPECT_EQ(names, (std::vector<std::string>{"Example Sync Finder", "org.example.badges", "net.example.nameless",
                                               "Example", "Flash Player", "libflashplayer"}));
    // Index 3 is the first row after the three from the plug-in manager, here the preference pane.
    // Its id is read from the row below rather than built, since its form is up to Extras.
    auto row = plugins["items"][3];
    EXPECT_EQ(row["d"], "Панель в настройках системы. Выключение уносит её в корзину.");
    auto paneId = row["id"].get<std::string>();

    EXPECT_EQ(Extras::set(paneId, false), Value({{"ok", true}}));
    EXPECT_FALSE(fs::exists(pane));
    EXPECT_EQ(Extras::set(paneId, true), Value({{"ok", true}}));
    EXPECT_TRUE(fs::exists(pane + "/Contents/Info.plist"));
    // Switched on again already, or never switched off in this run: nothing to put back.
    EXPECT_EQ(Extras::set(paneId, true), Value({{"ok", false}}));
    EXPECT_EQ(Extras::set("file/f999999", true), Value({{"ok", false}}));
    EXPECT_EQ(Extras::set("file/f999999", false), Value({{"ok", false}}));
}

TEST_F(Extras_, SystemServicesSwitchThroughTheStartupTable) {
    // The record is in the table, so the refusal can come only from its label: the label ends up
    // in a shell command, where ";" would start a second command.
    Startup::keep({"system/bad;label", "job", "x", "bad;label", "/usr/sbin/x", "/Library/LaunchDaemons/x.plist", "system"});
    EXPECT_EQ(Extras::set("job/system/bad;label", true), Value({{"ok", false}}));
    Startup::keep({"system/com.example.daemon", "job", "x", "com.example.daemon", "/usr/sbin/x", "/x.plist", "system"});
    EXPECT_EQ(Extras::set("job/system/com.example.daemon", false), Value({{"ok", true}}));
    // "disable" keeps the daemon from being loaded again and "bootout" stops the running one. The
    // closing "exit 0" makes the command succeed even when bootout finds nothing loaded. The
    // search is for a part of the log, so text around the command does not matter.
    EXPECT_NE(calls().find("/bin/launchctl disable system/com.example.daemon; /bin/launchctl bootout system/com.example.daemon; exit 0"),
              std::string::npos);
    EXPECT_EQ(Extras::set("job/system/unknown", false), Value({{"ok", false}}));
}

// Firefox's and Thunderbird's add-ons as their databases record them: the person's extensions,
// never themes, dictionaries, language packs or the program's own; shown, switched in the program.
TEST_F(Extras_, MozillaAddOnsFromTheirDatabases) {
    auto firefox = Fixture::path(".mozilla/firefox");
    fs::create_directories(firefox + "/abcd1234.default-release");
    fs::copy_file(mozilla + "/firefox-profiles.ini", firefox + "/profiles.ini");
    fs::copy_file(mozilla + "/firefox-extensions.json", firefox + "/abcd1234.default-release/extensions.json");
    // This profile comes first in the list, so its broken database must give no rows and still not
    // stop the reading of the next profile.
    Fixture::file(firefox + "/x9y8z7w6.default/extensions.json", "{\"addons\": [");  // cut short
    auto thunderbird = Fixture::path(".thunderbird");
    fs::create_directories(thunderbird + "/q1w2e3r4.default-esr");
    fs::copy_file(mozilla + "/thunderbird-profiles.ini", thunderbird + "/profiles.ini");
    fs::copy_file(mozilla + "/thunderbird-extensions.json", thunderbird + "/q1w2e3r4.default-esr/extensions.json");

    auto profiles = Mozilla::profiles(firefox);
    ASSERT_EQ(profiles.size(), 3u);
    // A relative path is joined to the folder of profiles.ini; the absolute one of "work" is kept
    // as it stands.
    EXPECT_EQ(profiles[0].path, firefox + "/x9y8z7w6.default");
    EXPECT_EQ(profiles[2].name, "work");
    EXPECT_EQ(profiles[2].path, "/home/USER/work-profile");

    auto groups = Extras::list();
    auto browsers = byName(group(groups, "Расширения браузеров"));
    // The expected paths lie outside the fixture's copy of the profile: a row shows the path
    // recorded for the add-on, not one put together from where its database was found.
    auto profile = "/home/USER/.mozilla/firefox/abcd1234.default-release/extensions/";
    // The whole map is compared, so a theme or a language pack slipping through would fail it. A
    // disabled add-on has "on" 0 and a text that says where to enable it; one installed outside
    // the profile is marked as installed for all users.
    EXPECT_EQ(browsers, (std::map<std::string, Value>{
        {"uBlock Origin", {{"n", "uBlock Origin"}, {"d", "Firefox · default-release · версия 1.58.0. Отключается в самом браузере."},
                           {"w", "доступ ко всем сайтам"}, {"on", 1}, {"fixed", 1}, {"p", std::string(profile) + "uBlock0@raymondhill.net.xpi"}}},
        {"Bitwarden Password Manager",
         {{"n", "Bitwarden Password Manager"}, {"d", "Firefox · default-release · версия 2024.6.3. Включается в самом браузере."},
          {"w", "доступ ко всем сайтам"}, {"on", 0}, {"fixed", 1}, {"p", std::string(profile) + "{446900e4-71c2-419f-a6a7-df9c091e268b}.xpi"}}},
        {"Privacy Badger",
         {{"n", "Privacy Badger"}, {"d", "Firefox · default-release · версия 2023.12.1 · установлено для всех пользователей. Отключается в самом браузере."},
          {"w", ""}, {"on", 1}, {"fixed", 1},
          {"p", "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/jid1-MnnxcxisBPnSXQ@jetpack"}}}}));
    auto mail = group(groups, "Дополнения Thunderbird");
    ASSERT_EQ(mail.size(), 1u);
    EXPECT_EQ(mail[0]["d"], "Thunderbird · версия 5.16. Отключается в самой программе.");
    EXPECT_EQ(mail[0]["w"], "");
    EXPECT_FALSE(mail[0].contains("id")) << "nothing to switch here";
}

// GNOME Shell's extensions come from the running shell and are switched by it; without a shell
// there is no such group.
TEST_F(Extras_, GnomeShellExtensionsThroughTheShell) {
    Fixture::PrivateBus bus;
    // The bus runs but nobody owns the shell's name yet, so the group is missing and switching
    // fails without an exception.
    EXPECT_EQ(group(Extras::list(), "Расширения GNOME Shell"), Value::array());
    EXPECT_EQ(Extras::set("gnome/dash-to-dock@micxgx.gmail.com", false), Value({{"ok", false}}));
    // The three entries cover the fallbacks. "version-name" 57.1 wins over version 57; an empty
    // name gives way to the uuid; a missing version drops that part of the text. The kiosk entry
    // is on by its "enabled" although its state is 3, and "canChange" false makes it fixed, while
    // a missing "canChange" leaves the row switchable.
    ASSERT_TRUE(bus.serve("org.gnome.Shell", "gnome_shell.py", R"({"extensions": {
        "dash-to-dock@micxgx.gmail.com": {"uuid": "dash-to-dock@micxgx.gmail.com", "name": "Dash to Dock", "type": 2,
            "state": 1, "version": 89, "enabled": true, "canChange": true},
        "ubuntu-appindicators@ubuntu.com": {"uuid": "ubuntu-appindicators@ubuntu.com", "name": "AppIndicator Support",
            "type": 1, "state": 2, "version": 57, "version-name": "57.1"},
        "kiosk@example.org": {"uuid": "kiosk@example.org", "name": "", "type": 2, "state": 3, "enabled": true, "canChange": false}}})"));

    auto rows = byName(group(Extras::list(), "Расширения GNOME Shell"));
    EXPECT_EQ(rows, (std::map<std::string, Value>{
        {"Dash to Dock", {{"id", "gnome/dash-to-dock@micxgx.gmail.com"}, {"n", "Dash to Dock"},
                          {"d", "Расширение GNOME Shell · версия 89."}, {"w", ""}, {"on", 1}}},
        {"AppIndicator Support", {{"id", "gnome/ubuntu-appindicators@ubuntu.com"}, {"n", "AppIndicator Support"},
                                  {"d", "Расширение GNOME Shell · версия 57.1 · установлено для всех пользователей."}, {"w", ""}, {"on", 0}}},
        {"kiosk@example.org", {{"id", "gnome/kiosk@example.org"}, {"n", "kiosk@example.org"},
                               {"d", "Расширение GNOME Shell. Переключение запрещено настройками системы."}, {"w", ""}, {"on", 1}, {"fixed", 1}}}}));

    EXPECT_EQ(Extras::set("gnome/ubuntu-appindicators@ubuntu.com", true), Value({{"ok", true}}));
    // Listed anew, so the value comes from the shell after the change and not from a remembered
    // row.
    EXPECT_EQ(byName(group(Extras::list(), "Расширения GNOME Shell"))["AppIndicator Support"]["on"], 1);
    EXPECT_EQ(Extras::set("gnome/nobody@example.org", true), Value({{"ok", false}}));
    EXPECT_EQ(Extras::set("gnome/", true), Value({{"ok", false}}));
    // From here on this variable hides the function calls(). Exactly one matching call means that
    // the listings did not switch anything themselves.
    auto calls = bus.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), R"(EnableExtension "ubuntu-appindicators@ubuntu.com")"), 1)
        << testing::PrintToString(calls);
}
