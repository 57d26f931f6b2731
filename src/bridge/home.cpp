#include "bridge/home.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <tbb/parallel_invoke.h>

#include "apps/apps.h"
#include "background/agent.h"
#include "background/updater.h"
#include "bridge/bridge.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "core/wording.h"
#include "core/work.h"
#include "disk/walk.h"
#include "platform/os.h"
#include "removal/bin.h"
#include "system/space.h"
#include "system/startup.h"

namespace Home {
namespace {

// skip.add and skip.del read, change and store the same list: one at a time.
std::mutex skipLock;

Value skipShown() {
    Value out = Value::array();
    for (auto& p : Prefs::list("skip")) out.push_back(tilde(p));
    return out;
}

// Replaces the whole stored list, so a caller must hold skipLock from its read until this write,
// or another change made in between is lost.
void storeSkip(const std::vector<std::string>& paths) {
    Value list = Value::array();
    for (auto& p : paths) list.push_back(p);
    Prefs::set("skip", list);
}

// The first letter of a name, whole even when it takes several bytes.
std::string firstLetter(const std::string& name) {
    // In UTF-8 the bytes after the first of a letter have the form 10xxxxxx. "Ж" is D0 96: 96
    // masked with C0 is 80, so end moves from 1 to 2 and both bytes are kept. An empty name gives
    // an empty text.
    size_t end = name.empty() ? 0 : 1;
    while (end < name.size() && (uint8_t(name[end]) & 0xC0) == 0x80) end++;
    return name.substr(0, end);
}

// A link address must at least name its scheme and hold no blanks or control characters.
bool wellFormed(const std::string& address) {
    auto colon = address.find(':');
    if (colon == std::string::npos || colon == 0 || !isalpha(uint8_t(address[0]))) return false;
    // strchr also finds the terminating zero, so a zero byte passes this test; the loop over the
    // whole address below refuses it.
    for (size_t i = 0; i < colon; i++)
        if (!isalnum(uint8_t(address[i])) && !strchr("+.-", address[i])) return false;
    for (char c : address)
        if (uint8_t(c) <= ' ' || c == 0x7f) return false;
    return true;
}

// The home's folders of pictures, films and music: the Mac's names, and the desktop's own
// (possibly localised) folders where they lie directly in the home.
std::set<std::string> mediaFolders() {
    // Only direct children of the home count, since measure compares top-level names. With the
    // home at /home/u, /home/u/Bilder adds "Bilder", while /home/u/Media/Pics adds nothing.
    std::set<std::string> out = {"Pictures", "Movies", "Music"};
    auto named = os::userFolders();
    for (auto key : {"PICTURES", "VIDEOS", "MUSIC"})
        if (auto it = named.find(key); it != named.end() && it->second.starts_with(HOME() + "/"))
            if (auto name = it->second.substr(HOME().size() + 1); name.find('/') == std::string::npos) out.insert(name);
    return out;
}

// What each entry of the home folder holds: the shared walk's figures when one is stored or
// under way (waited for), the same the disk map shows until it is walked again; else the home
// screen's own walk, walked again only once the disk has changed (a file made, removed, grown or
// shrunk on it) since it began.
Walk::Shares held() {
    static std::mutex measuring;  // one forgets the home screen's walk while another reads it
    std::lock_guard hold(measuring);
    auto& walk = Walk::forShares();
    if (&walk == &Walk::shown() && !walk.currentShares()) walk.forget();
    walk.ensure();
    return walk.storedShares().value_or(Walk::Shares{});
}

// The folders a walk leaves out, the skip list's, still take their room in the home: they are
// measured here, each in place of its own entry that the walk counted.
std::map<std::string, int64_t> withSkipped(const Walk::Shares& held) {
    std::map<std::string, int64_t> out(held.top.begin(), held.top.end());
    std::vector<std::string> paths;
    for (auto& [path, own] : held.skipped) paths.push_back(path);
    auto measured = sizes(paths);
    for (size_t i = 0; i < paths.size(); i++) {
        auto entry = paths[i].substr(HOME().size() + 1);
        out[entry.substr(0, entry.find('/'))] += measured[i] - held.skipped[i].second;
    }
    return out;
}

// The applications are measured while the home folder is walked: they mostly wait for the
// package manager, the walk for the disk.
void measure(Value& out) {
    Walk::Shares walked;
    int64_t apps = 0;
    tbb::parallel_invoke([&] { walked = held(); }, [&] { apps = Apps::total(); });
    auto media = mediaFolders();
    int64_t docs = 0, pictures = 0;
    for (auto& [name, bytes] : withSkipped(walked))
        if (!name.starts_with(".") && name != "Library" && name != "Applications") (media.contains(name) ? pictures : docs) += bytes;
    std::pair<const char*, int64_t> figures[] = {{"apps", apps}, {"docs", docs}, {"media", pictures}};
    for (auto& [key, bytes] : figures) {
        out[key] = GB(bytes);
        if (!Bridge::onlyLooking) Prefs::set(std::string("share.") + key, GB(bytes));  // capture mode only looks
    }
    out["known"] = true;
}

}  // namespace

Disk disk() {
    auto v = os::volume("/");
    return {v.total, v.free, v.name.empty() ? "Системный диск" : v.name};
}

Value shares(bool fresh) {
    auto d = disk();
    Value out = {{"total", GB(d.total)}, {"free", GB(d.free)}, {"disk", d.name}};
    // Measuring needs full access or the flag that limited() stores. Without either, even a fresh
    // request falls through to the stored figures, and "known" tells whether there are any.
    if (fresh && (os::fullAccess() || Prefs::flag("limited", false))) {
        measure(out);
        return out;
    }
    for (auto key : {"apps", "docs", "media"}) out[key] = Prefs::real(std::string("share.") + key);
    out["known"] = Prefs::has("share.apps");
    return out;
}

namespace {

// The string is never destroyed, so a pool thread still running while the program exits can read
// it.
const std::string& site() {
    static const std::string& address = *new std::string(BRINEFOLD_SITE);
    return address;
}

const std::string& help() {
    static const std::string& address = *new std::string(BRINEFOLD_HELP);
    return address;
}

// The maker's links this build really has; a build with the placeholder addresses shows none.
Value links() {
    Value out = Value::array();
    // The bot's address is built from the site's in open, so the two links appear or vanish
    // together.
    if (!placeholder(site())) out.push_back("site"), out.push_back("bot");
    if (!placeholder(help())) out.push_back("help");
    return out;
}

}  // namespace

Value env() {
    Value prefs = {
        {"login", Agent::atLogin() ? 1 : 0},
        {"sched", Prefs::integer("sched")},
        {"notify", Prefs::flag("notify", true) ? 1 : 0},
        {"low", Prefs::flag("low", false) ? 1 : 0},
        {"ask", Prefs::flag("ask", true) ? 1 : 0},
        {"auto", Prefs::flag("auto", true) ? 1 : 0},
        {"journal", Prefs::integer("journal")},  // MB, 0: journald's own
    };
    return {
        {"fda", os::fullAccess()},
        {"limited", Prefs::flag("limited", false)},
        {"ver", Updater::version()},
        {"build", Updater::build()},
        {"user", os::userName()},
        {"prefs", prefs},
        {"skip", skipShown()},
        {"last", Prefs::real("lastScan")},
        {"shots", Bridge::onlyLooking.load()},
        {"guarded", os::guardsPrivateData()},  // whether full disk access is a thing to ask for here
        {"updates", Updater::offered()},       // whether the self-updater's settings mean anything
        {"links", links()},
    };
}

// The fresh figures are measured while the rest is read: the page takes a "shares" event
// that comes before the answer as well as one after it.
Value home() {
    Work::submit([] { Bridge::emit("shares", shares(true)); });
    auto out = shares(false);
    int old = 0, unseen = 0;
    Value oldApps = Value::array();
    double halfYearAgo = now() - 15'552'000;
    auto seen = os::launches();
    for (auto& app : Apps::all()) {
        auto used = Apps::used(app, seen);
        unseen += used ? 0 : 1;
        if (!used || *used >= halfYearAgo) continue;
        old++;
        if (oldApps.size() < 5) oldApps.push_back({firstLetter(app.name), Apps::tint(app.name)});
    }
    out["old"] = old;
    out["oldApps"] = oldApps;
    out["unseen"] = unseen;  // applications whose last use nobody knows: neither old nor recent
    out["jobs"] = Startup::active();
    auto bin = Bin::size();
    out["bin"] = GB(bin.bytes);
    out["binKnown"] = bin.known;  // an unreadable Trash is not an empty one
    return out;
}

Value limited() {
    Prefs::set("limited", true);
    return true;
}

Value pref(const std::string& key, int64_t value) {
    static const std::vector<std::string> keys = {"sched", "notify", "low", "ask", "auto", "login", "journal"};
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return false;
    if (key == "login") return Agent::setLogin(value != 0);
    // A save that failed answers false and changes nothing, so nothing needs resynchronising.
    // The journal's size in megabytes, 0 for journald's own; never below the floor.
    if (key == "journal" && value <= 0) return Prefs::remove("journal");
    if (key == "journal") return Prefs::set("journal", std::max<int64_t>(value, Space::journalFloor / 1'000'000));
    if (!(key == "sched" ? Prefs::set("sched", value) : Prefs::set(key, value != 0))) return false;
    if (key == "sched" || key == "low") Agent::sync();
    return true;
}

Value skipAdd() {
    auto chosen = Bridge::choose({.folders = true, .button = "Не трогать",
                                  .message = "Папки, которые программа никогда не трогает"});
    // Taken only once the dialog has closed; holding it while the user chooses would block skipDel
    // for as long.
    std::lock_guard hold(skipLock);
    auto list = Prefs::list("skip");
    list.insert(list.end(), chosen.begin(), chosen.end());
    // unique removes only neighbouring duplicates, so the list must be sorted first. After a
    // cancelled dialog the old list is simply stored again.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    storeSkip(list);
    return skipShown();
}

Value skipDel(const std::string& path) {
    std::lock_guard hold(skipLock);
    auto list = Prefs::list("skip");
    // The page sends the path as it was shown, with a tilde, while the list holds full paths. A
    // path not in the list changes nothing.
    std::erase(list, untilde(path));
    storeSkip(list);
    return skipShown();
}

Value quit(const std::vector<std::string>& bundleIds) {
    // Counts the programs for which os::quit answered true, which does not say that they have
    // ended; the pause below gives them time before the page hears back.
    int asked = 0;
    for (auto& app : os::runningApps()) {
        auto id = app.bundleId.value_or("-");
        if (std::find(bundleIds.begin(), bundleIds.end(), id) != bundleIds.end() && os::quit(app)) asked++;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return asked;
}

Value open(const std::string& what) {
    static const std::vector<std::pair<std::string, std::string>> panes = {
        {"access", "com.apple.preference.security?Privacy_AllFiles"},
        {"automation", "com.apple.preference.security?Privacy_Automation"},
        {"camera", "com.apple.preference.security?Privacy_Camera"},
        {"login", "com.apple.LoginItems-Settings.extension"},
        {"safari", "com.apple.preference.security?Privacy"},
        {"photos", "com.apple.preference.security?Privacy_Photos"},
    };
    std::string address;
    if (what == "site" && !placeholder(site())) address = site();
    if (what == "bot" && !placeholder(site())) address = site() + "/bot?start=brinefold";
    if (what == "help" && !placeholder(help())) address = help();
    for (auto& [name, pane] : panes)
        if (what == name) address = "x-apple.systempreferences:" + pane;
    // An unknown name or a placeholder link leaves the address empty, and without a colon it is
    // refused here. The page thus chooses only among the names above and cannot pass an address of
    // its own.
    if (!wellFormed(address)) return false;
    return os::openLink(address);
}

}  // namespace Home
