#include "scanners/junk.h"


#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "apps/apps.h"
#include "core/paths.h"
#include "core/wording.h"
#include "kinds/kinds.h"
#include "platform/os.h"
#include "removal/bin.h"
#include "removal/guard.h"
#include "removal/registry.h"
#include "scanners/spots.h"
#include "system/mozilla.h"

namespace Junk {

std::atomic<bool> cautious = false;

namespace {

const std::set<std::string>& systemCaches() {
    static const std::set<std::string> names = {"CloudKit", "FamilyCircle", "GeoServices",
                                                "PassKit", "Metadata", "com.crashlytics.data"};
    return names;
}

// The running programs as the cache test sees them: identifiers and names, lowercased.
struct Running {
    std::vector<std::string> ids, names;
};

Running running(const std::vector<os::RunningApp>& apps) {
    Running r;
    for (auto& app : apps) {
        if (app.bundleId) r.ids.push_back(lowercase(*app.bundleId));
        auto name = lowercase(app.name);
        if (letters(name) >= 3) r.names.push_back(name);
    }
    return r;
}

// A dotted folder name is only ever an identifier; a short one is too likely to match by accident.
bool belongsToRunning(const std::string& entry, const Running& r) {
    auto l = lowercase(entry);
    if (std::ranges::find(r.ids, l) != r.ids.end()) return true;
    if (letters(l) < 3 || l.find('.') != std::string::npos) return false;
    for (auto& id : r.ids)
        if (id.find("." + l + ".") != std::string::npos || id.ends_with("." + l)) return true;
    for (auto& name : r.names)
        if (name.starts_with(l) || l.starts_with(name)) return true;
    return false;
}

bool hidden(const std::string& entry) {
    return entry.starts_with(".");
}

bool passedOver(const std::string& entry) {
    return entry.starts_with("com.apple.") || hidden(entry) || entry == BUNDLE() ||
           devCaches().contains(entry) || systemCaches().contains(entry);
}

// Installed applications by bundle identifier, the first found for each; read once a scan.
using Installed = std::map<std::string, std::string>;

Installed index(const std::vector<Program>& programs) {
    Installed out;
    for (auto& p : programs)
        if (!p.id.empty()) out.try_emplace(p.id, p.path);
    return out;
}

std::string prettyAmong(const std::string& name, const Installed& installed) {
    if (name.find('.') == std::string::npos || name.find(' ') != std::string::npos) return name;
    if (auto app = installed.find(name); app != installed.end()) {
        auto shown = os::displayName(app->second);
        for (auto at = shown.find(".app"); at != std::string::npos; at = shown.find(".app")) shown.erase(at, 4);
        return shown;
    }
    std::string last;
    for (size_t from = 0, dot; from <= name.size(); from = dot + 1) {
        dot = std::min(name.find('.', from), name.size());
        if (dot > from) last = name.substr(from, dot - from);
    }
    if (letters(last) <= 2) return name;
    return capitalised(last);
}

// A row the protection rules refuse (the skip list's among them) is shown held, but counts in no
// total: it will never be removed.
int64_t total(const std::vector<Candidate>& list) {
    Guard::Look look;
    int64_t sum = 0;
    for (auto& c : list) {
        auto found = Registry::get(c.id);
        if (!found || !look.refuse(*found)) sum += c.size;
    }
    return sum;
}

void tell(const Progress& progress, const std::string& label, int64_t bytes) {
    if (progress) progress(label, GB(bytes));
}

Value category(const char* key, const char* title, const std::string& explanation, int64_t bytes) {
    return {{"key", key}, {"n", title}, {"d", explanation}, {"s", GB(bytes)}, {"on", 1}};
}

// The two largest by name, how many more, and how many were left alone because their program runs.
std::string cacheExplanation(std::vector<Candidate> list, int skipped) {
    std::ranges::stable_sort(list, std::greater{}, &Candidate::size);
    std::string d = list[0].label;
    if (list.size() >= 2) d += ", " + list[1].label;
    if (list.size() >= 3) d += " и ещё " + std::to_string(list.size() - 2);
    if (skipped >= 1) d += ". Работающие программы пропущены: " + std::to_string(skipped);
    return d;
}

struct Held {
    std::string name;  // as people read it
    int64_t size;
};

Value heldSummary(std::vector<Held> held) {
    std::ranges::stable_sort(held, std::greater{}, &Held::size);
    int64_t sum = 0;
    Value names = Value::array();
    for (auto& h : held) {
        sum += h.size;
        if (names.size() < 3) names.push_back(h.name);
    }
    return {{"gb", GB(sum)}, {"names", names}, {"more", std::max<int64_t>(int64_t(held.size()) - 3, 0)}};
}

// One entry an area may offer: its name, where it lies and the folder it was found in. An
// entry of a Linux place (a twin) is labelled with its tilde path unless it has a name for
// people; entries with the same group make one row (a program's several cache folders).
struct Item {
    std::string name, path, under;
    bool twin;
    std::string shown = "";
    bool chosen = true;
    std::vector<std::string> holders = {};  // lowercased executables and Flatpak ids that hold it
    std::string group = "";
    bool app = false;  // name is a Flatpak id, shown by its application's name
};

// The items of an area with their sizes, measured in one parallel batch.
struct Area {
    std::vector<Item> items;
    std::vector<int64_t> measured;
};

Area measure(std::vector<Item> items) {
    std::vector<std::string> paths;
    for (auto& item : items) paths.push_back(item.path);
    auto measured = sizes(paths);
    return {std::move(items), std::move(measured)};
}

std::vector<Item> entries(const std::string& folder, const std::function<bool(const std::string&)>& passOver) {
    std::vector<Item> out;
    for (auto& entry : names(folder))
        if (!passOver(entry)) out.push_back({entry, folder + "/" + entry, folder, false});
    return out;
}

bool regular(const std::string& path) {
    auto st = info(path);
    return st && S_ISREG(st->st_mode);
}

bool logFile(const std::string& path, const std::string& name) {
    return !hidden(name) && name.ends_with(".log") && regular(path);
}

// A database keeps a journal of its own beside it, and that is no log: LevelDB's 000123.log lies
// beside CURRENT and a MANIFEST-* file (LevelDB's doc/impl.md, "Files"), SQLite's beside the
// database as NAME-wal, NAME-journal and NAME-shm (sqlite.org/tempfiles.html).
bool databaseFolder(const std::string& folder) {
    if (!regular(folder + "/CURRENT")) return false;
    return std::ranges::any_of(names(folder), [](const std::string& n) { return n.starts_with("MANIFEST-"); });
}

bool databaseFile(const std::string& name) {
    for (auto end : {"-wal", "-journal", "-shm", ".sqlite", ".sqlite3", ".db"})
        if (name.ends_with(end)) return true;
    return false;
}

// Every *.log file below a folder, its links not followed, none of a database's: one row each,
// found in its own folder.
void logsBelow(const std::string& root, std::vector<Item>& out) {
    namespace fs = std::filesystem;
    if (databaseFolder(root)) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        auto path = it->path().string();
        auto name = it->path().filename().string();
        if (it->is_directory(ec) && !it->is_symlink(ec) && databaseFolder(path)) it.disable_recursion_pending();
        else if (logFile(path, name)) out.push_back({name, path, it->path().parent_path().string(), true});
    }
}

// A program's logs folder is offered whole only while all it holds is what the program wrote
// about its work: one keeping a database or a database's journal anywhere below keeps records.
bool onlyLogs(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (databaseFolder(folder)) return false;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        auto path = it->path().string();
        if (databaseFile(it->path().filename().string())) return false;
        if (it->is_directory(ec) && !it->is_symlink(ec) && databaseFolder(path)) return false;
    }
    return !ec;
}

bool realFolder(const std::string& path) {
    auto st = info(path);
    return st && S_ISDIR(st->st_mode);
}

// The Flatpak application whose folder a path lies in, if any: ~/.var/app/ID/...
std::string flatpakOf(const std::string& path) {
    auto at = path.find("/.var/app/");
    if (at == std::string::npos) return "";
    auto from = at + 10;
    return path.substr(from, path.find('/', from) - from);
}

// The snap whose homes a path lies in, if any: ~/snap/NAME/...
std::string snapOf(const std::string& path) {
    auto root = HOME() + "/snap/";
    if (!path.starts_with(root)) return "";
    return path.substr(root.size(), path.find('/', root.size()) - root.size());
}

// The entries of a cache folder that a program of Mozilla's family keeps its profiles' caches
// in, by the profiles.ini it keeps (~/.cache/librewolf for ~/.librewolf): known as its caches.
std::map<std::string, os::CacheKind> mozillaCaches(const std::string& folder) {
    std::map<std::string, os::CacheKind> out;
    for (auto& root : Mozilla::roots()) {
        if (!root.cache.starts_with(folder + "/") || !realFolder(root.cache)) continue;
        auto entry = root.cache.substr(folder.size() + 1);
        std::vector<std::string> holders;
        for (auto& program : root.runs) holders.push_back(lowercase(program));
        out.try_emplace(entry.substr(0, entry.find('/')), os::CacheKind{os::CacheKind::Is::cache, root.program, holders});
    }
    return out;
}

// An entry of ~/.cache: a known program's cache is chosen and named (one row with the program's
// other caches), an unknown one offered unchosen, one that keeps the user's own data never
// offered. What a snap's cache folder holds is the snap's: chosen, one row a snap.
void cacheEntry(const os::Twin& t, const std::string& name, const std::map<std::string, os::CacheKind>& mozilla,
                std::vector<Item>& out) {
    auto kind = os::cacheKind(name);
    if (auto it = mozilla.find(name); kind.is == os::CacheKind::Is::unknown && it != mozilla.end()) kind = it->second;
    if (kind.is == os::CacheKind::Is::keeps) return;
    auto known = kind.is == os::CacheKind::Is::cache;
    auto snap = snapOf(t.path);
    Item item{name, t.path + "/" + name, t.path, true, known ? kind.name : "", known, kind.holders};
    item.holders.push_back(lowercase(name));
    if (known) item.group = "known:" + kind.name;
    if (!snap.empty()) {
        item.holders.push_back(snap);
        if (!known) item = {name, item.path, t.path, true, snap + " (snap)", true, item.holders, "snap:" + snap};
    }
    out.push_back(std::move(item));
}

// Chromium 156 writes DawnWebGPUCache and DawnGraphiteCache in a profile and GPUPersistentCache
// beside Local State, where earlier releases wrote DawnCache and GraphiteDawnCache.
const char* const chromiumCaches[] = {"Cache", "Code Cache", "GPUCache", "DawnCache", "GraphiteDawnCache",
                                      "DawnWebGPUCache", "DawnGraphiteCache", "GPUPersistentCache",
                                      "GrShaderCache", "ShaderCache", "Service Worker/CacheStorage",
                                      "Service Worker/ScriptCache"};

// A Chromium or Electron profile keeps its settings in these files; only beside them is a
// folder named Cache surely the browser engine's cache.
bool chromiumLike(const std::string& folder) {
    return regular(folder + "/Preferences") || regular(folder + "/Local State");
}

// A program folder in ~/.config (or a Flatpak's config): the cache folders of its profile and of
// each profile below it (Default, Profile 1, ...; one level deeper when the program folder only
// holds the browser's, as BraveSoftware/Brave-Browser), one row for the program.
void chromiumCachesOf(const std::string& config, const std::string& program, std::vector<Item>& out) {
    auto root = config + "/" + program;
    if (!realFolder(root)) return;
    std::vector<std::string> profiles = {root};
    for (auto& sub : names(root)) {
        if (hidden(sub) || !realFolder(root + "/" + sub)) continue;
        profiles.push_back(root + "/" + sub);
        if (chromiumLike(root)) continue;
        for (auto& deeper : names(root + "/" + sub))
            if (!hidden(deeper) && realFolder(root + "/" + sub + "/" + deeper)) profiles.push_back(root + "/" + sub + "/" + deeper);
    }
    auto app = flatpakOf(config);
    auto kind = os::cacheKind(program);
    for (auto& profile : profiles) {
        if (!chromiumLike(profile)) continue;
        for (auto cache : chromiumCaches) {
            auto path = profile + "/" + cache;
            if (!realFolder(path)) continue;
            Item item{app.empty() ? program : app, path, path.substr(0, path.rfind('/')), true};
            item.shown = app.empty() ? (kind.name.empty() ? program : kind.name) : "";
            item.app = !app.empty();
            item.holders = app.empty() ? kind.holders : std::vector<std::string>{};
            item.holders.push_back(lowercase(app.empty() ? program : app));
            if (auto snap = snapOf(config); !snap.empty()) item.holders.push_back(snap);
            item.group = app.empty() && !kind.name.empty() ? "known:" + kind.name : root;
            out.push_back(std::move(item));
        }
    }
}

// What a Linux place holds for the area whose twin it is.
std::vector<Item> twinItems(const os::Twin& t) {
    std::vector<Item> out;
    auto add = [&](const std::string& folder, const std::string& name) {
        out.push_back({name, folder + "/" + name, folder, true});
    };
    auto parent = t.path.substr(0, t.path.rfind('/'));
    switch (t.read) {
    case os::Read::entries: {
        auto mozilla = mozillaCaches(t.path);
        for (auto& name : names(t.path))
            if (!hidden(name) && std::ranges::count(t.spare, name) == 0) cacheEntry(t, name, mozilla, out);
        break;
    }
    case os::Read::file:
        if (regular(t.path)) add(parent, t.path.substr(parent.size() + 1));
        break;
    case os::Read::logs:
        if (databaseFolder(t.path)) break;
        for (auto& name : names(t.path))
            if (logFile(t.path + "/" + name, name)) add(t.path, name);
        break;
    case os::Read::logsBelow:
        logsBelow(t.path, out);
        break;
    case os::Read::crashes:
        for (auto& name : names(t.path))
            if (os::looseTwin(t.path + "/" + name)) add(t.path, name);
        break;
    case os::Read::flatpaks:
        for (auto& id : names(t.path))
            if (!hidden(id) && realFolder(t.path + "/" + id + "/cache"))
                out.push_back({id, t.path + "/" + id + "/cache", t.path + "/" + id, true, "", true, {lowercase(id)}, "", true});
        break;
    case os::Read::chromium:
        for (auto& program : names(t.path))
            if (!hidden(program)) chromiumCachesOf(t.path, program, out);
        break;
    case os::Read::programLogs:
        for (auto& program : names(t.path))
            for (auto sub : {"logs", "log"})
                if (!hidden(program) && !std::ranges::count(t.spare, program) &&
                    realFolder(t.path + "/" + program + "/" + sub) && onlyLogs(t.path + "/" + program + "/" + sub))
                    add(t.path + "/" + program, sub);
        break;
    case os::Read::like:
        break;
    }
    return out;
}

std::vector<Item> withTwins(std::vector<Item> items, const std::string& place) {
    for (auto& t : os::twins(place))
        for (auto& item : twinItems(t)) items.push_back(std::move(item));
    return items;
}

std::string label(const Item& item) {
    if (!item.shown.empty()) return item.shown;
    return item.twin ? tilde(item.path) : item.name;
}

std::string found(const Area& area, size_t i, Rule rule) {
    return Registry::add(area.items[i].path, area.measured[i], rule, area.items[i].under);
}

// Each row learns where it lies (tilde form; for a row of many, the folder they were found in)
// and what the protection rules will say: a row they would refuse is shown held, with the
// reason, and is not chosen beforehand, so the list never offers what the move turns down.
// A row of several findings (a program's cache folders, the mail attachments) as a row a finding.
Value findings(const Value& row) {
    Value out = Value::array();
    for (auto& id : row[3]) {
        auto f = Registry::get(id.get<std::string>());
        if (f) out.push_back(Value::array({std::filesystem::path(f->path).filename().string(), GB(f->size), row[2], Value::array({id})}));
    }
    return out;
}

// Each row gets where it lies, why it is held, if it is, and when it last changed (the newest of
// its items, for sorting by date). A row of several items opens to show them (position 7, rows of
// their own): the folded "ещё N" row its rows, a row of a program's
// folders each folder; where is then the folder they share, or nothing when they lie apart.
Value placed(Value rows) {
    Guard::Look look;
    for (auto& row : rows) {
        Value parts = row.size() > 4 ? row[4] : row[3].size() > 1 ? findings(row) : Value::array();
        row.erase(row.begin() + 4, row.end());
        std::string where, why;
        bool apart = false;
        Date changed = 0;
        for (auto& id : row[3]) {
            auto f = Registry::get(id.get<std::string>());
            if (!f) continue;
            auto at = row[3].size() == 1 ? f->path : f->under;
            if (where.empty()) where = at;
            apart = apart || at != where;
            changed = std::max(changed, modified(f->path).value_or(0));
            if (auto no = look.refuse(*f); no && why.empty()) why = *no;
        }
        if (!why.empty()) row[2] = 0;
        row.push_back(where.empty() || apart ? "" : tilde(where));
        row.push_back(why);
        row.push_back(int64_t(changed));
        if (!parts.empty()) row.push_back(placed(std::move(parts)));
    }
    return rows;
}

// Where Linux keeps the developer tools' caches: they are the developer view's, as on the Mac.
std::set<std::string> devTwins() {
    std::set<std::string> out;
    for (auto& name : devCaches())
        for (auto& t : os::twins("Library/Caches/" + name)) out.insert(t.path);
    return out;
}

// What the developer and messenger views offer is theirs: an item that is one of their folders,
// lies inside one or holds one is left to them, so nothing counts twice.
bool offeredElsewhere(const Item& item, const std::vector<std::string>& theirs) {
    return std::ranges::any_of(theirs, [&](const std::string& p) {
        return p == item.path || p.starts_with(item.path + "/") || item.path.starts_with(p + "/");
    });
}

// The Cache Directory Tagging standard (bford.info/cachedir): a folder holding a CACHEDIR.TAG
// that begins with this signature is a cache its program can rebuild. The program may name
// itself in a comment: "# This file is a cache directory tag created by fontconfig."
constexpr std::string_view cacheTag = "Signature: 8a477f597d28d172789f06886806bc55";

// The program a folder's tag names, "" for none; nothing when the folder carries no tag.
std::optional<std::string> taggedBy(const std::string& folder) {
    auto tag = folder + "/CACHEDIR.TAG";
    if (!regular(tag)) return std::nullopt;
    auto text = contents(tag, 64 * 1024);
    if (!text || !text->starts_with(cacheTag)) return std::nullopt;
    static const std::string by = "created by ";
    auto at = text->find(by);
    if (at == std::string::npos) return "";
    auto name = text->substr(at + by.size(), text->find('\n', at) - at - by.size());
    while (!name.empty() && (name.back() == '.' || name.back() == '\r' || name.back() == ' ')) name.pop_back();
    return name;
}

// Tagged folders at most four levels below the home and below each snap's and Flatpak's home,
// links never followed, never inside a tagged folder, nor in what other rows read (the cache
// folder, whose entries are rows of their own, the homes of snaps and Flatpaks, read as homes,
// the Trash). A tag naming a known program makes the row that program's, chosen; any other
// is offered unchosen.
void taggedCaches(std::vector<Item>& out) {
    namespace fs = std::filesystem;
    std::vector<std::string> roots = {HOME()};
    for (auto& home : os::snapHomes()) roots.push_back(home.path);
    for (auto& id : names(HOME() + "/.var/app")) roots.push_back(HOME() + "/.var/app/" + id);
    std::set<std::string> skip = {os::cacheHome(), HOME() + "/snap", HOME() + "/.var", os::dataHome() + "/Trash",
                                  HOME() + "/Library"};
    for (auto& root : roots) {
        skip.insert(root + "/.cache");
        skip.insert(root + "/cache");
    }
    for (auto& root : roots) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
            auto path = it->path().string();
            auto program = skip.contains(path) ? std::nullopt : taggedBy(path);
            if (skip.contains(path) || program || it.depth() >= 3) it.disable_recursion_pending();
            if (!program) continue;
            auto kind = os::cacheKind(lowercase(*program));
            bool known = kind.is == os::CacheKind::Is::cache;
            Item item{it->path().filename().string(), path, it->path().parent_path().string(), true, known ? kind.name : "", known};
            if (known) item.group = "known:" + kind.name;
            item.holders = kind.holders;
            if (!program->empty()) item.holders.push_back(lowercase(*program));
            out.push_back(std::move(item));
        }
    }
}

// A snap's revision folder that snapd no longer has: nothing runs from it again. snapd copies a
// revision's data forward at a refresh and discards it with the revision, so such a folder is
// mostly an old copy; but a home restored from a backup onto fresh snaps keeps the user's data
// only there. Offered, never chosen beforehand.
void staleSnaps(std::vector<Item>& out) {
    for (auto& stale : os::staleSnaps()) {
        auto revision = stale.path.substr(stale.path.rfind('/') + 1);
        out.push_back({revision, stale.path, HOME() + "/snap/" + stale.snap, true,
                       "Данные прежней версии snap " + stale.snap + " (ревизия " + revision + "): проверьте, нет ли там ваших файлов",
                       false, {stale.snap}});
    }
}

std::vector<Item> cacheItems() {
    auto items = withTwins(entries(HOME() + "/Library/Caches", passedOver), "Library/Caches");
    staleSnaps(items);
    auto dev = devTwins();
    auto theirs = Spots::places();
    std::erase_if(items, [&](auto& item) {
        return item.twin && (passedOver(item.name) || dev.contains(item.path) || offeredElsewhere(item, theirs));
    });
    // A tagged folder that is, holds or lies in a row already read stays that row's.
    std::vector<Item> tagged;
    taggedCaches(tagged);
    for (auto& item : items) theirs.push_back(item.path);
    for (auto& path : dev) theirs.push_back(path);
    for (auto& item : tagged)
        if (!offeredElsewhere(item, theirs)) items.push_back(std::move(item));
    return items;
}

// What runs on Linux, lowercased: the executables' file names of the user's processes, the
// Flatpak applications flatpak lists, and the desktop's programs seen running by their scope.
std::set<std::string> linuxRunning(const std::vector<os::RunningApp>& apps) {
    std::set<std::string> out;
    for (auto& program : os::programs()) out.insert(lowercase(program));
    for (auto& id : os::runningFlatpaks()) out.insert(lowercase(id));
    for (auto& app : apps)
        if (app.bundleId) out.insert(lowercase(*app.bundleId));
    return out;
}

// A Flatpak application's name, as its desktop entry gives it; its id when it is not installed.
std::string appName(const std::string& id, const std::vector<Program>& programs) {
    for (auto& p : programs)
        if (p.id == id && !p.name.empty()) return p.name;
    return id;
}

// Items of one group (a program's cache folders) measured together, as one row.
struct Merged {
    std::vector<size_t> items;
    int64_t bytes = 0;
};

std::vector<Merged> merged(const Area& area) {
    std::vector<Merged> out;
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < area.items.size(); i++) {
        auto& group = area.items[i].group;
        size_t k;
        if (auto it = at.find(group); !group.empty() && it != at.end()) {
            k = it->second;
        } else {
            k = out.size();
            out.push_back({});
            if (!group.empty()) at[group] = k;
        }
        out[k].items.push_back(i);
        out[k].bytes += area.measured[i];
    }
    return out;
}

// Caches of running programs are held back: removing them under a program's feet breaks it. A
// macOS cache is matched as a bundle's; a Linux one by its holders, exactly.
void caches(Value& cats, Value& held, const std::vector<Program>& programs, const Progress& progress) {
    auto apps = Apps::running();
    auto bundles = running(apps);
    auto busy = linuxRunning(apps);
    auto installed = index(programs);
    auto area = measure(cacheItems());
    std::vector<Candidate> list;
    std::vector<Held> kept;
    int skipped = 0;
    for (auto& m : merged(area)) {
        auto& item = area.items[m.items[0]];
        auto shown = item.app ? appName(item.name, programs) : item.twin ? label(item) : prettyAmong(item.name, installed);
        bool runs = item.twin ? std::ranges::any_of(item.holders, [&](auto& h) { return busy.contains(h); })
                              : belongsToRunning(item.name, bundles);
        if (runs) {
            skipped++;
            if (m.bytes > 20'000'000) kept.push_back({shown, m.bytes});
            continue;
        }
        if (m.bytes <= 1'000'000) continue;
        Candidate c{shown, m.bytes, found(area, m.items[0], Rule::cache), item.chosen};
        for (size_t k = 1; k < m.items.size(); k++) c.also.push_back(found(area, m.items[k], Rule::cache));
        list.push_back(std::move(c));
    }
    held = heldSummary(std::move(kept));
    tell(progress, "~/Library/Caches", total(list));
    if (list.empty()) return;
    auto cat = category("cache", "Кэши приложений", cacheExplanation(list, skipped), total(list));
    cat["sub"] = placed(rows(std::move(list)));
    cats.push_back(std::move(cat));
}

void logs(Value& cats, const Progress& progress) {
    auto items = withTwins(entries(HOME() + "/Library/Logs", hidden), "Library/Logs");
    auto theirs = Spots::places();
    std::erase_if(items, [&](auto& item) { return item.twin && offeredElsewhere(item, theirs); });
    auto area = measure(std::move(items));
    std::vector<Candidate> list;
    for (size_t i = 0; i < area.items.size(); i++)
        if (area.measured[i] > 100'000) list.push_back({label(area.items[i]), area.measured[i], found(area, i, Rule::cache)});
    tell(progress, "~/Library/Logs", total(list));
    if (total(list) <= 1'000'000) return;
    auto cat = category("logs", "Логи и отчёты о сбоях", "записи программ о своей работе", total(list));
    cat["sub"] = placed(rows(std::move(list)));
    cats.push_back(std::move(cat));
}

void offer(Value& cats, const Progress& progress, std::vector<Candidate> list, const char* key,
              const char* title, const char* explanation, const std::string& label) {
    auto bytes = total(list);
    if (bytes <= 0) return;
    tell(progress, label, bytes);
    auto cat = category(key, title, explanation, bytes);
    cat["sub"] = placed(rows(std::move(list)));
    cats.push_back(std::move(cat));
}

// What the Downloads review would choose in advance as a partial download or an installer of
// an installed program (Kinds): one verdict, wherever the file is shown.
void downloads(Value& cats, const std::vector<Program>& programs, const Progress& progress) {
    auto folder = os::userFolder("DOWNLOAD");
    std::vector<Kinds::Program> installed;
    for (auto& program : programs)
        installed.push_back({lowercase(program.name), realPath(program.desktop ? program.desktop->exe : program.path)});
    std::vector<Candidate> parts, installers;
    auto listed = cautious ? std::vector<std::string>{} : names(folder);
    for (auto& entry : listed) {
        auto path = folder + "/" + entry;
        if (hidden(entry) || Guard::skipped(path)) continue;
        auto verdict = Kinds::judge(path, installed);
        bool broken = verdict.sort == Kinds::Sort::partial;
        if (!verdict.go || (!broken && verdict.sort != Kinds::Sort::installer)) continue;
        auto bytes = treeSize(path);
        (broken ? parts : installers).push_back({entry, bytes, Registry::add(path, bytes, Rule::file, folder)});
    }
    offer(cats, progress, std::move(parts), "part", "Недокачанные файлы", "загрузки, которые оборвались",
             tilde(folder) + "  ·  недокачанное");
    offer(cats, progress, std::move(installers), "setup", "Установщики", "программы из них уже стоят",
             tilde(folder) + "  ·  установщики");
}

// Opened attachments are copies of what the letters hold, so they go as one row.
void mail(Value& cats, const Progress& progress) {
    auto area = measure(entries(HOME() + "/Library/Containers/com.apple.mail/Data/Library/Mail Downloads",
                                [](const std::string&) { return false; }));
    if (area.items.empty()) return;
    int64_t bytes = 0;
    Value ids = Value::array();
    for (size_t i = 0; i < area.items.size(); i++) {
        bytes += area.measured[i];
        ids.push_back(found(area, i, Rule::cache));
    }
    tell(progress, "~/Library/Mail  ·  вложения", bytes);
    if (bytes <= 1'000'000) return;
    auto cat = category("mail", "Вложения почты", "копии уже есть в письмах", bytes);
    cat["sub"] = placed(Value::array({Value::array({"открытые вложения · " + std::to_string(ids.size()), GB(bytes), 1, ids})}));
    cats.push_back(std::move(cat));
}

// Emptying the Trash cannot be undone, so it is offered but never pre-selected.
int64_t bin(Value& cats) {
    auto trash = Bin::size();
    if (trash.bytes <= 1'000'000) return trash.bytes;
    auto d = trash.known ? std::to_string(trash.count) + " " + plural(trash.count, "объект", "объекта", "объектов") +
                               ". Удаляется насовсем"
                         : "то, что убрано этой программой. Удаляется насовсем";
    auto cat = category("bin", "Корзина", d, trash.bytes);
    cat["on"] = 0;
    cat["forever"] = 1;
    cats.push_back(std::move(cat));
    return trash.bytes;
}

}  // namespace

Value scan(const Progress& progress) {
    auto programs = Apps::all();
    Value cats = Value::array(), held;
    caches(cats, held, programs, progress);
    logs(cats, progress);
    downloads(cats, programs, progress);
    mail(cats, progress);
    double junk = 0;
    for (auto& cat : cats) junk += cat["s"].get<double>();
    auto trash = bin(cats);
    return {{"cats", cats}, {"junk", junk}, {"bin", GB(trash)}, {"held", held}};
}

Value rows(std::vector<Candidate> candidates, size_t keep) {
    std::ranges::stable_sort(candidates, std::greater{}, &Candidate::size);
    auto ids = [](const Candidate& c) {
        std::vector<std::string> out = {c.id};
        out.insert(out.end(), c.also.begin(), c.also.end());
        return out;
    };
    Value out = Value::array();
    for (size_t i = 0; i < std::min(keep, candidates.size()); i++) {
        auto& c = candidates[i];
        out.push_back(Value::array({c.label, GB(c.size), c.chosen ? 1 : 0, ids(c)}));
    }
    if (candidates.size() <= keep) return out;
    // What is not chosen beforehand is never folded into the summary: it keeps a row of its own.
    int64_t rest = 0;
    std::vector<std::string> all;
    Value folded = Value::array(), apart = Value::array();
    for (size_t i = keep; i < candidates.size(); i++) {
        auto& c = candidates[i];
        auto row = Value::array({c.label, GB(c.size), c.chosen ? 1 : 0, ids(c)});
        if (!c.chosen) {
            apart.push_back(std::move(row));
            continue;
        }
        rest += c.size;
        for (auto& id : ids(c)) all.push_back(id);
        folded.push_back(std::move(row));
    }
    std::ranges::sort(all);
    if (!folded.empty())
        out.push_back(Value::array({"ещё " + std::to_string(folded.size()), GB(rest), 1, all, folded}));
    for (auto& row : apart) out.push_back(std::move(row));
    return out;
}

std::string pretty(const std::string& name) {
    if (name.find('.') == std::string::npos || name.find(' ') != std::string::npos) return name;
    return prettyAmong(name, index(Apps::all()));
}

const std::set<std::string>& devCaches() {
    static const std::set<std::string> names = {
        "Homebrew", "go-build", "pip", "Yarn", "CocoaPods", "org.swift.swiftpm", "com.apple.dt.Xcode",
        "node-gyp", "electron", "ms-playwright", "pnpm", "JetBrains", "typescript",
        "org.carthage.CarthageKit", "bazel", "Cypress", "puppeteer"};
    return names;
}

}  // namespace Junk
