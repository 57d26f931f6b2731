#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "platform/os.h"
#include "core/shell.h"
#include "fixtures/home.h"
#include "system/extras.h"
#include "system/startup.h"

namespace fs = std::filesystem;

namespace {

const std::string samples = FIXTURES_DIR "/samples/chrome-extensions";

std::string calls() {
    std::ifstream in(Fixture::path("calls"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An extension as a browser keeps it: <profile>/Extensions/<32 letters>/<version>/.
std::string extension(const std::string& profile, const std::string& id, const std::string& version,
                      const std::string& sample = "", const std::string& manifest = "") {
    auto folder = profile + "/Extensions/" + id + "/" + version;
    fs::create_directories(folder);
    if (!sample.empty()) fs::copy(samples + "/" + sample, folder, fs::copy_options::recursive);
    if (!manifest.empty()) Fixture::file(folder + "/manifest.json", manifest);
    return folder;
}

std::string id(char letter) {
    return std::string(32, letter);
}

struct Extras_ : testing::Test {
    void SetUp() override {
        Shell::redirect(TOOLS_DIR "/startup");
        for (auto p : {"calls", "Library/Application Support/Google", "Library/QuickLook", "Library/PreferencePanes",
                       "Library/Internet Plug-Ins", ".config/chromium"})
            fs::remove_all(Fixture::path(p));
    }
    void TearDown() override { Shell::redirect(""); }
};

}  // namespace

TEST_F(Extras_, BrowserExtensionsFromRealManifests) {
    auto chrome = Fixture::path("Library/Application Support/Google/Chrome");
    // Version folders go by text order, so 1.9.0_0 comes after 1.10.0_0.
    auto chosen = extension(chrome + "/Default", id('a'), "1.9.0_0", "chromium_content_scripts_all_frames_mv2");
    extension(chrome + "/Default", id('a'), "1.10.0_0", "chromium_good_juKvIh_mv3");
    extension(chrome + "/Default", id('b'), "1.0_0", "theme_yellow_mellow");
    extension(chrome + "/Default", "ghbmnnjooekpmoecnnnilnnbdlolhkhi", "1.0_0", "chromium_good_juKvIh_mv3");
    extension(chrome + "/Default", std::string(31, 'c'), "1.0_0", "chromium_good_juKvIh_mv3");
    extension(chrome + "/Default", id('d'), "1.0_0", "", "[\"not an object\"]");
    fs::create_directories(chrome + "/Default/Extensions/" + id('e'));  // no version at all
    auto named = extension(chrome + "/Profile 3", id('f'), "1.2_0", "",
                           R"({"name": "__MSG_extName__", "default_locale": "en", "version": "1.2",
                               "host_permissions": ["https://*/*"]})");
    Fixture::file(named + "/_locales/en/messages.json", R"({"other": {"message": "No"}, "extname": {"message": "Example"}})");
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
    EXPECT_EQ(rows["content_script_all_frames"],
              Value({{"n", "content_script_all_frames"}, {"d", "Chrome · версия 1.0. Отключается в самом браузере."},
                     {"w", "доступ ко всем сайтам"}, {"on", 1}, {"fixed", 1}, {"p", tilde(chosen)}}));
    EXPECT_EQ(rows["Example"]["d"], "Chrome · Profile 3 · версия 1.2. Отключается в самом браузере.");
    EXPECT_EQ(rows["Example"]["w"], "доступ ко всем сайтам");
    EXPECT_EQ(rows["One site"]["d"], "Chromium · версия 3. Отключается в самом браузере.");
    EXPECT_EQ(rows["One site"]["w"], "");
}

TEST_F(Extras_, PlugInManagerRecords) {
    auto rows = Extras::kitRows("com.apple.FinderSync", "Значки и меню в Finder");
    EXPECT_EQ(rows, Value::parse(R"([
        {"id": "kit/com.example.sync.finder", "n": "Example Sync Finder", "d": "Значки и меню в Finder · Example Sync", "w": "", "on": 1},
        {"id": "kit/org.example.badges", "n": "org.example.badges", "d": "Значки и меню в Finder", "w": "", "on": 0},
        {"id": "kit/net.example.nameless", "n": "net.example.nameless", "d": "Значки и меню в Finder · Tools", "w": "", "on": 1}
    ])"));
    EXPECT_EQ(Extras::kitRows("com.apple.share-services", "x"), Value::array());

    // Only what the last listing showed can be switched; the tool's status is the answer.
    Extras::list();
    fs::remove(Fixture::path("calls"));
    EXPECT_EQ(Extras::set("kit/org.example.badges", true), Value({{"ok", true}}));
    EXPECT_EQ(calls(), "pluginkit -e use -i org.example.badges\n");
    EXPECT_EQ(Extras::set("kit/com.apple.FinderSync.DesktopServices", false), Value({{"ok", false}}));
    EXPECT_EQ(Extras::set("kit/", false), Value({{"ok", false}}));
    EXPECT_EQ(Extras::set("nothing", false), Value({{"ok", false}}));
}

TEST_F(Extras_, PlugInFilesGoToTheTrashAndBack) {
    auto pane = Fixture::path("Library/PreferencePanes/Example.prefPane");
    Fixture::file(pane + "/Contents/Info.plist", "<plist/>");
    Fixture::file(Fixture::path("Library/PreferencePanes/.DS_Store"), "x");
    Fixture::file(Fixture::path("Library/PreferencePanes/.hidden.prefPane/x"), "x");
    Fixture::file(Fixture::path("Library/Internet Plug-Ins/Flash Player.plugin/x"), "x");

    auto groups = Extras::list();
    auto& plugins = groups.back();
    ASSERT_EQ(plugins["g"], "Плагины");
    std::vector<std::string> names;
    for (auto& row : plugins["items"]) names.push_back(row["n"]);
    // The plug-in manager's rows, then the folders in their order, hidden entries never.
    EXPECT_EQ(names, (std::vector<std::string>{"Example Sync Finder", "org.example.badges", "net.example.nameless",
                                               "Example", "Flash Player"}));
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
    Startup::keep({"system/bad;label", "job", "x", "bad;label", "/usr/sbin/x", "/Library/LaunchDaemons/x.plist", "system"});
    EXPECT_EQ(Extras::set("job/system/bad;label", true), Value({{"ok", false}}));
    Startup::keep({"system/com.example.daemon", "job", "x", "com.example.daemon", "/usr/sbin/x", "/x.plist", "system"});
    EXPECT_EQ(Extras::set("job/system/com.example.daemon", false), Value({{"ok", true}}));
    EXPECT_NE(calls().find("/bin/launchctl disable system/com.example.daemon; /bin/launchctl bootout system/com.example.daemon; exit 0"),
              std::string::npos);
    EXPECT_EQ(Extras::set("job/system/unknown", false), Value({{"ok", false}}));
}
