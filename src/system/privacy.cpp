#include "system/privacy.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "apps/apps.h"
#include "core/modules.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "core/sqlite.h"
#include "core/wording.h"
#include "platform/os.h"
#include "removal/bin.h"
#include "removal/inside.h"
#include "removal/registry.h"
#include "system/mozilla.h"

namespace Privacy {
namespace {

struct Browser {
    const char* name;
    const char* folder;   // under ~/Library/Application Support
    const char* id;
    const char* config;   // under ~/.config; "" where there is no Linux edition
    const char* flatpak;  // the Linux edition's Flatpak id; "" where there is none
    // Compared for equality with what os::programs() and os::runningFlatpaks() return, so a name
    // must be complete: msedge matches, edge does not.
    std::vector<std::string> programs;  // the Linux edition's executables and Flatpak id
};

// An empty config or flatpak makes browserFolders() leave that folder out: Arc, with both empty,
// has just its Mac folder. An entry with a Flatpak id also needs config, which is the last part of
// the path inside the sandbox.
const Browser browsers[] = {
    {"Chrome", "Google/Chrome", "com.google.Chrome", "google-chrome", "com.google.Chrome", {"chrome", "com.google.Chrome"}},
    {"Brave", "BraveSoftware/Brave-Browser", "com.brave.Browser", "BraveSoftware/Brave-Browser", "com.brave.Browser",
     {"brave", "com.brave.Browser"}},
    {"Edge", "Microsoft Edge", "com.microsoft.edgemac", "microsoft-edge", "com.microsoft.Edge",
     {"msedge", "com.microsoft.Edge"}},
    {"Arc", "Arc/User Data", "company.thebrowser.Browser", "", "", {}},
    {"Яндекс Браузер", "Yandex/YandexBrowser", "ru.yandex.desktop.yandex-browser", "yandex-browser", "",
     {"yandex_browser"}},
    {"Vivaldi", "Vivaldi", "com.vivaldi.Vivaldi", "vivaldi", "com.vivaldi.Vivaldi", {"vivaldi-bin", "com.vivaldi.Vivaldi"}},
    {"Chromium", "Chromium", "org.chromium.Chromium", "chromium", "org.chromium.Chromium",
     {"chromium", "org.chromium.Chromium"}},
};

// Firefox: what runs it; its profiles.ini on the Mac. Its Linux editions and its forks are
// found by their profiles.ini (Mozilla::roots).
const char* const firefoxId = "org.mozilla.firefox";
const std::vector<std::string> firefoxPrograms = {"firefox", "firefox-esr", "firefox-bin", "org.mozilla.firefox"};


// Shell and interpreter histories: where each program keeps its own, relative to the home, and
// its name in the description ("@data/" and "@state/" stand for the XDG data and state folders).
const std::pair<const char*, const char*> histories[] = {
    {".bash_history", "bash"}, {".zsh_history", "zsh"}, {".zhistory", "zsh"}, {".histfile", "zsh"},
    {"@data/fish/fish_history", "fish"}, {".python_history", "Python"}, {".node_repl_history", "Node.js"},
    {".lesshst", "less"}, {"@state/lesshst", "less"}, {".wget-hsts", "wget"}, {".psql_history", "psql"},
    {".mysql_history", "MySQL"}, {".sqlite_history", "SQLite"}, {".viminfo", "Vim"},
};

// Chromium's session files in a profile: the open tabs it restores at start.
const char* const chromiumSessions[] = {"Sessions", "Current Session", "Current Tabs", "Last Session", "Last Tabs"};

// What Chromium's own clearing of the history empties beside History (chrome_browsing_data_remover_delegate.cc
// and the history service's observers): the page icons, the most visited pages, the visited-link
// table, the address bar's shortcuts and its predictions. Each file holds only what the history
// gave it and is made afresh, so each goes whole, its journal with it.
const char* const historyFiles[] = {"History", "History-journal", "Visited Links", "Top Sites", "Top Sites-journal",
                                    "Favicons", "Favicons-journal", "Shortcuts", "Shortcuts-journal",
                                    "Network Action Predictor", "Network Action Predictor-journal"};
const char* const cookieFiles[] = {"Cookies", "Cookies-journal", "Network/Cookies", "Network/Cookies-journal"};
// The -wal file can hold the newest visits before they reach History.db, so moving the database
// alone could leave part of the history behind.
const char* const safariHistory[] = {"History.db", "History.db-wal", "History.db-shm", "History.db-lock"};
const char* const safariCookies[] = {"/Library/Cookies/Cookies.binarycookies",
                                     "/Library/Containers/com.apple.Safari/Data/Library/Cookies/Cookies.binarycookies"};

// The position here is the right's number throughout: it indexes Flags, the flag columns of a
// grants() row and shortNames, so the two arrays must keep the same order. Right 2 is
// kTCCServiceScreenCapture here and ScreenCapture below.
const char* const services[] = {"kTCCServiceCamera", "kTCCServiceMicrophone", "kTCCServiceScreenCapture",
                                "kTCCServiceSystemPolicyAllFiles"};
const char* const shortNames[] = {"Camera", "Microphone", "ScreenCapture", "SystemPolicyAllFiles"};

std::mutex tracesLock;
std::vector<Trace> traces;

// Guards clearClipboard, which stays empty until clipboard() is called; until then build() offers
// no clipboard trace.
std::mutex clipboardLock;
std::function<void()> clearClipboard;

// ---- the databases, through the module sqlite -------------------------------------------

using Sqlite::uri;

template <typename Entry> Entry sqlite(const char* name) {
    return reinterpret_cast<Entry>(Modules::find("sqlite", name));
}

using Steps = std::vector<std::pair<std::string, std::string>>;  // a statement, and the table it needs

bool clear(const std::string& database, double seconds, const Steps& steps) {
    using Entry = void (*)(const std::string&, double, const Steps&, bool&);
    static auto entry = sqlite<Entry>("brinefold_sqlite_clear");
    bool ok = false;
    if (entry) entry(uri(database, "mode=rw"), seconds, steps, ok);
    return ok;
}

// Empties the download log in place; the file stays, as the system expects it.
bool clearDownloads(const std::string& database) {
    return clear(database, 20, {{"delete from LSQuarantineEvent", ""}});
}

// ---- the traces -------------------------------------------------------------------------

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A browser's folders: the Mac's, the Linux edition's in ~/.config, its Flatpak's and its snap's.
std::vector<std::string> browserFolders(const Browser& b) {
    std::vector<std::string> out = {HOME() + "/Library/Application Support/" + b.folder};
    if (*b.config) out.push_back(os::configHome() + "/" + b.config);
    if (*b.flatpak) out.push_back(HOME() + "/.var/app/" + b.flatpak + "/config/" + b.config);
    if (*b.config)
        for (auto& folder : os::inSnaps(b.config)) out.push_back(folder);
    return out;
}

std::string addresses(int64_t n) {
    return std::to_string(n) + " " + plural(n, "адрес", "адреса", "адресов");
}

// The relative word agrees with the count as the noun does: «21 адрес, который…».
std::string visited(int64_t n) {
    return addresses(n) + ", " + plural(n, "который", "которые", "которые") + " вы открывали";
}

// What the browsers hold beside their histories, gathered into traces of their own.
struct Gathered {
    std::vector<std::string> cookies, cookieApps, forms, formApps, formInside, sessions, sessionApps;
};

void addOnce(std::vector<std::string>& list, const std::string& id) {
    if (std::ranges::count(list, id) == 0) list.push_back(id);
}

// A browser of Mozilla's family with the folders of its profiles.ini and what runs it; Firefox
// keeps its Mac identifier whatever edition it is.
struct Family {
    std::string id, name;
    std::vector<std::string> roots, runs;
};

std::vector<Family> mozillaBrowsers() {
    std::vector<Family> out = {{firefoxId, "Firefox", {HOME() + "/Library/Application Support/Firefox"}, firefoxPrograms}};
    for (auto& root : Mozilla::roots()) {
        if (root.mail) continue;
        auto id = root.program == "Firefox" ? std::string(firefoxId) : root.runs[0];
        auto family = std::ranges::find(out, id, &Family::id);
        if (family == out.end()) family = out.insert(out.end(), {id, root.program, {}, {}});
        family->roots.push_back(root.path);
        for (auto& program : root.runs) addOnce(family->runs, program);
    }
    return out;
}

void addBrowser(const Browser& b, std::vector<Trace>& out, Gathered& g) {
    int64_t total = 0;
    std::vector<std::string> files;
    for (auto& folder : browserFolders(b))
        for (auto& entry : sorted(names(folder))) {
            if (entry != "Default" && !entry.starts_with("Profile")) continue;
            auto profile = folder + "/" + entry;
            if (auto n = count(profile + "/History", "select count(*) from urls")) {
                total += *n;
                for (auto name : historyFiles) files.push_back(profile + "/" + name);
            }
            for (auto name : cookieFiles)
                if (exists(profile + "/" + name)) g.cookies.push_back(profile + "/" + name);
            // Web Data keeps what was typed into forms beside saved cards, addresses and search
            // engines: only the typed entries are traces, cleared inside it.
            if (count(profile + "/Web Data", "select count(*) from autofill").value_or(0) > 0) {
                g.formInside.push_back(profile + "/Web Data");
                addOnce(g.formApps, b.id);
            }
            for (auto name : chromiumSessions)
                if (exists(profile + "/" + name)) {
                    g.sessions.push_back(profile + "/" + name);
                    addOnce(g.sessionApps, b.id);
                }
        }
    if (files.empty()) return;
    out.push_back({"h" + std::string(b.id), "История " + std::string(b.name),
                   visited(total), 1, "", files, {b.id}, nullptr});
    g.cookieApps.push_back(b.id);
}

// Firefox and its forks keep history and bookmarks in one database, places.sqlite: its history
// is cleared inside it. Cookies, form history and the session are files of their own.
void addFirefox(const Family& f, std::vector<Trace>& out, Gathered& g) {
    int64_t total = 0;
    std::vector<std::string> databases;
    for (auto& root : f.roots)
        for (auto& listed : Mozilla::profiles(root)) {
            auto& profile = listed.path;
            auto places = profile + "/places.sqlite";
            if (auto n = count(places, "select count(distinct place_id) from moz_historyvisits")) {
                total += *n;
                databases.push_back(places);
                // The icons of the pages it lists, cleared after it, against what it keeps.
                auto icons = profile + "/favicons.sqlite";
                if (count(icons, "select count(*) from moz_pages_w_icons")) databases.push_back(icons);
            }
            auto gather = [&](std::vector<std::string>& list, std::vector<std::string>& apps, const std::string& name) {
                if (!exists(profile + "/" + name)) return;
                list.push_back(profile + "/" + name);
                addOnce(apps, f.id);
            };
            for (auto name : {"cookies.sqlite", "cookies.sqlite-wal", "cookies.sqlite-shm"})
                gather(g.cookies, g.cookieApps, name);
            for (auto name : {"formhistory.sqlite", "formhistory.sqlite-wal", "formhistory.sqlite-shm"})
                gather(g.forms, g.formApps, name);
            for (auto name : {"sessionstore.jsonlz4", "sessionstore-backups", "sessionCheckpoints.json"})
                gather(g.sessions, g.sessionApps, name);
        }
    if (databases.empty()) return;
    Trace t{"h" + f.id, "История " + f.name, visited(total), 1, "", {}, {f.id}, nullptr};
    t.inside = databases;
    out.push_back(std::move(t));
}

void addSafari(std::vector<Trace>& out) {
    auto folder = HOME() + "/Library/Safari";
    auto n = count(folder + "/History.db", "select count(*) from history_items");
    if (!n) return;
    std::vector<std::string> files;
    for (auto name : safariHistory) files.push_back(folder + "/" + name);
    out.push_back({"hsafari", "История Safari", addresses(*n), 1, "", files, {"com.apple.Safari"}, nullptr});
}

// The Mac's lists of recent documents, and the Linux desktops' lists: GTK's recently-used file
// and KDE's entries. Clearing the trace clears them all, so none comes back on the next look.
void addRecent(std::vector<Trace>& out) {
    auto lists = HOME() + "/Library/Application Support/com.apple.sharedfilelist";
    auto apps = lists + "/com.apple.LSSharedFileList.ApplicationRecentDocuments";
    std::vector<std::string> files;
    for (auto& name : sorted(names(apps))) files.push_back(apps + "/" + name);
    for (auto& name : sorted(names(lists)))
        if (name.starts_with("com.apple.LSSharedFileList.RecentDocuments")) files.push_back(lists + "/" + name);
    auto desktop = os::dataHome() + "/recently-used.xbel";
    if (exists(desktop)) files.push_back(desktop);
    auto kde = os::dataHome() + "/RecentDocuments";
    for (auto& name : sorted(names(kde)))
        if (name.ends_with(".desktop")) files.push_back(kde + "/" + name);
    if (files.empty()) return;
    out.push_back({"recent", "Недавние документы", "Списки «Недавние» в программах. Сами файлы остаются.", 1, "",
                   files, {}, nullptr});
}

void addDownloads(std::vector<Trace>& out) {
    auto database = HOME() + "/Library/Preferences/com.apple.LaunchServices.QuarantineEventsV2";
    auto n = count(database, "select count(*) from LSQuarantineEvent");
    if (!n || *n < 1) return;
    // The action owns a copy of the path because it runs later, from wipe(), after this function
    // has returned. It works on the database directly and not through the journal, so it adds
    // nothing to ops.
    out.push_back({"downs", "Список загрузок",
                   std::to_string(*n) + " " + plural(*n, "запись", "записи", "записей") +
                       " о том, что и откуда скачано. Файлы остаются.",
                   1, "", {}, {}, [database] { return clearDownloads(database); }});
}

// Quick Look's cache through its own tool; where there is none, the desktop's thumbnail cache,
// whose folders go to the Trash like any file trace.
void addPreviews(std::vector<Trace>& out) {
    Trace t{"ql", "Миниатюры", "Уменьшенные копии картинок и документов, в том числе уже удалённых.", 1, "", {}, {}, nullptr};
    if (access(Shell::where("/usr/bin/qlmanage").c_str(), X_OK) == 0) {
        t.act = [] { return Shell::run("/usr/bin/qlmanage", {"-r", "cache"}, 30).code == 0; };
    } else {
        auto cache = os::cacheHome() + "/thumbnails";
        for (auto& name : sorted(names(cache))) t.files.push_back(cache + "/" + name);
    }
    out.push_back(std::move(t));
}

void addClipboard(std::vector<Trace>& out) {
    std::lock_guard hold(clipboardLock);
    if (!clearClipboard) return;
    // The trace keeps its own copy of the function, so clearing neither needs clipboardLock nor
    // depends on a later clipboard() call.
    auto clear = clearClipboard;
    out.push_back({"clip", "Буфер обмена", "То, что сейчас скопировано.", 0, "", {}, {},
                   [clear] { clear(); return true; }});
}

// What shells and interpreters remember of what was typed in them.
void addShells(std::vector<Trace>& out) {
    std::vector<std::string> files, tools;
    for (auto& [where, tool] : histories) {
        std::string rel = where;
        // The cut leaves the slash in place: @data/fish/fish_history loses its first 5 characters
        // and becomes the data folder plus /fish/fish_history; @state is 6 characters long.
        auto path = rel.starts_with("@data/")    ? os::dataHome() + rel.substr(5)
                    : rel.starts_with("@state/") ? os::stateHome() + rel.substr(6)
                                                 : HOME() + "/" + rel;
        if (!exists(path)) continue;
        files.push_back(path);
        addOnce(tools, tool);
    }
    if (files.empty()) return;
    std::string names;
    for (auto& t : tools) names += (names.empty() ? "" : ", ") + t;
    out.push_back({"shell", "История команд", "Что набрано в терминале и в консолях программ: " + names + ".", 1,
                   "прежние команды не подскажутся", files, {}, nullptr});
}

void addForms(std::vector<Trace>& out, const Gathered& g) {
    if (g.forms.empty() && g.formInside.empty()) return;
    Trace t{"forms", "Данные форм", "То, что вы вводили в поля на сайтах.", 1, "", g.forms, g.formApps, nullptr};
    t.inside = g.formInside;
    out.push_back(std::move(t));
}

void addSessions(std::vector<Trace>& out, const Gathered& g) {
    if (g.sessions.empty()) return;
    out.push_back({"session", "Открытые вкладки", "Вкладки и окна, которые браузер откроет при запуске.", 0,
                   "вкладки прошлого раза не откроются", g.sessions, g.sessionApps, nullptr});
}

void addCookies(std::vector<Trace>& out, Gathered& g) {
    for (auto path : safariCookies) {
        if (!exists(HOME() + path)) continue;
        g.cookies.push_back(HOME() + path);
        g.cookieApps.push_back("com.apple.Safari");
    }
    if (g.cookies.empty()) return;
    out.push_back({"cookies", "Файлы cookie", "Сайты забудут вас.", 0, "придётся войти заново", g.cookies,
                   g.cookieApps, nullptr});
}

// ---- clearing ---------------------------------------------------------------------------

std::optional<Trace> traceWith(const std::string& key) {
    // Returns a copy, so the lock is released before the slow clearing starts and a list() running
    // meanwhile can replace the table.
    std::lock_guard hold(tracesLock);
    for (auto& t : traces)
        if (t.key == key) return t;
    return std::nullopt;
}

std::string withoutApp(std::string name) {
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app")) name.erase(at, 4);
    return name;
}

// What runs on Linux: the executables' file names and the Flatpak applications.
std::vector<std::string> linuxRunning() {
    auto out = os::programs();
    for (auto& id : os::runningFlatpaks()) out.push_back(id);
    return out;
}

// The Linux browsers an identifier stands for: each one's name and what says that it runs.
std::vector<std::pair<std::string, std::vector<std::string>>> editions(const std::string& id) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (auto& b : browsers)
        if (id == b.id) out.push_back({b.name, b.programs});
    for (auto& f : mozillaBrowsers())
        if (id == f.id) out.push_back({f.name, f.runs});
    return out;
}

// The name of the application that keeps the trace, if one with this identifier runs: a Mac
// bundle, or the Linux edition of a browser.
std::optional<std::string> runningName(const std::string& id, const Trace& trace,
                                       const std::vector<std::string>& busy) {
    if (Apps::isRunning(id)) {
        auto at = os::application(id);
        return at ? withoutApp(os::displayName(*at)) : trace.name;
    }
    auto runs = [&](const std::vector<std::string>& programs) {
        return std::ranges::any_of(programs, [&](auto& p) { return std::ranges::count(busy, p) > 0; });
    };
    for (auto& [name, programs] : editions(id))
        if (runs(programs)) return name;
    return std::nullopt;
}

// A trace with no apps, such as the shell histories, is never held back. Otherwise one running
// application is enough to stop the whole trace: with cookies of Chrome and Firefox gathered
// together, an open Firefox keeps both from being cleared. The list of running Linux programs is
// read once for all ids.
std::optional<std::string> keeper(const Trace& trace) {
    if (trace.apps.empty()) return std::nullopt;
    auto busy = linuxRunning();
    for (auto& id : trace.apps)
        if (auto name = runningName(id, trace, busy)) return name;
    return std::nullopt;
}

std::string parent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Moves the trace's files that are still there to the Trash as one deed; true when none failed.
bool moveFiles(const Trace& trace, Value& ops) {
    std::vector<std::string> ids;
    for (auto& f : trace.files)
        if (exists(f)) ids.push_back(Registry::add(f, 0, Rule::trace, parent(f)));
    // Nothing left to move counts as cleared, so wiping the same trace twice succeeds both times.
    if (ids.empty()) return true;
    auto moved = Bin::move(ids);
    // The operation is passed on even when some files failed, so the caller still learns of the
    // ones that were moved.
    if (moved["op"].get<int64_t>() > 0) ops.push_back(moved["op"]);
    return moved["failed"].get<int64_t>() == 0;
}

// The program whose running keeps the trace's databases open: its browsers' names and what
// says that they run.
Inside::Keeper keeperOf(const Trace& trace) {
    Inside::Keeper k;
    auto add = [&](const std::string& name, const std::vector<std::string>& programs) {
        k.name += (k.name.empty() ? "" : ", ") + name;
        k.programs.insert(k.programs.end(), programs.begin(), programs.end());
    };
    for (auto& id : trace.apps)
        for (auto& [name, programs] : editions(id)) add(name, programs);
    return k;
}

// A database that also keeps what the user keeps is cleared inside (Inside::clear): a cleared
// copy takes its place, the file goes to the Trash through the journal, and undo brings the
// history back.
bool clearInside(const std::string& database, const Inside::Keeper& keeper, Value& ops) {
    auto cleared = Inside::clear(database, keeper);
    if (cleared.op > 0) ops.push_back(cleared.op);
    return cleared.why.empty();
}

bool clearAll(const Trace& trace, Value& ops) {
    bool ok = moveFiles(trace, ops);
    auto keeper = keeperOf(trace);
    for (auto& database : trace.inside) ok = clearInside(database, keeper, ops) && ok;
    return ok;
}

// ---- permissions ------------------------------------------------------------------------

using Flags = std::array<int, 4>;

std::string query(const char* granted) {
    std::string q = std::string("select client, service from access where ") + granted + " and service in ('";
    for (size_t i = 0; i < 4; i++) q += std::string(i ? "','" : "") + services[i];
    return q + "')";
}

// Since macOS 11 a grant is auth_value 2; the older layout said allowed 1.
void readGrants(const std::string& database, std::map<std::string, Flags>& clients) {
    if (!isRegular(database)) return;
    using Rows = std::vector<std::pair<std::string, std::string>>;
    using Entry = void (*)(const std::string&, const std::vector<std::string>&, Rows&);
    static auto entry = sqlite<Entry>("brinefold_sqlite_pairs");
    Rows rows;
    if (entry) entry(uri(database, "mode=ro"), {query("auth_value = 2"), query("allowed = 1")}, rows);
    for (auto& [client, service] : rows) {
        if (client.empty()) continue;
        for (size_t i = 0; i < 4; i++)
            if (service == services[i]) clients[client][i] = 1;
    }
}

std::optional<std::string> clientName(const std::string& client) {
    // A client may be an executable's path: /usr/local/bin/tool is shown as tool. A bundle id
    // whose application is not found gives nullopt, and grants() leaves it out.
    if (client.starts_with("/")) return client.substr(client.rfind('/') + 1);
    auto at = os::application(client);
    if (!at) return std::nullopt;
    return withoutApp(os::displayName(*at));
}

// Serves as the list of rights withdraw() accepts as well as a source of titles; sandboxGrants()
// shows a right that is missing here under its raw key.
const std::map<std::string, const char*> rightNames = {
    {"portal:camera", "Камера"},
    {"portal:microphone", "Микрофон"},
    {"portal:speakers", "Динамики"},
    {"portal:location", "Местоположение"},
    {"portal:screenshot", "Снимки экрана"},
    {"portal:notification", "Уведомления"},
    {"portal:background", "Работа в фоне"},
    {"portal:wallpaper", "Обои"},
    {"flatpak:devices", "Все устройства: камера, USB"},
    {"flatpak:home", "Домашняя папка"},
    {"flatpak:host", "Все файлы компьютера"},
    {"flatpak:network", "Сеть"},
    {"flatpak:pulseaudio", "Звук и микрофон"},
};

// An application of the grants by its name in the menu; the store keeps programs outside a
// sandbox under an empty id.
std::string appName(const std::string& id, const std::vector<os::DesktopProgram>& programs) {
    if (id.empty()) return "Программы вне песочницы";
    for (auto& p : programs)
        if (p.id == id) return p.name;
    return id;
}

}  // namespace

std::optional<int64_t> count(const std::string& database, const std::string& sql) {
    if (!isRegular(database)) return std::nullopt;
    using Entry = void (*)(const std::string&, const std::string&, std::optional<int64_t>&);
    static auto entry = sqlite<Entry>("brinefold_sqlite_count");
    std::optional<int64_t> out;
    if (entry) entry(uri(database, "immutable=1"), sql, out);
    return out;
}

std::vector<Trace> build() {
    std::vector<Trace> out;
    Gathered gathered;
    for (auto& b : browsers) addBrowser(b, out, gathered);
    for (auto& f : mozillaBrowsers()) addFirefox(f, out, gathered);
    addSafari(out);
    addRecent(out);
    addDownloads(out);
    addPreviews(out);
    addClipboard(out);
    addShells(out);
    addForms(out, gathered);
    addSessions(out, gathered);
    addCookies(out, gathered);
    return out;
}

Value list() {
    auto found = build();
    Value rows = Value::array();
    for (auto& t : found) rows.push_back({{"key", t.key}, {"n", t.name}, {"d", t.what}, {"on", t.on}, {"warn", t.warn}});
    {
        // The search above runs without the lock; the finished table then replaces the old one in
        // a single step.
        std::lock_guard hold(tracesLock);
        traces = std::move(found);
    }
    return {{"traces", rows}, {"perms", grants()}, {"sandbox", sandboxGrants()}, {"closed", os::fullAccess() ? 0 : 1}};
}

Value wipe(const std::vector<std::string>& keys) {
    Value done = Value::array(), ops = Value::array();
    std::set<std::string> busy;
    for (auto& key : keys) {
        auto trace = traceWith(key);
        // A key the last list() did not contain is skipped and appears in neither done nor busy. A
        // key whose clearing fails is likewise missing from both.
        if (!trace) continue;
        if (auto name = keeper(*trace)) {
            busy.insert(*name);
            continue;
        }
        bool cleared = trace->act ? trace->act() : clearAll(*trace, ops);
        if (cleared) done.push_back(key);
    }
    Value names = Value::array();
    for (auto& n : busy) names.push_back(n);
    return {{"done", done}, {"busy", names}, {"ops", ops}};
}

Value grants() {
    std::map<std::string, Flags> clients;
    readGrants(HOME() + "/Library/Application Support/com.apple.TCC/TCC.db", clients);
    readGrants("/Library/Application Support/com.apple.TCC/TCC.db", clients);
    std::vector<std::pair<std::string, Value>> rows;
    for (auto& [client, f] : clients) {
        auto name = clientName(client);
        if (!name) continue;
        rows.push_back({lowercase(*name), Value::array({*name, f[0], f[1], f[2], f[3], client})});
    }
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Value out = Value::array();
    for (auto& r : rows) out.push_back(r.second);
    return out;
}

Value revoke(const std::string& client, int64_t right) {
    // A client with other characters is refused before the tool runs, and so is a path, because of
    // its slashes. The range check keeps the index into shortNames between 0 and 3.
    auto safe = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'; };
    if (right < 0 || right > 3 || client.empty() || !std::all_of(client.begin(), client.end(), safe))
        return {{"ok", false}};
    auto ran = Shell::run("/usr/bin/tccutil", {"reset", shortNames[right], client}, 15);
    return {{"ok", ran.code == 0}};
}

Value sandboxGrants() {
    auto portal = os::portalGrants();
    auto grants = os::flatpakGrants();
    if (portal) grants.insert(grants.begin(), portal->begin(), portal->end());
    auto programs = os::desktopPrograms();
    bool flatpaks = Shell::present("/usr/bin/flatpak") ||
                    std::any_of(programs.begin(), programs.end(), [](auto& p) { return p.kind == os::DesktopProgram::Kind::flatpak; });
    std::map<std::string, Value> apps;
    for (auto& g : grants) {
        auto& app = apps[g.app];
        if (app.is_null()) app = {{"id", g.app}, {"n", appName(g.app, programs)}, {"rights", Value::array()}};
        auto name = rightNames.find(g.right);
        app["rights"].push_back({{"k", g.right}, {"n", name == rightNames.end() ? g.right : name->second}});
    }
    std::vector<std::pair<std::string, Value>> rows;
    for (auto& [id, app] : apps) rows.push_back({lowercase(app["n"].get<std::string>()), app});
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
    Value out = Value::array();
    for (auto& r : rows) out.push_back(r.second);
    return {{"apps", out}, {"portal", portal.has_value()}, {"flatpak", flatpaks}};
}

Value withdraw(const std::string& app, const std::string& right) {
    if (!rightNames.count(right)) return {{"ok", false}, {"why", "неизвестное разрешение"}};
    auto why = os::withdraw({app, right});
    return {{"ok", why.empty()}, {"why", why}};
}

void clipboard(std::function<void()> clear) {
    std::lock_guard hold(clipboardLock);
    clearClipboard = std::move(clear);
}

}  // namespace Privacy
