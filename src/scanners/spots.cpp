/*
 * Finds disk space held by developer tools, messengers, device backups and firmware files, and
 * turns it into rows for the page. Two constant tables name the cache places relative to the home
 * folder; these are expanded into real paths, joined by their Linux twins, checked against the
 * protection rules, then measured and entered in the registry. Backups and firmware are instead
 * looked for in the Mac's own folders and in the device folders. Rows carry registry identifiers
 * and sizes, not paths, and nothing is deleted here. Apart from the tables no state is kept, so
 * each call reads the disk afresh.
 */
#include "scanners/spots.h"


#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "apps/apps.h"
#include "core/plist.h"
#include "core/prefs.h"
#include "core/wording.h"
#include "platform/os.h"
#include "removal/guard.h"
#include "removal/registry.h"

namespace Spots {
namespace {

// Cuts at the last slash: "/a/b" gives "/a". A path without a slash comes back whole, since substr
// then runs to the end.
std::string parent(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// What the protection rules would refuse to move is neither offered nor counted in any total.
bool refused(const std::string& path, Rule rule, const std::string& under) {
    // The size is given as 0 because the question is asked before anything is measured; folders
    // that would be refused cost no walk through their contents.
    return Guard::refuse({path, 0, rule, under}).has_value();
}

// A folder's entries measured in one parallel batch and registered one by one; the folder stays.
int64_t entries(const std::string& folder, Rule rule, Value& ids) {
    // Refused entries are dropped before measuring, so paths and measured keep the same indexes;
    // filtering later would pair a size with the wrong path.
    std::vector<std::string> paths;
    for (auto& name : names(folder))
        if (!refused(folder + "/" + name, rule, folder)) paths.push_back(folder + "/" + name);
    auto measured = sizes(paths);
    int64_t total = 0;
    for (size_t i = 0; i < paths.size(); i++) {
        total += measured[i];
        // Registered with the folder itself as the place the entry lies under, whereas whole()
        // names the folder's parent there.
        ids.push_back(Registry::add(paths[i], measured[i], rule, folder));
    }
    return total;
}

// A whole folder, registered under the folder that holds it.
int64_t whole(const std::string& folder, Rule rule, Value& ids) {
    // A refused folder adds neither bytes nor an identifier, so the caller can add up the results
    // without a special case.
    if (refused(folder, rule, parent(folder))) return 0;
    auto bytes = treeSize(folder);
    ids.push_back(Registry::add(folder, bytes, rule, parent(folder)));
    return bytes;
}

// Judges from two sources whether a messenger is open: the identifiers of running applications,
// matched against both its lists, and plain program names, matched against its program list only.
// Absent or empty identifiers match nothing.
bool runs(const Chat& chat, const std::vector<os::RunningApp>& running, const std::vector<std::string>& programs) {
    auto ours = [&](const std::optional<std::string>& id) {
        return id && !id->empty() && (std::ranges::count(chat.ids, *id) || std::ranges::count(chat.programs, *id));
    };
    return std::ranges::any_of(running, [&](auto& app) { return ours(app.bundleId); }) ||
           std::ranges::any_of(programs, [&](auto& p) { return std::ranges::count(chat.programs, p) > 0; });
}

// A pattern's folders: its own, then its Linux twins.
std::vector<std::string> folders(const std::string& pattern) {
    // The twins are asked for with the raw pattern, star included, not with the expanded paths.
    // The results may not exist or may not be folders, so those who measure them test isFolder
    // first.
    auto out = spread(pattern);
    for (auto& twin : os::twins(pattern)) out.push_back(twin.path);
    return out;
}

// Builds one messenger's row from its labelled parts. Each part sums all the folders of all its
// patterns under one label, while the identifiers of the parts go into a single list for the whole
// row.
Value chatRow(const Chat& chat, const std::vector<os::RunningApp>& running, const std::vector<std::string>& programs) {
    Value ids = Value::array(), kinds = Value::array();
    for (auto& [label, patterns] : chat.parts) {
        int64_t total = 0;
        for (auto& pattern : patterns)
            for (auto& path : folders(pattern))
                if (isFolder(path)) total += whole(path, Rule::cache, ids);
        // A label is shown only above one million bytes: a part of exactly 1,000,000 is left out,
        // one of 1,000,001 is shown.
        if (total > 1'000'000) kinds.push_back(Value::array({label, GB(total)}));
    }
    // With no part large enough the answer is null, which chatList takes as the sign to leave the
    // messenger out.
    if (kinds.empty()) return nullptr;
    return {{"l", chat.letter}, {"n", chat.name}, {"c", chat.tint}, {"k", kinds}, {"ids", ids},
            {"note", chat.note}, {"apps", chat.ids}, {"busy", runs(chat, running, programs)}};
}

// Maven marks what it downloaded in each version folder's _remote.repositories: "file>repo=".
// A file installed from the user's own build names no repository, and its folder stays.
bool fromRemote(const std::string& folder) {
    // Reads with a limit of 1 MiB. A marker file that gives no text proves nothing about where the
    // files came from, so the folder is kept.
    auto text = contents(folder + "/_remote.repositories", 1 << 20);
    if (!text) return false;
    // Stays false when the file holds only comments and blank lines; without one positive record
    // the folder does not count as downloaded.
    bool any = false;
    // When the last line has no newline, find gives npos and min turns it into the text's size; at
    // then passes the end and the loop stops.
    for (size_t at = 0; at < text->size();) {
        auto end = std::min(text->find('\n', at), text->size());
        auto line = text->substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The repository name lies between the first ">" and the last "=". In
        // "lib-1.0.jar>central=" they stand at 11 and 19, so a name is there; in "lib-1.0.jar>="
        // they stand at 11 and 12, the name is empty, and this single line makes the whole folder
        // stay.
        auto gt = line.find('>'), eq = line.rfind('=');
        if (gt == std::string::npos || eq == std::string::npos || eq <= gt + 1) return false;
        any = true;
    }
    return any;
}

// The version folders of a Maven repository whose every file came from a remote repository,
// measured in one batch and registered whole.
int64_t fetchedOnly(const std::string& root, Value& ids) {
    namespace fs = std::filesystem;
    // The folders are gathered first and measured after the walk, so that sizes() gets them all in
    // one batch and its results line up with paths by index.
    std::vector<std::string> paths;
    std::error_code ec;
    // Unreadable folders are skipped and links to folders are not followed. Any other error sets
    // ec and ends the walk without throwing; the version folders found up to then are still
    // measured and offered.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        if (it->path().filename() == "_remote.repositories" && fromRemote(it->path().parent_path().string()) &&
            !refused(it->path().parent_path().string(), Rule::dev, parent(it->path().parent_path().string())))
            paths.push_back(it->path().parent_path().string());
    auto measured = sizes(paths);
    int64_t total = 0;
    for (size_t i = 0; i < paths.size(); i++) {
        total += measured[i];
        ids.push_back(Registry::add(paths[i], measured[i], Rule::dev, parent(paths[i])));
    }
    return total;
}

// One backup as the scan holds it before it becomes a row.
struct Backup {
    std::string name;
    // The backup's own date where its Info.plist has one, else the folder's time of change;
    // decides which backup of a device is the newest.
    Date date;
    int64_t size;
    std::string path;
    // True only when the product type in Info.plist starts with "iPad"; unknown devices stay
    // false.
    bool pad;
};

// Named by the device, dated by the backup itself; a list that cannot be read still leaves
// the backup listed, named "Устройство" and dated by its folder.
Backup backup(const std::string& path, int64_t size) {
    // Starts with the fallback name and a zero date; the date is always set below, the name only
    // when the list gives one.
    Backup b{"Устройство", 0, size, path, false};
    auto info = Plist::dictionary(path + "/Info.plist");
    // Gives null when the list could not be read, the key is absent or its value is no string, so
    // the callers need one test. The pointer leads into info and is valid only while info lives.
    auto text = [&](const char* key) -> const Value* {
        if (!info) return nullptr;
        auto it = info->values.find(key);
        return it != info->values.end() && it->is_string() ? &*it : nullptr;
    };
    if (auto name = text("Device Name")) b.name = name->get<std::string>();
    else if (auto shown = text("Display Name")) b.name = shown->get<std::string>();
    // The key is looked up among the dates, not just the values, so a number or string under the
    // same name is not taken for a date. Failing that comes the folder's time, and failing that
    // too, the present.
    if (info && info->dates.contains("Last Backup Date")) b.date = info->values["Last Backup Date"].get<double>();
    else b.date = modified(path).value_or(now());
    if (auto kind = text("Product Type")) b.pad = kind->get<std::string>().starts_with("iPad");
    return b;
}

// A whole percentage of the largest backup, never under 8 so that a small backup stays visible.
// Counted in integers: a quotient in floating point can fall just under a whole number.
std::string width(int64_t size, int64_t base) {
    // The product is formed in 128 bits, as size * 100 could overflow 64. With size 29 and base
    // 100 this gives exactly 29, where 0.29 * 100 in doubles falls just below and would be cut to
    // 28. The base must not be zero; backups() passes at least 1.
    auto percent = int64_t(__int128(size) * 100 / base);
    return std::to_string(percent < 9 ? 8 : percent) + "%";
}

// A device backup and the folder it lies in.
struct Placed { std::string path, root; };

// mobilebackup2's layout, as the Mac's sync service and libimobiledevice's idevicebackup2 both
// write it: a folder named by the device with its Info.plist and Status.plist.
bool backupShaped(const std::string& folder) {
    // All three conditions are needed: in folders the user fills by hand, a folder with just one
    // of the two files is not taken for a backup.
    return isFolder(folder) && exists(folder + "/Info.plist") && exists(folder + "/Status.plist");
}

// The Mac's backup folder, then the Linux places: the backups that lie in a device folder
// (os::deviceFolders) or in a visible folder inside one or inside the home (~/iPhone/DEVICE).
std::vector<Placed> backupFolders() {
    std::vector<Placed> out;
    auto mac = HOME() + "/Library/Application Support/MobileSync/Backup";
    // In the Mac's own folder any subfolder counts, without the test of its shape, so a backup
    // lacking its Info.plist is listed too, under the fallback name.
    for (auto& name : names(mac))
        if (isFolder(mac + "/" + name)) out.push_back({mac + "/" + name, mac});
    // The same backup can be reached twice. If ~/iPhone is itself a device folder, ~/iPhone/DEVICE
    // turns up once from the home and once from that folder; the first find wins and a second row
    // is avoided.
    std::set<std::string> seen;
    auto take = [&](const std::string& folder, const std::string& root) {
        if (backupShaped(folder) && seen.insert(folder).second) out.push_back({folder, root});
    };
    auto places = os::deviceFolders();
    // The home goes first, so for a backup reached both ways the root is the one found from the
    // home.
    places.insert(places.begin(), HOME());
    for (auto& place : places)
        for (auto& name : names(place)) {
            auto folder = place + "/" + name;
            // Hidden names are skipped at this level only; the names one level deeper are judged
            // by their shape alone.
            if (name.starts_with(".") || !isFolder(folder)) continue;
            if (place != HOME()) take(folder, place);  // one directly in the home could never go
            // The root handed on is the folder directly holding the backup, not the place the
            // search began from, because the registry is given the root together with the path.
            for (auto& inner : names(folder)) take(folder + "/" + inner, folder);
        }
    return out;
}

Value backups(const std::vector<Placed>& found) {
    // Kept in the order of found, since the sizes are matched back to the backups by index.
    std::vector<std::string> paths;
    for (auto& f : found) paths.push_back(f.path);
    auto measured = sizes(paths);
    std::vector<std::pair<Backup, std::string>> list;
    for (size_t i = 0; i < found.size(); i++) list.emplace_back(backup(found[i].path, measured[i]), found[i].root);
    // Largest first; backups of equal size keep the order in which they were found.
    std::ranges::stable_sort(list, std::greater{}, [](auto& b) { return b.first.size; });
    // The largest size is the measure for the bars. At least 1, so that an empty list or backups
    // of zero bytes never lead to a division by zero.
    int64_t base = list.empty() ? 1 : std::max<int64_t>(list[0].first.size, 1);
    Value rows = Value::array();
    for (auto& [b, root] : list) {
        // Backups belong together when their names are equal. The comparison is strict, so two of
        // the same name and date are both marked newest; a single backup is always newest.
        bool newest = std::ranges::none_of(list, [&](auto& o) { return o.first.name == b.name && o.first.date > b.date; });
        // The bar is relative to the largest: beside a backup of 40 GB, which gets "100%", one of
        // 10 GB gets "25%" and one of 1 GB gets "8%" instead of 2.
        rows.push_back({{"n", b.name}, {"d", "копия от " + day(b.date)}, {"s", GB(b.size)}, {"v", newest ? 1 : 0},
                        {"w", newest ? "самая свежая копия" : "есть копия новее"}, {"f", width(b.size, base)},
                        {"pad", b.pad ? 1 : 0}, {"id", Registry::add(b.path, b.size, Rule::backup, root)}});
    }
    return rows;
}

void addFirmware(Value& rows, const std::string& folder) {
    for (auto& name : names(folder)) {
        auto path = folder + "/" + name;
        auto st = info(path);
        // Only regular files pass; a folder whose name ends in ".ipsw" is left out. The ending is
        // compared with its case, so ".IPSW" does not match.
        if (!name.ends_with(".ipsw") || !st || !S_ISREG(st->st_mode)) continue;
        auto bytes = treeSize(path);
        rows.push_back({{"n", name}, {"s", GB(bytes)}, {"id", Registry::add(path, bytes, Rule::backup, folder)}});
    }
}

// The Mac's firmware folders, then the files downloaded by hand into a device folder.
Value firmware() {
    Value rows = Value::array();
    for (auto kind : {"iPhone", "iPad", "iPod"}) addFirmware(rows, HOME() + "/Library/iTunes/" + kind + " Software Updates");
    for (auto& place : os::deviceFolders()) addFirmware(rows, place);
    return rows;
}

}  // namespace

// The fields are name, description, what happens after removal, places relative to the home, then
// two flags. The first flag true offers a folder's entries one by one and leaves the folder
// standing; false offers the folder whole. The second, set for Maven, offers only version folders
// that were downloaded. A new place added here also appears in places().
const std::vector<Dev>& dev() {
    static const std::vector<Dev> list = {
        {"Xcode DerivedData", "Промежуточные файлы сборки проектов.", "создадутся сами при следующей сборке",
         {"Library/Developer/Xcode/DerivedData"}, true},
        {"Поддержка устройств iOS", "Отладочные символы для версий iOS, к которым подключался Xcode.",
         "скачаются заново при подключении устройства",
         {"Library/Developer/Xcode/iOS DeviceSupport", "Library/Developer/Xcode/watchOS DeviceSupport",
          "Library/Developer/Xcode/tvOS DeviceSupport"},
         true},
        {"Кэши симуляторов", "Временные файлы симуляторов iOS.", "создадутся сами",
         {"Library/Developer/CoreSimulator/Caches"}, true},
        {"Кэш Xcode", "Служебный кэш самого Xcode.", "создастся сам", {"Library/Caches/com.apple.dt.Xcode"}, false},
        {"Swift Package Manager", "Скачанные пакеты Swift.", "скачаются заново при сборке",
         {"Library/Caches/org.swift.swiftpm"}, false},
        {"npm", "Кэш скачанных пакетов Node.", "скачаются заново при установке",
         {".npm/_cacache", "Library/Caches/node-gyp", "Library/Caches/electron", "Library/Caches/typescript"}, false},
        {"Yarn и pnpm", "Кэши менеджеров пакетов.", "скачаются заново при установке",
         {"Library/Caches/Yarn", "Library/pnpm/store", "Library/Caches/pnpm"}, false},
        {"Homebrew", "Скачанные архивы уже установленных программ.", "программы остаются на месте",
         {"Library/Caches/Homebrew"}, true},
        {"pip", "Кэш пакетов Python.", "скачаются заново при установке", {"Library/Caches/pip"}, false},
        {"CocoaPods", "Кэш зависимостей iOS-проектов.", "скачаются заново при pod install",
         {"Library/Caches/CocoaPods"}, false},
        {"Gradle", "Кэш сборок и зависимостей Android и Java.", "скачаются заново при сборке",
         {".gradle/caches", ".gradle/wrapper/dists"}, false},
        {"Go", "Кэш сборки Go.", "создастся сам при сборке", {"Library/Caches/go-build"}, false},
        {"Cargo", "Скачанные исходники пакетов Rust.", "скачаются заново при сборке",
         {".cargo/registry/cache", ".cargo/registry/src"}, false},
        {"Браузеры для тестов", "Chromium и другие браузеры Playwright, Puppeteer, Cypress.",
         "скачаются заново при запуске тестов",
         {"Library/Caches/ms-playwright", "Library/Caches/puppeteer", "Library/Caches/Cypress"}, false},
        {"Кэш VS Code", "Кэш редактора и его расширений.", "создастся сам",
         {"Library/Application Support/Code/Cache", "Library/Application Support/Code/CachedData",
          "Library/Application Support/Code/CachedExtensionVSIXs", "Library/Application Support/Code/Code Cache",
          "Library/Application Support/Code/GPUCache", "Library/Application Support/Code/DawnCache",
          "Library/Application Support/Code/Service Worker/CacheStorage",
          "Library/Application Support/Code/Service Worker/ScriptCache", "Library/Application Support/Code/logs"},
         false},
        {"JetBrains", "Кэши и индексы IDE.", "IDE построит их заново", {"Library/Caches/JetBrains"}, true},
        {"ccache", "Кэш компилятора C и C++.", "создастся сам при сборке", {"Library/Caches/ccache", ".ccache"}, false},
        {"Bazel", "Кэш и результаты сборок Bazel.", "создадутся сами при сборке", {"Library/Caches/bazel"}, false},
        {"Maven", "Скачанные зависимости Java-проектов. Собранное вами не трогается.",
         "скачаются заново при сборке", {".m2/repository"}, false, true},
    };
    return list;
}

// The fields are letter, name, colour, application identifiers, labelled parts, note and Linux
// program names, the last including Flatpak identifiers. Rows appear in the order of this table. A
// path added here is removed as a whole folder, so it must hold nothing that the note promises to
// keep.
const std::vector<Chat>& chats() {
    static const std::vector<Chat> list = {
        {"T", "Telegram", "#3b82f6", {"ru.keepcoder.Telegram", "org.telegram.desktop", "com.tdesktop.Telegram"},
         {{"медиа",
           {"Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram/appstore/account-*/postbox/media",
            "Library/Group Containers/6N38VWS5BX.ru.keepcoder.Telegram/stable/account-*/postbox/media"}},
          {"кэш",
           {"Library/Application Support/Telegram Desktop/tdata/user_data/cache",
            "Library/Application Support/Telegram Desktop/tdata/user_data/media_cache",
            "Library/Caches/ru.keepcoder.Telegram"}}},
         "Обычные чаты скачают всё заново. Медиа из секретных чатов не вернётся.",
         {"telegram-desktop", "Telegram", "org.telegram.desktop"}},
        {"W", "WhatsApp", "#22c55e", {"net.whatsapp.WhatsApp"},
         {{"кэш", {"Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches"}}},
         "Только кэш. Переписка и медиа не трогаются.",
         {"whatsapp-for-linux", "zapzap", "com.github.eneshecan.WhatsAppForLinux", "com.rtosta.zapzap"}},
        {"D", "Discord", "#6366f1", {"com.hnc.Discord"},
         {{"кэш",
           {"Library/Application Support/discord/Cache", "Library/Application Support/discord/Code Cache",
            "Library/Application Support/discord/GPUCache"}}},
         "Только кэш. Всё скачается заново.",
         {"Discord", "discord", "com.discordapp.Discord"}},
        {"S", "Slack", "#a855f7", {"com.tinyspeck.slackmacgap"},
         {{"кэш",
           {"Library/Application Support/Slack/Cache", "Library/Application Support/Slack/Code Cache",
            "Library/Application Support/Slack/GPUCache", "Library/Application Support/Slack/Service Worker/CacheStorage",
            "Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application Support/Slack/Cache",
            "Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application Support/Slack/Service "
            "Worker/CacheStorage"}}},
         "Только кэш. Всё скачается заново.",
         {"slack", "com.slack.Slack"}},
        {"S", "Signal", "#3a76f0", {"org.whispersystems.signal-desktop"},
         {{"кэш",
           {"Library/Application Support/Signal/Cache", "Library/Application Support/Signal/Code Cache",
            "Library/Application Support/Signal/GPUCache"}}},
         "Только кэш. Переписка и вложения не трогаются.",
         {"signal-desktop", "org.signal.Signal"}},
        {"M", "Teams", "#5b5fc7", {"com.microsoft.teams", "com.microsoft.teams2"},
         {{"кэш",
           {"Library/Application Support/Microsoft/Teams/Cache", "Library/Application Support/Microsoft/Teams/Code Cache",
            "Library/Application Support/Microsoft/Teams/Service Worker/CacheStorage",
            "Library/Containers/com.microsoft.teams2/Data/Library/Caches"}}},
         "Только кэш. Всё скачается заново.",
         {"teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux"}},
        {"V", "Viber", "#7360f2", {"com.viber.osx"}, {{"кэш", {"Library/Caches/com.viber.osx"}}},
         "Только кэш. Переписка не трогается.", {"Viber", "com.viber.Viber"}},
        {"E", "Element", "#0dbd8b", {"im.riot.app"},
         {{"кэш",
           {"Library/Application Support/Element/Cache", "Library/Application Support/Element/Code Cache",
            "Library/Application Support/Element/GPUCache",
            "Library/Application Support/Element/Service Worker/CacheStorage"}}},
         "Только кэш. Переписка и ключи шифрования не трогаются.", {"element-desktop", "im.riot.Riot"}},
        {"S", "Skype", "#00aff0", {"com.skype.skype"},
         {{"кэш",
           {"Library/Application Support/Microsoft/Skype for Desktop/Cache",
            "Library/Application Support/Microsoft/Skype for Desktop/Code Cache",
            "Library/Application Support/Microsoft/Skype for Desktop/GPUCache"}}},
         "Только кэш. Всё скачается заново.", {"skypeforlinux", "com.skype.Client"}},
        {"Z", "Zoom", "#2d8cff", {"us.zoom.xos"},
         {{"логи", {"Library/Logs/zoom.us"}}, {"кэш", {"Library/Caches/us.zoom.xos"}}},
         "Только кэш и логи. Записи встреч не трогаются.", {"zoom", "ZoomLauncher", "us.zoom.Zoom"}},
    };
    return list;
}

// Only real folders count: a link could lead anywhere, and removing it would free nothing.
// Each place is followed by the places Linux keeps the same cache in, read the same way.
Value devList() {
    // Totals are kept beside the rows in bytes, so the sorting compares exact sizes and not the GB
    // figures shown.
    std::vector<std::pair<int64_t, Value>> found;
    for (auto& tool : dev()) {
        int64_t total = 0;
        Value ids = Value::array();
        for (auto& rel : tool.paths)
            for (auto& folder : folders(rel)) {
                if (!isFolder(folder)) continue;
                // The downloaded-only rule is tested before the other flag and overrides it: a
                // repository may hold the user's own builds, so it is never offered whole.
                if (tool.fetched) total += fetchedOnly(folder, ids);
                else total += tool.inside ? entries(folder, Rule::dev, ids) : whole(folder, Rule::dev, ids);
            }
        // Fifty million bytes or less is not worth a row; the total is taken over all the tool's
        // places, so several small ones can pass together.
        if (total <= 50'000'000) continue;
        found.emplace_back(total, Value{{"n", tool.name}, {"d", tool.what}, {"a", tool.after}, {"s", GB(total)},
                                        {"ids", ids}});
    }
    // Tools of equal size keep the order of the table.
    std::ranges::stable_sort(found, std::greater{}, &std::pair<int64_t, Value>::first);
    Value rows = Value::array();
    for (auto& [bytes, row] : found) rows.push_back(std::move(row));
    return rows;
}

Value chatList() {
    auto programs = os::programs();
    // Flatpak identifiers join the plain program names because the table lists both kinds in the
    // same field, for example "signal-desktop" and "org.signal.Signal".
    for (auto& id : os::runningFlatpaks()) programs.push_back(id);
    return chatList(Apps::running(), programs);
}

// Works on the lists it is handed and asks nothing about running programs itself, so all rows are
// judged by the same snapshot.
Value chatList(const std::vector<os::RunningApp>& running, const std::vector<std::string>& programs) {
    Value rows = Value::array();
    for (auto& chat : chats())
        if (auto row = chatRow(chat, running, programs); !row.is_null()) rows.push_back(std::move(row));
    return rows;
}

// Flattens both tables into paths, with stars expanded and twins added. Nothing is measured,
// registered or filtered here: a path without a star is listed even when it does not exist.
std::vector<std::string> places() {
    std::vector<std::string> out;
    for (auto& tool : dev())
        for (auto& rel : tool.paths)
            for (auto& folder : folders(rel)) out.push_back(folder);
    for (auto& chat : chats())
        for (auto& part : chat.parts)
            for (auto& pattern : part.second)
                for (auto& folder : folders(pattern)) out.push_back(folder);
    return out;
}

// Expands the first star only; a later one would stay in the tail as a plain character.
std::vector<std::string> spread(const std::string& pattern) {
    auto star = pattern.find('*');
    if (star == std::string::npos) return {HOME() + "/" + pattern};
    auto head = HOME() + "/" + pattern.substr(0, star);
    auto folder = parent(head), stem = head.substr(folder.size() + 1), tail = pattern.substr(star + 1);
    std::vector<std::string> out;
    for (auto& name : names(folder))
        if (name.starts_with(stem)) out.push_back(folder + "/" + name + tail);
    return out;
}

Value devices() {
    auto root = HOME() + "/Library/Application Support/MobileSync/Backup";
    auto back = backups(backupFolders());
    auto ipsw = firmware();
    // Both conditions must hold: with full access a missing folder simply means no backups, and a
    // folder that can be seen is not closed, even if it turns out empty.
    bool closed = !os::fullAccess() && !exists(root);
    return {{"back", back}, {"ipsw", ipsw}, {"closed", closed ? 1 : 0}};
}

std::string day(Date when) {
    return dated(when, "d MMMM yyyy");
}

}  // namespace Spots
