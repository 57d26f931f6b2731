/*
 * Gathers the extensions, plug-ins and background services that other programs have added to the
 * system into titled groups of rows, and switches those that can be switched. Listing comes first:
 * it fills the table of kit identifiers, registers plug-in files and hands service entries to
 * Startup, and a later switch relies on these. The prefix of a row's identifier, such as "kit/" or
 * "file/", decides which route the switch takes. Rows marked "fixed" are for display, as their
 * state is changed elsewhere. The two tables shared between calls are guarded by one mutex, which
 * is released before outside programs or the bin are called.
 */
#include "system/extras.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "core/paths.h"
#include "core/shell.h"
#include "platform/os.h"
#include "removal/bin.h"
#include "removal/registry.h"
#include "system/mozilla.h"
#include "system/startup.h"
#include "system/units.h"

namespace Extras {
namespace {

const char* const pluginkit = "/usr/bin/pluginkit";

std::mutex tablesLock;
// Doubles as the list of what may be switched: an identifier absent from it never reaches
// pluginkit. Calling kitRows directly adds to it without clearing it.
std::map<std::string, std::string> kits;  // "kit/<bundle id>" -> bundle id, of the last listing
// Held in memory for the life of the process. An entry is written when a plug-in goes to the bin
// and taken out when it is asked back.
std::map<std::string, int64_t> moved;     // "file/<id>" -> the journal entry that moved it off

// Where each Chromium-family browser keeps its profiles: on the Mac below
// ~/Library/Application Support, on Linux below ~/.config ("" where it has no Linux build).
struct Browser {
    const char* name;
    const char* mac;
    const char* xdg;
};
const Browser browsers[] = {
    {"Chrome", "Google/Chrome", "google-chrome"},
    {"Brave", "BraveSoftware/Brave-Browser", "BraveSoftware/Brave-Browser"},
    {"Edge", "Microsoft Edge", "microsoft-edge"},
    {"Arc", "Arc/User Data", ""},
    {"Vivaldi", "Vivaldi", "vivaldi"},
    {"Яндекс Браузер", "Yandex/YandexBrowser", "yandex-browser"},
    {"Chromium", "Chromium", "chromium"},
    {"Opera", "com.operasoftware.Opera", "opera"},
};

// The browsers' own component extensions, never listed.
const std::set<std::string> builtIn = {"ghbmnnjooekpmoecnnnilnnbdlolhkhi", "nmmhkkegccagdldgiimedpiccmgmieda",
                                       "mhjfbmdgcfjbbpaeojofohoefgiehjai", "ahfgeienlihckogmohjhadlkjgocpleb"};

const std::set<std::string> allSites = {"<all_urls>", "*://*/*", "http://*/*", "https://*/*"};

// An extension point, given to pluginkit as its filter, and the words that open the description of
// its rows.
struct Kind {
    const char* point;
    const char* label;
};
const Kind safariKinds[] = {
    {"com.apple.Safari.web-extension", "Safari"},
    {"com.apple.Safari.extension", "Safari"},
    {"com.apple.Safari.content-blocker", "Safari · блокировщик"},
};
const Kind systemKinds[] = {
    {"com.apple.FinderSync", "Значки и меню в Finder"},
    {"com.apple.share-services", "Пункт в меню «Поделиться»"},
    {"com.apple.quicklook.preview", "Быстрый просмотр файлов"},
    {"com.apple.ui-services", "Действие в меню"},
};
struct Folder {
    const char* name;
    const char* description;
};
// Below the home folder. Linux browsers dropped plug-ins as the Mac's did; what is left of them
// lies in Mozilla's plug-in folder.
const Folder pluginFolders[] = {
    {"Library/QuickLook", "Быстрый просмотр файлов. Выключение уносит плагин в корзину."},
    {"Library/PreferencePanes", "Панель в настройках системы. Выключение уносит её в корзину."},
    {"Library/Internet Plug-Ins", "Плагин для браузеров. Давно не поддерживается."},
    {".mozilla/plugins", "Плагин для браузеров. Давно не поддерживается."},
};

// A manifest or a locale's messages: small files, never more than a few megabytes.
std::optional<Value> jsonObject(const std::string& path) {
    auto text = contents(path, 16 << 20);
    if (!text) return std::nullopt;
    // With exceptions turned off, a malformed file yields a discarded value instead of throwing,
    // so one broken manifest cannot end the whole listing.
    auto v = Value::parse(*text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    return v;
}

// The fallback serves a missing key and a value of another type, on which get would throw. A
// string that is present but empty is returned as it is.
std::string text(const Value& object, const char* key, const std::string& fallback = "") {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::string lower(std::string s) {
    // The parameter is unsigned char because tolower is undefined for negative values, which the
    // bytes of UTF-8 text can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// A name of the form __MSG_key__ is looked up in the messages of the default locale.
std::string localized(const std::string& name, const Value& manifest, const std::string& version) {
    if (!name.starts_with("__MSG_") || name.size() < 8) return name;
    // Eight is the six characters of "__MSG_" plus the two closing underscores: "__MSG_appName__"
    // has 15, so 7 are taken from position 6, giving "appName", then "appname".
    auto key = lower(name.substr(6, name.size() - 8));
    // Here version is the path of the version's folder, not its number.
    auto messages = jsonObject(version + "/_locales/" + text(manifest, "default_locale") + "/messages.json");
    if (!messages) return name;
    for (auto& [k, entry] : messages->items()) {
        // Message keys match without regard to case, so the entries are walked one by one instead
        // of being looked up directly.
        if (lower(k) != key) continue;
        return entry.is_object() ? text(entry, "message", name) : name;
    }
    // An unresolved name goes back in its __MSG_ form, by which extensionRow recognises it and
    // drops the row.
    return name;
}

bool allSitesIn(const std::vector<std::string>& origins) {
    return std::any_of(origins.begin(), origins.end(), [](const std::string& o) { return allSites.contains(o); });
}

bool seesAllSites(const Value& manifest) {
    // Pointers into the manifest spare copying its lists; they hold because the manifest outlives
    // this function and is not changed in it. Older manifests put site patterns among the
    // permissions, newer ones under host_permissions, and content scripts carry their own.
    std::vector<const Value*> lists;
    for (auto key : {"permissions", "host_permissions"})
        if (auto it = manifest.find(key); it != manifest.end()) lists.push_back(&*it);
    if (auto scripts = manifest.find("content_scripts"); scripts != manifest.end() && scripts->is_array())
        for (auto& script : *scripts)
            if (script.is_object())
                if (auto m = script.find("matches"); m != script.end()) lists.push_back(&*m);
    for (auto* list : lists) {
        // A manifest is outside data: a list of the wrong type is passed over, and so are entries
        // that are not strings.
        if (!list->is_array()) continue;
        for (auto& e : *list)
            if (e.is_string() && allSites.contains(e.get<std::string>())) return true;
    }
    return false;
}

std::optional<Value> extensionRow(const std::string& browser, const std::string& profile, const std::string& folder) {
    auto versions = names(folder);
    if (versions.empty()) return std::nullopt;
    std::sort(versions.begin(), versions.end());
    auto version = folder + "/" + versions.back();
    auto manifest = jsonObject(version + "/manifest.json");
    // A browser theme is installed like an extension but declares "theme" in its manifest, so it
    // gets no row.
    if (!manifest || manifest->contains("theme")) return std::nullopt;
    // An extension without a name is shown under its folder's name, which is its identifier.
    auto name = localized(text(*manifest, "name", folder.substr(folder.rfind('/') + 1)), *manifest, version);
    if (name.starts_with("__MSG_")) return std::nullopt;
    auto where = browser + (profile == "Default" ? "" : " · " + profile);
    // The row has no identifier, so there is nothing to pass to set.
    return Value{{"n", name},
                 {"d", where + " · версия " + text(*manifest, "version", versions.back()) + ". Отключается в самом браузере."},
                 {"w", seesAllSites(*manifest) ? "доступ ко всем сайтам" : ""},
                 {"on", 1},
                 {"fixed", 1},
                 {"p", tilde(version)}};
}

// Walks base/profile/Extensions/identifier/version, with the last level left to extensionRow.
void addBrowser(Value& rows, const std::string& browser, const std::string& base) {
    for (auto& profile : names(base)) {
        if (profile != "Default" && !profile.starts_with("Profile")) continue;
        auto extensions = base + "/" + profile + "/Extensions";
        for (auto& id : names(extensions)) {
            // Chromium extension identifiers are 32 letters long, so the length alone rules out
            // working folders lying beside them.
            if (id.size() != 32 || builtIn.contains(id)) continue;
            if (auto row = extensionRow(browser, profile, extensions + "/" + id)) rows.push_back(*row);
        }
    }
}

std::string trimmed(const std::string& line) {
    auto first = line.find_first_not_of(" \t");
    // Without this return, a blank line would make substr start at npos and throw.
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// One plug-in as read so far from pluginkit's output. The mark is the sign before its identifier,
// or empty when there was none.
struct Record {
    std::string id, mark, path, name;
};

void finish(const Record& r, const std::string& label, Value& rows) {
    // The empty identifier is normal: kitRows calls this at the first header, before any record
    // has been read, and again at the end even when there was no output.
    if (r.id.empty() || r.id.starts_with("com.apple.")) return;
    {
        std::lock_guard hold(tablesLock);
        kits["kit/" + r.id] = r.id;
    }
    std::string app;
    // The slash keeps ".appex" from matching. "/Applications/Foo.app/Contents/PlugIns/Bar.appex"
    // has ".app/" at 17, so the first 21 characters, "/Applications/Foo.app", name the owning
    // application. With nested applications the outermost one is taken.
    if (auto at = r.path.find(".app/"); at != std::string::npos) {
        app = os::displayName(r.path.substr(0, at + 4));
        for (size_t p; (p = app.find(".app")) != std::string::npos;) app.erase(p, 4);
    }
    // Only "-" means off; a plug-in with another mark, or with none, is shown as on.
    rows.push_back({{"id", "kit/" + r.id}, {"n", r.name.empty() ? r.id : r.name},
                    {"d", label + (app.empty() ? "" : " · " + app)}, {"w", ""}, {"on", r.mark == "-" ? 0 : 1}});
}

// Firefox keeps whether an add-on runs in two places, its database and a compressed startup
// cache read before it, so an edit of the database alone may never take effect: the add-ons
// are shown, and switched in the program itself, as the Chromium family's are.
Value addonRow(const Mozilla::Root& program, const std::string& profile, const Mozilla::Addon& addon) {
    // The profile text arrives with its separator already in front, or empty, so it is joined
    // without one.
    auto d = program.program + profile;
    if (!addon.version.empty()) d += " · версия " + addon.version;
    if (addon.system) d += " · установлено для всех пользователей";
    d += std::string(addon.active ? ". Отключается " : ". Включается ") + (program.mail ? "в самой программе" : "в самом браузере") + ".";
    Value row = {{"n", addon.name}, {"d", d}, {"w", allSitesIn(addon.origins) ? "доступ ко всем сайтам" : ""},
                 {"on", addon.active ? 1 : 0}, {"fixed", 1}};
    if (!addon.path.empty()) row["p"] = tilde(addon.path);
    return row;
}

// The add-ons of the browsers of Mozilla's family, or of its mail programs; each profile is
// named only where its program's folder has several.
Value mozillaRows(bool mail) {
    auto rows = Value::array();
    for (auto& root : Mozilla::roots()) {
        if (root.mail != mail) continue;
        auto profiles = Mozilla::profiles(root.path);
        for (auto& profile : profiles)
            for (auto& addon : Mozilla::addons(profile.path))
                rows.push_back(addonRow(root, profiles.size() > 1 ? " · " + profile.name : "", addon));
    }
    return rows;
}

// The running GNOME Shell's extensions: none without one.
Value shellRows() {
    auto rows = Value::array();
    // value_or returns the vector by value, which keeps it alive for the whole loop after the
    // temporary optional is gone.
    for (auto& e : os::shellExtensions().value_or(std::vector<os::ShellExtension>{})) {
        auto d = std::string("Расширение GNOME Shell");
        if (!e.version.empty()) d += " · версия " + e.version;
        if (e.system) d += " · установлено для всех пользователей";
        Value row = {{"id", "gnome/" + e.uuid}, {"n", e.name}, {"d", d + "."}, {"w", ""}, {"on", e.on ? 1 : 0}};
        if (!e.changeable) {
            // Rebuilt from d rather than appended to the row's text, which already ends with a
            // full stop.
            row["d"] = d + ". Переключение запрещено настройками системы.";
            row["fixed"] = 1;
        }
        rows.push_back(row);
    }
    return rows;
}

Value systemServices() {
    auto rows = Value::array();
    auto jobs = Startup::jobs("/Library/LaunchDaemons", "system", "");
    if (Units::present()) {
        auto units = Units::jobs("/etc/systemd/system", Units::system, "").jobs;
        // Launch daemons, units and packaged units end up in one list, so a single loop below
        // makes the rows for both platforms.
        jobs.insert(jobs.end(), units.begin(), units.end());
        auto packaged = Units::installed({"/usr/lib/systemd/system", "/lib/systemd/system"}, "/etc/systemd/system", "").jobs;
        jobs.insert(jobs.end(), packaged.begin(), packaged.end());
    }
    for (auto& job : jobs) {
        // The row carries just the key, and set passes just that key on, so the entry itself is
        // handed to Startup before the row goes out.
        Startup::keep(job.entry);
        rows.push_back({{"id", "job/" + job.entry.key}, {"n", job.entry.name},
                        {"d", "Системная служба " + job.entry.label + ". Для переключения нужен пароль администратора."},
                        {"w", job.orphan ? "остаток" : ""}, {"on", job.on ? 1 : 0}});
    }
    return rows;
}

bool switchKit(const std::string& id, bool on) {
    std::optional<std::string> bundle;
    {
        // The bundle identifier is copied out and the lock released before pluginkit runs, so
        // other threads do not wait for it.
        std::lock_guard hold(tablesLock);
        if (auto it = kits.find(id); it != kits.end()) bundle = it->second;
    }
    return bundle && Shell::run(pluginkit, {"-e", on ? "use" : "ignore", "-i", *bundle}, 15).code == 0;
}

bool switchFile(const std::string& id, bool on) {
    if (!on) {
        // Dropping the five characters of "file/" leaves the Registry identifier from fileRows.
        // The "op" in the answer is the journal entry, needed later to undo the move; a missing,
        // zero or negative one counts as failure.
        auto op = Bin::move({id.substr(5)})["op"];
        if (!op.is_number_integer() || op.get<int64_t>() <= 0) return false;
        std::lock_guard hold(tablesLock);
        moved[id] = op.get<int64_t>();
        return true;
    }
    std::optional<int64_t> op;
    {
        std::lock_guard hold(tablesLock);
        if (auto it = moved.find(id); it != moved.end()) {
            op = it->second;
            // Erased under the same lock as it is read, so of two simultaneous calls one gets the
            // journal entry and the other returns false instead of undoing it twice.
            moved.erase(it);
        }
    }
    if (!op) return false;
    auto back = Bin::undo(*op)["n"];
    // Success means that at least one item came back.
    return back.is_number_integer() && back.get<int64_t>() > 0;
}

}  // namespace

Value browserRows() {
    auto rows = Value::array();
    for (auto& b : browsers) {
        // Both platforms' locations are tried without asking which system is running.
        addBrowser(rows, b.name, HOME() + "/Library/Application Support/" + b.mac);
        // An empty xdg would make the base the configuration folder itself, and its own subfolders
        // would be taken for profiles.
        if (*b.xdg) addBrowser(rows, b.name, os::configHome() + "/" + b.xdg);
        if (*b.xdg)
            for (auto& folder : os::inSnaps(b.xdg)) addBrowser(rows, b.name, folder);
    }
    return rows;
}

Value kitRows(const std::string& point, const std::string& label) {
    auto rows = Value::array();
    auto out = Shell::run(pluginkit, {"-mAvvv", "-p", point}, 15).out;
    Record r;
    std::istringstream in(out);
    for (std::string raw; std::getline(in, raw);) {
        auto line = trimmed(raw);
        // A header such as "+    com.example.clip(1.2)" opens a new record. The test for " = "
        // keeps out detail lines whose path also has a bracket and a dot, such as "Path =
        // /Applications/Foo (old).app".
        if (line.find('(') != std::string::npos && line.find(" = ") == std::string::npos && line.find('.') != std::string::npos) {
            finish(r, label, rows);
            // Cleared so that a plug-in without a path or display name does not inherit those of
            // the one before.
            r = {};
            r.id = line.substr(0, line.find('('));
            // In the header example the text before the bracket is "+    com.example.clip": the
            // sign becomes the mark and the trimmed rest the identifier.
            if (!r.id.empty() && std::string("+-!?").find(r.id[0]) != std::string::npos) {
                r.mark = r.id.substr(0, 1);
                r.id = trimmed(r.id.substr(1));
            }
        } else if (line.starts_with("Path = ")) {
            r.path = line.substr(7);
        } else if (line.starts_with("Display Name = ")) {
            r.name = line.substr(15);
        }
    }
    // A record is closed by the next header, so the last one has to be closed here.
    finish(r, label, rows);
    return rows;
}

Value fileRows(const std::string& folder, const std::string& description) {
    auto rows = Value::array();
    auto dir = HOME() + "/" + folder;
    for (auto& name : names(dir)) {
        if (name.starts_with(".")) continue;
        auto path = dir + "/" + name;
        // Registered on listing because switchFile later gives the bin this identifier, not a
        // path.
        auto id = Registry::add(path, treeSize(path), Rule::leftover, dir);
        auto dot = name.rfind('.');
        // Cuts at the last dot: "Foo.bar.plugin" becomes "Foo.bar". Names starting with a dot were
        // skipped above, so the result is never empty.
        rows.push_back({{"id", "file/" + id}, {"n", dot == std::string::npos ? name : name.substr(0, dot)},
                        {"d", description}, {"w", ""}, {"on", 1}});
    }
    return rows;
}

Value list() {
    {
        // The lock must end with this block: finish takes the same mutex for each plug-in, and
        // std::mutex is not recursive, so holding it longer would deadlock.
        std::lock_guard hold(tablesLock);
        kits.clear();
    }
    auto browsersAndSafari = browserRows();
    for (auto& row : mozillaRows(false)) browsersAndSafari.push_back(row);
    for (auto& kind : safariKinds)
        for (auto& row : kitRows(kind.point, kind.label)) {
            // Safari's rows keep their "kit/" identifiers but are marked as display only, unlike
            // the system plug-ins below that come from the same function.
            row["fixed"] = 1;
            row["d"] = row["d"].get<std::string>() + ". Отключается в настройках Safari.";
            browsersAndSafari.push_back(row);
        }
    auto plugins = Value::array();
    for (auto& kind : systemKinds)
        for (auto& row : kitRows(kind.point, kind.label)) plugins.push_back(row);
    for (auto& folder : pluginFolders)
        for (auto& row : fileRows(folder.name, folder.description)) plugins.push_back(row);
    auto groups = Value::array();
    auto add = [&](const char* title, const Value& rows) {
        // A group without rows is left out, which also hides the groups that belong to the other
        // platform.
        if (!rows.empty()) groups.push_back({{"g", title}, {"items", rows}});
    };
    add("Расширения браузеров", browsersAndSafari);
    add("Дополнения Thunderbird", mozillaRows(true));
    add("Расширения GNOME Shell", shellRows());
    add("Фоновые службы программ", systemServices());
    add("Плагины", plugins);
    return groups;
}

Value set(const std::string& id, bool on) {
    bool ok = false;
    // An unknown prefix falls through to ok false. The "job/" branch returns Startup's own answer
    // whole, while the others report just ok. The length test on "gnome/" refuses an empty
    // extension name.
    if (id.starts_with("kit/")) ok = switchKit(id, on);
    else if (id.starts_with("job/")) return Startup::set(id.substr(4), on);
    else if (id.starts_with("file/")) ok = switchFile(id, on);
    else if (id.starts_with("gnome/")) ok = id.size() > 6 && os::switchShellExtension(id.substr(6), on);
    return {{"ok", ok}};
}

}  // namespace Extras
