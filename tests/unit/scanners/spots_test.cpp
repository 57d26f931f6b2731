/*
 * Checks the spot scanners by building a home with files of known disk size, running a scan and
 * comparing the rows it returns. The helpers at the top make folders, backup lists and manifests;
 * the tests then scan through devList, chatList or devices. The ids in the rows lead through the
 * registry to paths and rules, which the guard must accept, and the last test passes such ids on
 * to the Trash and back. Files must be complete before the scan, because sizes, dates and
 * thresholds are read from the disk.
 */
#include "scanners/spots.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "core/wording.h"
#include "fixtures/home.h"
#include "removal/bin.h"
#include "removal/guard.h"
#include "removal/registry.h"

namespace fs = std::filesystem;

namespace {

using Fixture::atMost;
using Fixture::block;

// A folder of exactly `bytes` (its own blocks included), made of one file.
void folderOf(const std::string& path, int64_t bytes) {
    // The folder is made first so that its own blocks can be measured and taken off the file's
    // share. If the folder takes 4096 bytes and 40960 are asked for, the file gets 36864. The
    // total therefore has to be whole blocks and no smaller than the empty folder.
    Fixture::folder(path);
    Fixture::allocated(path + "/data", bytes - treeSize(path));
    // A file system that rounds differently would shift every threshold check, so the size is
    // confirmed here. A failure leaves this helper only; the calling test runs on.
    ASSERT_EQ(treeSize(path), bytes) << path;
}

// Sorting lets callers compare against a fixed list whatever order the scan gave the ids. The
// result of the lookup is used directly, so each id must still be known to the registry.
std::vector<std::string> paths(const Value& ids) {
    std::vector<std::string> out;
    for (auto& id : ids) out.push_back(Registry::get(id)->path);
    std::ranges::sort(out);
    return out;
}

// What the page would send back must pass the protection rules, as the kind it was found as.
void removable(const Value& ids, Rule rule) {
    for (auto& id : ids) {
        auto found = Registry::get(id);
        // Guards the dereferences below. The loop checks what it is given, so an empty list passes
        // and callers have to check the rows themselves.
        ASSERT_TRUE(found) << id;
        EXPECT_EQ(found->rule, rule) << found->path;
        EXPECT_EQ(Guard::refuse(*found), std::nullopt) << found->path;
    }
}

// The pointer looks into the caller's list and is good only while that list lives. Null means that
// no row has the name.
const Value* row(const Value& rows, const std::string& name) {
    for (auto& r : rows)
        if (r["n"] == name) return &r;
    return nullptr;
}

// Only the identifier varies between cases; the other fields are fillers.
os::RunningApp runningApp(const std::string& id) {
    return {id, std::nullopt, "app", 0, {1}};
}

// An information list as the sync service writes it: only the keys given, in XML or binary.
struct Info {
    std::string device, display, product, date;  // "" leaves the key out; date in ISO 8601
    bool binary = false;
    // The element name written around the date. Setting it to "string" gives a backup whose date
    // key is present but holds text instead of a date.
    const char* dateKind = "date";
};

void write(const std::string& path, const std::string& bytes) {
    Fixture::folder(fs::path(path).parent_path());
    // Binary mode keeps property list bytes unchanged. The stream is a temporary, so the file is
    // flushed and closed before the function returns and a scan can read it at once.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Builds the list as XML text first. The binary form is made from that same text by libplist, so
// both forms carry the same keys and values.
void infoList(const std::string& folder, const Info& info) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>Build Version</key><string>21E236</string>
<key>GUID</key><string>5A2B7C0E9F8D4E6A</string>
)";
    // An empty value writes nothing, which is how a test leaves a key out. Values go in unescaped,
    // so they must not contain characters such as & or <.
    auto entry = [&](const char* key, const std::string& value, const char* kind) {
        if (!value.empty()) xml += "<key>" + std::string(key) + "</key><" + kind + ">" + value + "</" + kind + ">\n";
    };
    entry("Device Name", info.device, "string");
    entry("Display Name", info.display, "string");
    entry("Product Type", info.product, "string");
    entry("Last Backup Date", info.date, info.dateKind);
    entry("Product Version", "17.4", "string");
    xml += "<key>iTunes Files</key><dict><key>IC-Info.sidv</key><data>AAEC</data></dict>\n</dict></plist>\n";
    if (!info.binary) return write(folder + "/Info.plist", xml);
    plist_t root = nullptr;
    plist_from_xml(xml.data(), uint32_t(xml.size()), &root);
    // Stops before the conversion if the text did not parse, since there would be no tree to
    // convert.
    ASSERT_NE(root, nullptr);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is passed explicitly because a binary list contains zero bytes, at which a plain
    // C string would end. The string holds its own copy, so the buffer can be freed afterwards.
    write(folder + "/Info.plist", std::string(bytes, length));
    free(bytes);
    plist_free(root);
}

std::string backupRoot() {
    return Fixture::path("Library/Application Support/MobileSync/Backup");
}

// A Manifest.plist laid out as a sample outline of a real backup gives it: indented key lines,
// values stripped. Every leaf gets a text value, which the scan must never take for the name.
std::string manifest(const std::string& outline) {
    // Works in two passes: the first collects each key with its depth, the second writes them out.
    // Whether a key holds a dictionary shows only in the depth of the key after it, so the whole
    // list is needed before writing.
    std::istringstream lines(outline);
    std::string line, xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)";
    // One entry for each dictionary still open, holding the smallest depth its keys can have. The
    // values grow from bottom to top, so closing can stop at the first smaller one.
    std::vector<size_t> open;
    auto close = [&](size_t depth) {
        for (; !open.empty() && open.back() >= depth; open.pop_back()) xml += "</dict>";
    };
    std::vector<std::pair<size_t, std::string>> keys;
    while (std::getline(lines, line)) {
        if (line.find("<key>") == std::string::npos) continue;
        // Depth is the number of leading tabs, so an outline indented with spaces would come out
        // flat.
        auto depth = line.find_first_not_of('\t');
        auto key = line.substr(line.find("<key>") + 5);
        keys.emplace_back(depth, key.substr(0, key.find("</key>")));
    }
    xml += "<dict>";
    open.push_back(0);
    for (size_t i = 0; i < keys.size(); i++) {
        auto [depth, key] = keys[i];
        // Closes the dictionaries that lie deeper than this key. For A at depth 1, B at 2 and C at
        // 1, A opens a dictionary and pushes 2, B closes nothing, and C calls close(2), which pops
        // that 2 and ends A's dictionary. The root entry 0 stays, as depth + 1 is at least 1.
        close(depth + 1);
        xml += "<key>" + key + "</key>";
        // A key is a parent when the next one is deeper. The last key has no successor and is
        // always a leaf.
        bool parent = i + 1 < keys.size() && keys[i + 1].first > depth;
        if (parent) {
            xml += "<dict>";
            open.push_back(depth + 1);
        } else {
            xml += "<string>Чужое имя</string>";
        }
    }
    // Depth 0 pops everything left, the root dictionary included.
    close(0);
    return xml + "</plist>";
}

std::string sample(const std::string& name) {
    // A file that cannot be opened gives an empty string rather than an error. The caller notices
    // because it asserts that the text contains a DeviceName key.
    std::ifstream in(std::string(FIXTURES_DIR) + "/samples/ios-backup/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

TEST(Spots, CataloguesAsShipped) {
    // The counts are fatal checks because fixed positions are read below, up to index 15.
    ASSERT_EQ(Spots::dev().size(), 19u);
    ASSERT_EQ(Spots::chats().size(), 10u);
    EXPECT_EQ(Spots::dev()[0].name, "Xcode DerivedData");
    EXPECT_EQ(Spots::dev()[15].paths, std::vector<std::string>{"Library/Caches/JetBrains"});
    std::vector<std::string> inside;
    // Entries marked inside are offered by their contents: DerivedData gives one id for each
    // project, and the folder itself stays after a removal.
    for (auto& d : Spots::dev())
        if (d.inside) inside.push_back(d.name);
    EXPECT_EQ(inside, (std::vector<std::string>{"Xcode DerivedData", "Поддержка устройств iOS", "Кэши симуляторов",
                                                "Homebrew", "JetBrains"}));
    for (auto& c : Spots::chats()) {
        // Seven characters are a hash sign and six hexadecimal digits, as in Telegram's #3b82f6.
        EXPECT_EQ(c.tint.size(), 7u) << c.name;
        // The cache part has to be the last one of each messenger.
        EXPECT_TRUE(c.parts.back().first == "кэш") << c.name;
    }
    EXPECT_EQ(Spots::chats()[1].note, "Только кэш. Переписка и медиа не трогаются.");
}

TEST(Spots, SpreadExpandsOneStarAtTheStartOfNames) {
    auto group = Fixture::path("Library/Group Containers/g/appstore");
    // accounts.db begins with "account" but not with "account-", so it shows that the text before
    // the star is matched in full.
    for (auto name : {"account-1", "account-22", "accounts.db", "other"}) Fixture::folder(group + "/" + name);
    auto spread = [](const std::string& p) {
        auto out = Spots::spread(p);
        std::ranges::sort(out);
        return out;
    };
    const auto h = Fixture::home();
    // Nothing below the account folders was created, so the rest of the pattern is appended
    // without checking that it exists.
    EXPECT_EQ(spread("Library/Group Containers/g/appstore/account-*/postbox/media"),
              (std::vector<std::string>{group + "/account-1/postbox/media", group + "/account-22/postbox/media"}));
    EXPECT_EQ(spread("Library/Group Containers/g/appstore/*"),
              (std::vector<std::string>{group + "/account-1", group + "/account-22", group + "/accounts.db",
                                        group + "/other"}));
    // A pattern without a star comes back as a path in the home even if nothing is there. With a
    // star, a missing parent folder gives an empty list, as the next check shows.
    EXPECT_EQ(spread("Library/Caches/none"), std::vector<std::string>{h + "/Library/Caches/none"});
    EXPECT_EQ(spread("Library/missing/account-*/media"), std::vector<std::string>{});
    EXPECT_EQ(spread("Library/Group Containers/g/appstore/account-*/x/*"),  // only the first star is expanded
              (std::vector<std::string>{group + "/account-1/x/*", group + "/account-22/x/*"}));
}

// Sizes are exact in whole blocks: "at" is the largest one the threshold still excludes.
TEST(Spots, DeveloperCaches) {
    // The smallest size that earns a row is at + B. The sizes below differ by single blocks, so an
    // error of one block in the scan changes the list.
    auto at = atMost(50'000'000), B = block();
    auto derived = Fixture::path("Library/Developer/Xcode/DerivedData");
    // No project reaches the threshold by itself. The three together come to about 60 MB, so the
    // row appears only if they are added up.
    for (auto project : {"Shop-abc", "Blog-def", "Bot-ghi"}) folderOf(derived + "/" + project, atMost(20'000'000));
    Fixture::allocated(Fixture::path("Library/Caches/Homebrew/node-21.tar.gz"), at);  // inside: files only
    Fixture::allocated(Fixture::path("Library/Caches/JetBrains/index"), at + B);
    folderOf(Fixture::path("Library/pnpm/store"), at + 2 * B);  // Yarn и pnpm: only one of its folders
    folderOf(Fixture::path(".npm/_cacache"), at + B);                         // a tie with JetBrains
    folderOf(Fixture::path("elsewhere/pip"), at + 3 * B);                        // reached only through a link
    Fixture::link(Fixture::path("elsewhere/pip"), Fixture::path("Library/Caches/pip"));
    // The link's target is big enough to be listed. Neither place may produce a row, which shows
    // that links are not followed.
    Fixture::link(Fixture::path("elsewhere/pip"), Fixture::path("Library/Developer/CoreSimulator/Caches"));
    Fixture::allocated(Fixture::path("Library/Caches/go-build"), at + 3 * B);  // a file, not a folder

    auto rows = Spots::devList();
    std::vector<std::string> names;
    for (auto& r : rows) names.push_back(r["n"]);
    // Largest first; at equal size npm stands before JetBrains.
    EXPECT_EQ(names, (std::vector<std::string>{"Xcode DerivedData", "Yarn и pnpm", "npm", "JetBrains"}));

    auto& xcode = rows[0];
    // The ids are made during the scan, so the row's own are put into the expected value and their
    // paths are compared separately. The size is the sum of the projects alone, without the blocks
    // of DerivedData itself.
    EXPECT_EQ(xcode, (Value{{"n", "Xcode DerivedData"}, {"d", "Промежуточные файлы сборки проектов."},
                            {"a", "создадутся сами при следующей сборке"}, {"s", GB(3 * atMost(20'000'000))},
                            {"ids", xcode["ids"]}}));
    EXPECT_EQ(paths(xcode["ids"]), (std::vector<std::string>{derived + "/Blog-def", derived + "/Bot-ghi",
                                                              derived + "/Shop-abc"}));
    EXPECT_EQ(paths(row(rows, "Yarn и pnpm")->at("ids")), std::vector<std::string>{Fixture::path("Library/pnpm/store")});
    EXPECT_EQ(paths(row(rows, "JetBrains")->at("ids")), std::vector<std::string>{Fixture::path("Library/Caches/JetBrains/index")});
    for (auto& r : rows) removable(r["ids"], Rule::dev);

    // Homebrew stood exactly at the limit, so this one block must bring its row into the list.
    Fixture::allocated(Fixture::path("Library/Caches/Homebrew/node-20.tar.gz"), B);
    EXPECT_NE(row(Spots::devList(), "Homebrew"), nullptr) << "one block over the threshold";
}

TEST(Spots, MessengerPartsAndTheirThreshold) {
    auto group = Fixture::path("Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram/appstore");
    // Both accounts count as one part, and about 900 KB together is still too little for it to be
    // named in the row. Their folders are nevertheless among the row's ids, because the cache part
    // earns Telegram its row.
    folderOf(group + "/account-1/postbox/media", atMost(450'000));
    folderOf(group + "/account-2/postbox/media", atMost(450'000));
    folderOf(Fixture::path("Library/Caches/ru.keepcoder.Telegram"), atMost(3'000'000));
    // Exactly at the limit of 1 MB, so WhatsApp has no row until a block is added at the end of
    // the test.
    folderOf(Fixture::path("Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches"), atMost(1'000'000));
    auto discord = Fixture::path("Library/Application Support/discord");
    folderOf(discord + "/Cache", atMost(600'000));
    folderOf(discord + "/GPUCache", atMost(600'000));  // the part's folders together pass
    Fixture::folder(Fixture::path("elsewhere/viber"));
    Fixture::allocated(Fixture::path("elsewhere/viber/big"), 5'000'000);
    Fixture::link(Fixture::path("elsewhere/viber"), Fixture::path("Library/Caches/com.viber.osx"));

    auto rows = Spots::chatList({});
    ASSERT_EQ(rows.size(), 2u);
    auto& telegram = rows[0];
    EXPECT_EQ(telegram, (Value{{"l", "T"}, {"n", "Telegram"}, {"c", "#3b82f6"},
                               {"k", Value::array({Value::array({"кэш", GB(atMost(3'000'000))})})},
                               {"ids", telegram["ids"]},
                               {"note", "Обычные чаты скачают всё заново. Медиа из секретных чатов не вернётся."},
                               {"apps", {"ru.keepcoder.Telegram", "org.telegram.desktop", "com.tdesktop.Telegram"}},
                               {"busy", false}}));
    EXPECT_EQ(paths(telegram["ids"]), (std::vector<std::string>{Fixture::path("Library/Caches/ru.keepcoder.Telegram"),
                                                                group + "/account-1/postbox/media",
                                                                group + "/account-2/postbox/media"}));
    EXPECT_EQ(rows[1]["n"], "Discord");
    EXPECT_EQ(rows[1]["k"], Value::array({Value::array({"кэш", GB(2 * atMost(600'000))})}));
    removable(telegram["ids"], Rule::cache);

    // The new folder adds exactly one block. WhatsApp then stands before Discord although
    // Discord's cache is larger, so these rows are not ordered by size.
    folderOf(Fixture::path("Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches/more"), block());
    EXPECT_EQ(Spots::chatList({})[1]["n"], "WhatsApp") << "one block over the threshold";
}

// Identifiers match exactly, letter case included; an application without one matches nothing.
TEST(Spots, MessengerIsBusyWhileItsApplicationRuns) {
    // Large enough for a row in every case, so the cases differ only in the busy mark.
    folderOf(Fixture::path("Library/Application Support/Microsoft/Teams/Cache"), atMost(2'000'000));
    struct Case { std::vector<os::RunningApp> running; bool busy; };
    // It has the messenger's name but no identifier, which shows that the name is not used for
    // matching.
    os::RunningApp anonymous{std::nullopt, std::nullopt, "Teams", 0, {7}};
    const Case cases[] = {
        {{runningApp("com.microsoft.teams2")}, true},
        {{runningApp("org.example.other"), runningApp("com.microsoft.teams")}, true},
        {{runningApp("COM.MICROSOFT.TEAMS2")}, false},
        {{runningApp("com.microsoft.teams2.helper"), anonymous}, false},
        {{}, false},
    };
    for (auto& c : cases) {
        auto rows = Spots::chatList(c.running);
        ASSERT_EQ(rows.size(), 1u);
        // The message dereferences the first application's identifier, so a case must not begin
        // with one that has none.
        EXPECT_EQ(rows[0]["busy"], c.busy) << (c.running.empty() ? "" : *c.running[0].bundleId);
    }
}

TEST(Spots, BackupsNamedDatedAndMarked) {
    auto root = backupRoot();
    struct Case { const char* folder; Info info; int64_t blocks; };
    // The block counts fall from 40 to 10, and the damaged folder below is smaller still, which
    // fixes the order of the rows as largest first. The two iPhone entries are one device with an
    // older and a newer copy, one list in XML and the other in binary.
    const Case cases[] = {
        {"00008030-march", {"iPhone", "", "iPhone14,2", "2025-03-03T12:00:00Z"}, 40},
        {"00008030-may", {"iPhone", "", "iPhone14,2", "2025-05-21T12:00:00Z", true}, 30},
        {"00008101-pad", {"", "iPad Маши", "iPad13,4", "2024-01-09T12:00:00Z", true}, 20},
        {"00008027-none", {"", "", "", "2025-03-03T12:00:00Z", false, "string"}, 10},
    };
    for (auto& c : cases) {
        infoList(root + "/" + c.folder, c.info);
        Fixture::allocated(root + "/" + c.folder + "/Manifest.db", c.blocks * block());
    }
    folderOf(root + "/damaged", block() * 5);
    write(root + "/damaged/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>Device Name");
    // Must follow the writes, since adding a file to the folder would renew its modification time.
    // That time is the fallback date of a backup whose list cannot be read.
    Fixture::age(root + "/damaged", 3);
    Fixture::file(root + "/stray.txt", "not a backup");

    auto result = Spots::devices();
    EXPECT_EQ(result["closed"], 0);
    std::vector<std::tuple<std::string, int, std::string, int>> seen;
    for (auto& r : result["back"]) seen.emplace_back(r["n"], r["v"], r["w"], r["pad"]);
    using Seen = std::tuple<std::string, int, std::string, int>;
    // The fields are name, newest mark, its wording and the iPad mark. The last two folders have
    // no readable name and are compared as one device: the first was changed just now and counts
    // as newest, the other is three days old.
    EXPECT_EQ(seen, (std::vector<Seen>{{"iPhone", 0, "есть копия новее", 0},
                                       {"iPhone", 1, "самая свежая копия", 0},
                                       {"iPad Маши", 1, "самая свежая копия", 1},
                                       {"Устройство", 1, "самая свежая копия", 0},
                                       {"Устройство", 0, "есть копия новее", 0}}));
    auto& back = result["back"];
    EXPECT_EQ(back[0]["d"], "копия от 3 марта 2025");
    EXPECT_EQ(back[1]["d"], "копия от 21 мая 2025");
    EXPECT_EQ(back[2]["d"], "копия от 9 января 2024");
    EXPECT_EQ(back[3]["d"], "копия от " + Spots::day(*modified(root + "/00008027-none")));  // a text is no date
    EXPECT_EQ(back[4]["d"], "копия от " + Spots::day(now() - 3 * 86400));
    EXPECT_EQ(back[0]["s"], GB(treeSize(root + "/00008030-march")));
    Value ids = Value::array();
    for (auto& r : back) ids.push_back(r["id"]);
    removable(ids, Rule::backup);
    EXPECT_EQ(Registry::get(back[0]["id"])->under, root);
}

// The bar of each backup is its whole percentage of the largest, never under 8.
TEST(Spots, BackupBarsAreWholePercentagesWithAFloor) {
    auto root = backupRoot();
    auto B = block();
    // Against the largest, 500 blocks, the shares are 100, 20, 4, 9 and 29 percent, and the 4 is
    // raised to 8. The last case is there for rounding: 0.29 * 100 in floating point falls just
    // below 29, and cutting it off would give 28.
    const std::pair<const char*, int64_t> cases[] = {{"a", 500}, {"b", 100}, {"c", 20}, {"d", 45}, {"e", 29 * 5}};
    for (auto& [name, blocks] : cases) folderOf(root + "/" + name, blocks * B);
    auto result = Spots::devices();
    std::vector<std::string> widths;
    for (auto& r : result["back"]) widths.push_back(r["f"]);
    EXPECT_EQ(widths, (std::vector<std::string>{"100%", "29%", "20%", "9%", "8%"}));
}

TEST(Spots, FirmwareFilesInEveryUpdateFolder) {
    auto iTunes = Fixture::path("Library/iTunes/");
    Fixture::allocated(iTunes + "iPad Software Updates/iPad_17.4_Restore.ipsw", 3 * block());
    Fixture::allocated(iTunes + "iPhone Software Updates/iPhone_17.4_Restore.ipsw", 2 * block());
    // The upper-case extension is not taken, nor is the unfinished .download below, so three of
    // the five files remain.
    Fixture::allocated(iTunes + "iPhone Software Updates/iPhone_16.0_Restore.IPSW", 2 * block());
    Fixture::allocated(iTunes + "iPhone Software Updates/iPhone_17.4_Restore.ipsw.download", block());
    Fixture::allocated(iTunes + "iPod Software Updates/iPod_6.1.ipsw", block());

    auto result = Spots::devices();
    EXPECT_EQ(result["back"], Value::array());
    auto& ipsw = result["ipsw"];
    ASSERT_EQ(ipsw.size(), 3u);
    // iPhone comes first although the iPad file is larger and its name sorts earlier, so the order
    // follows neither size nor name.
    EXPECT_EQ(ipsw[0], (Value{{"n", "iPhone_17.4_Restore.ipsw"}, {"s", GB(2 * block())}, {"id", ipsw[0]["id"]}}));
    EXPECT_EQ(ipsw[1]["n"], "iPad_17.4_Restore.ipsw");
    EXPECT_EQ(ipsw[2]["n"], "iPod_6.1.ipsw");
    Value ids = Value::array();
    for (auto& r : ipsw) ids.push_back(r["id"]);
    removable(ids, Rule::backup);
}

// On Linux idevicebackup2 writes a backup into a folder the user names: backups are found by
// their shape in the home and its user folders and one level below them; firmware files lie
// loose in those folders.
TEST(Spots, BackupsAndFirmwareWhereALinuxHomeKeepsThem) {
    // Names the documents and download folders but no desktop, so the desktop has to be found
    // under its default name.
    Fixture::file(Fixture::path(".config/user-dirs.dirs"),
                  "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
    // Writes the three files that together give a backup its shape: Info.plist, Status.plist and
    // Manifest.db.
    auto backup = [](const std::string& folder, const std::string& device) {
        infoList(folder, {.device = device, .product = "iPhone15,2", .date = "2026-11-02T10:00:00Z"});
        write(folder + "/Status.plist", "<plist version=\"1.0\"><dict/></plist>");
        Fixture::allocated(folder + "/Manifest.db", 2 * block());
    };
    backup(Fixture::path("Документы/iPhone/00008030-000A"), "Телефон Оли");
    backup(Fixture::path("ios-backups/00008101-000B"), "iPhone Маши");
    backup(Fixture::path(".local/share/hidden/00008101-000C"), "Скрытый");  // hidden folders are not searched
    // It lies as deep as the backup in ios-backups, so only its contents can rule it out.
    infoList(Fixture::path("Projects/App"), {.device = "not a backup"});     // an Info.plist alone is no backup
    Fixture::allocated(Fixture::path("Загрузки/iPhone15,2_17.4_Restore.ipsw"), block());
    Fixture::allocated(Fixture::path("Desktop/iPad_17.4_Restore.ipsw"), block());  // the default Desktop
    Fixture::allocated(Fixture::path("iPad_16.0_Restore.ipsw"), block());  // the home itself is no download folder
    Fixture::allocated(Fixture::path("Загрузки/old/iPhone_16.0_Restore.ipsw"), block());  // not loose in the folder

    auto result = Spots::devices();
    std::vector<std::string> devices, firmware;
    for (auto& b : result["back"]) devices.push_back(b["n"]);
    for (auto& f : result["ipsw"]) firmware.push_back(f["n"]);
    std::sort(devices.begin(), devices.end());
    std::sort(firmware.begin(), firmware.end());
    EXPECT_EQ(devices, (std::vector<std::string>{"iPhone Маши", "Телефон Оли"}));
    EXPECT_EQ(firmware, (std::vector<std::string>{"iPad_17.4_Restore.ipsw", "iPhone15,2_17.4_Restore.ipsw"}));
    EXPECT_EQ(result["closed"], 0);
    Value ids = Value::array();
    for (auto& r : result["back"]) ids.push_back(r["id"]);
    for (auto& r : result["ipsw"]) ids.push_back(r["id"]);
    removable(ids, Rule::backup);
}

// Without full disk access a missing backup folder may only be hidden from us; with it, it is
// simply not there.
TEST(Spots, ClosedOnlyWhenBackupsMayBeHidden) {
    struct Case { bool guarded, root; int closed; };
    const Case cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 0}, {false, true, 0}};
    for (auto& c : cases) {
        // Each case starts without the folder, so one made by an earlier case cannot decide the
        // result.
        fs::remove_all(backupRoot());
        if (c.root) Fixture::folder(backupRoot());
        if (c.guarded) setenv("BRINEFOLD_PRIVACY", "guarded", 1);
        // A non-fatal check, so the variable is cleared below even after a failure and does not
        // reach later scans.
        EXPECT_EQ(Spots::devices()["closed"], c.closed) << c.guarded << c.root;
        unsetenv("BRINEFOLD_PRIVACY");
    }
}

// Real backups hold a Manifest.plist with the device's name deep inside; the name shown comes
// from Info.plist alone, so a backup without one is "Устройство" whatever its manifest says.
TEST(Spots, BackupNameComesFromInfoListNotTheManifest) {
    auto root = backupRoot();
    for (auto outline : {"iphonebackuptools_Manifest.plist_keys_iOS10.3.3.txt",
                         "iphonebackuptools_Manifest.plist_keys_iOS6.1.6.txt"}) {
        fs::remove_all(root);
        auto text = sample(outline);
        // Without this key in the outline the test would pass without proving anything.
        ASSERT_NE(text.find("<key>DeviceName</key>"), std::string::npos) << outline;
        write(root + "/with/Manifest.plist", manifest(text));
        infoList(root + "/with", {"Телефон Пети", "", "iPhone9,3", "2020-02-29T12:00:00Z"});
        // With no Info.plist at all the folder is still listed as a backup, under the general
        // name.
        write(root + "/without/Manifest.plist", manifest(text));
        auto result = Spots::devices();
        std::set<std::string> names;
        for (auto& r : result["back"]) names.insert(r["n"].get<std::string>());
        EXPECT_EQ(names, (std::set<std::string>{"Телефон Пети", "Устройство"})) << outline;
    }
}

TEST(Spots, DaysInRussian) {
    // Each time is noon UTC, so the calendar day is the same in any zone less than twelve hours
    // away. The cases cover a day without a leading zero, the end of a year and a leap day.
    const std::pair<Date, const char*> cases[] = {
        {1741003200, "3 марта 2025"},      // 2025-03-03 12:00 UTC
        {1704801600, "9 января 2024"},
        {1735646400, "31 декабря 2024"},
        {1582977600, "29 февраля 2020"},
    };
    for (auto& [when, text] : cases) EXPECT_EQ(Spots::day(when), text);
}

// What the rows carry goes to the Trash and comes back as one deed.
TEST(Spots, RowsGoToTheTrashAndComeBack) {
    auto derived = Fixture::path("Library/Developer/Xcode/DerivedData");
    folderOf(derived + "/App-abc", atMost(60'000'000));
    folderOf(backupRoot() + "/0001", block() * 4);
    // Takes a copy, since the list of rows is a temporary that is gone after this statement.
    auto ids = Spots::devList()[0]["ids"];
    ids.push_back(Spots::devices()["back"][0]["id"]);
    // Findings of two kinds, a developer cache and a backup, move in one call, and the single op
    // it returns brings both back.
    auto moved = Bin::move(ids.get<std::vector<std::string>>());
    EXPECT_EQ(moved["n"], 2);
    EXPECT_FALSE(fs::exists(derived + "/App-abc"));
    EXPECT_TRUE(fs::exists(derived)) << "the folder that holds the projects stays";
    EXPECT_EQ(Bin::undo(moved["op"]), (Value{{"n", 2}, {"failed", 0}}));
    EXPECT_TRUE(fs::exists(derived + "/App-abc/data"));
    EXPECT_TRUE(fs::exists(backupRoot() + "/0001/data"));
}
