#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "apps/apps.h"
#include "apps/parts.h"
#include "core/paths.h"
#include "core/wording.h"
#include "fixtures/bundles.h"
#include "fixtures/home.h"
#include "removal/registry.h"

using namespace Fixture;

namespace {

// The application as the applications screen registers it.
std::string listed(const std::string& name, const std::string& id) {
    auto b = app(path("Applications/" + name + ".app"), id);
    allocated(b + "/Contents/MacOS/data", 3 << 20);
    return Registry::add(b, 3 << 20, Rule::app, path("Applications"));
}

// [path, label] of each row after the first.
std::vector<std::pair<std::string, std::string>> leftovers(const Value& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 1; i < rows.size(); i++) out.emplace_back(rows[i][0], rows[i][2]);
    return out;
}

void lay(const std::vector<std::string>& libraryItems) {
    for (auto& item : libraryItems) {
        if (item.ends_with("/")) folder(path("Library/" + item));
        else file(path("Library/" + item), "x");
    }
}

}  // namespace

TEST(Parts, EveryKindOfLeftoverInOrder) {
    auto b = std::string("com.example.notes");
    auto id = listed("Notes", b);
    lay({"Application Support/" + b + "/", "Caches/" + b + "/", "Containers/" + b + "/",
         "Saved Application State/" + b + ".savedState/", "HTTPStorages/" + b + "/",
         "HTTPStorages/" + b + ".binarycookies", "WebKit/" + b + "/", "Application Scripts/" + b + "/",
         "Logs/" + b + "/", "Cookies/" + b + ".binarycookies", "Preferences/" + b + ".plist",
         "Application Support/Notes/", "Caches/Notes/", "Logs/Notes/",
         "LaunchAgents/" + b + ".plist", "LaunchAgents/" + b + ".helper.plist",
         "LaunchAgents/" + b + "x.plist", "LaunchAgents/org.other.plist",
         "Group Containers/group." + b + "/", "Group Containers/ABCDE12345." + b + "/",
         "Group Containers/" + b + "/", "Group Containers/group." + b + ".extra/",
         "Caches/com.example.notesbook/", "Preferences/com.example.notes.helper.plist"});
    allocated(path("Library/Caches/" + b + "/big"), 2 << 20);
    allocated(path("Library/LaunchAgents/" + b + ".plist"), 1 << 20);

    auto rows = Apps::parts(id);
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0], Value::array({"~/Applications/Notes.app", (3 << 20) / 1e9, "сама программа", id, 1}));
    // Chosen beforehand is what comes back by itself; what the person made or set never is.
    for (size_t i = 1; i < rows.size(); i++) {
        static const std::set<std::string> own = {"кэш", "сетевой кэш", "логи", "состояние окон", "запуск при входе"};
        EXPECT_EQ(rows[i][4], own.contains(rows[i][2]) ? 1 : 0) << rows[i][0];
    }

    std::vector<std::pair<std::string, std::string>> fixed = {
        {"~/Library/Application Support/" + b, "данные и настройки"},
        {"~/Library/Caches/" + b, "кэш"},
        {"~/Library/Containers/" + b, "песочница"},
        {"~/Library/Saved Application State/" + b + ".savedState", "состояние окон"},
        {"~/Library/HTTPStorages/" + b, "сетевой кэш"},
        {"~/Library/HTTPStorages/" + b + ".binarycookies", "файлы cookie"},
        {"~/Library/WebKit/" + b, "данные веб-страниц"},
        {"~/Library/Application Scripts/" + b, "сценарии"},
        {"~/Library/Logs/" + b, "логи"},
        {"~/Library/Cookies/" + b + ".binarycookies", "файлы cookie"},
        {"~/Library/Preferences/" + b + ".plist", "файл настроек"},
        {"~/Library/Application Support/Notes", "данные и настройки"},
        {"~/Library/Caches/Notes", "кэш"},
        {"~/Library/Logs/Notes", "логи"},
    };
    auto found = leftovers(rows);
    ASSERT_EQ(found.size(), fixed.size() + 4);
    EXPECT_EQ(decltype(fixed)(found.begin(), found.begin() + fixed.size()), fixed);
    // Login agents, then group folders, each in the order the folder lists them.
    std::set<std::pair<std::string, std::string>> agents(found.begin() + 14, found.begin() + 16);
    std::set<std::pair<std::string, std::string>> groups(found.begin() + 16, found.end());
    EXPECT_EQ(agents, (std::set<std::pair<std::string, std::string>>{
                          {"~/Library/LaunchAgents/" + b + ".plist", "запуск при входе"},
                          {"~/Library/LaunchAgents/" + b + ".helper.plist", "запуск при входе"}}));
    EXPECT_EQ(groups, (std::set<std::pair<std::string, std::string>>{
                          {"~/Library/Group Containers/group." + b, "общие данные"},
                          {"~/Library/Group Containers/ABCDE12345." + b, "общие данные"}}));

    // Each leftover is registered under the folder it was found in; a login agent with no
    // size, though its row shows what the file takes.
    for (size_t i = 1; i < rows.size(); i++) {
        auto f = Registry::get(rows[i][3]);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->path, untilde(rows[i][0]));
        EXPECT_EQ(f->rule, Rule::leftover);
        EXPECT_EQ(f->under, f->path.substr(0, f->path.rfind('/')));
        bool agent = rows[i][2] == "запуск при входе";
        EXPECT_EQ(f->size, agent ? 0 : treeSize(f->path)) << f->path;
        EXPECT_DOUBLE_EQ(rows[i][1].get<double>(), GB(treeSize(f->path)));
    }
    EXPECT_GE(treeSize(path("Library/Caches/" + b)), 2 << 20);
    EXPECT_NE(rows[1][3], rows[2][3]);
}

TEST(Parts, IdentifierAndNameRules) {
    struct Case {
        const char* name;
        const char* id;
        std::vector<std::string> lay;
        std::vector<std::string> expected;  // leftover paths under ~/Library, in order
    };
    const Case cases[] = {
        // The system's own applications keep their preference file; the rest still applies.
        {"Maps", "com.apple.Maps", {"Preferences/com.apple.Maps.plist", "Caches/com.apple.Maps/", "Caches/Maps/"},
         {"Caches/com.apple.Maps", "Caches/Maps"}},
        // No identifier: only the name; no login agents or group folders are searched.
        {"Sketchy", "", {"Caches/Sketchy/", "Logs/Sketchy/", "LaunchAgents/.plist", "Group Containers/x./"},
         {"Caches/Sketchy", "Logs/Sketchy"}},
        // Three letters are too few to go by the name; four are enough, counted as a reader does.
        {"Abc", "com.example.abc", {"Caches/Abc/", "Caches/com.example.abc/"}, {"Caches/com.example.abc"}},
        {"Эхо", "com.example.echo", {"Caches/Эхо/"}, {}},
        {"Ёжик", "com.example.hedgehog", {"Caches/Ёжик/"}, {"Caches/Ёжик"}},
        {"Cafe\u0301", "com.example.cafe", {"Caches/Cafe\u0301/"}, {"Caches/Cafe\u0301"}},
        {"Ка\u0301т", "com.example.cat", {"Logs/Ка\u0301т/"}, {}},  // four scalars, three letters
        // An identifier that is the name is not listed twice.
        {"Notes", "Notes", {"Application Support/Notes/", "Caches/Notes/"},
         {"Application Support/Notes", "Caches/Notes"}},
        // A link counts even when its target is gone.
        {"Linky", "com.example.linky", {}, {"Caches/com.example.linky"}},
        // An identifier that climbs out of its folder names nothing.
        {"Climb", "../../Documents", {"Preferences/../../Documents.plist"}, {}},
        {"Dots", "..", {}, {}},
        {"Slash", "com.example/inner", {"Caches/com.example/inner/"}, {}},
    };
    link(path("nowhere"), path("Library/Caches/com.example.linky"));
    for (auto& c : cases) {
        auto id = listed(c.name, c.id);
        lay(c.lay);
        auto rows = Apps::parts(id);
        ASSERT_GE(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0][3], id);
        std::vector<std::string> found;
        for (auto& [p, label] : leftovers(rows)) found.push_back(p.substr(std::string("~/Library/").size()));
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

TEST(Parts, NothingForWhatIsNoApplication) {
    EXPECT_EQ(Apps::parts("f999999"), Value::array());
    EXPECT_EQ(Apps::parts(""), Value::array());
    folder(path("Applications/Hollow.app/Contents"));
    auto hollow = Registry::add(path("Applications/Hollow.app"), 0, Rule::app, path("Applications"));
    EXPECT_EQ(Apps::parts(hollow), Value::array());
}
