/*
 * Finds the folders where Mozilla's programs keep profiles.ini and reads what lies below them.
 * roots() searches the user's home, each Flatpak's and each snap's through one helper. A root's
 * path then goes to profiles(), and a profile's path to addons(). The functions only read and keep
 * no results between calls, so the disk is looked at afresh each time. Files that can't be read or
 * lack the expected shape give an empty list, not an error.
 */
#include "system/mozilla.h"

#include <map>
#include <set>

#include "core/paths.h"
#include "core/values.h"
#include "core/wording.h"
#include "platform/os.h"

namespace Mozilla {
namespace {

constexpr size_t databaseLimit = 64 << 20;  // a database of hundreds of add-ons is a few megabytes

// A missing key and a value of another type both give "", so callers need only test for emptiness.
std::string text(const Value& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Anything but a true boolean counts as false: an entry without "hidden" stays listed, and one
// without "active" shows as off.
bool flag(const Value& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Where the program keeps its own add-ons (built in, or its system add-ons and their updates),
// and where an add-on is loaded for one session only: none of them is the person's.
bool ownLocation(const std::string& location) {
    static const std::set<std::string> own = {"app-builtin", "app-system-defaults", "app-system-addons", "app-temporary"};
    return own.contains(location);
}

// The profile's own folder and ~/.mozilla/extensions are the person's; every other place
// (the program's folder, /usr/share/mozilla/extensions, /usr/lib/mozilla/extensions) is the system's.
bool userLocation(const std::string& location) {
    return location == "app-profile" || location == "app-system-user";
}

std::vector<std::string> origins(const Value& addon) {
    std::vector<std::string> out;
    auto granted = addon.find("userPermissions");
    if (granted == addon.end() || !granted->is_object()) return out;
    auto list = granted->find("origins");
    if (list == granted->end() || !list->is_array()) return out;
    for (auto& o : *list)
        if (o.is_string()) out.push_back(o.get<std::string>());
    return out;
}

// Falls back to the id, which addons() has already found non-empty, so a listed add-on has a name.
std::string name(const Value& addon) {
    auto locale = addon.find("defaultLocale");
    auto named = locale != addon.end() && locale->is_object() ? text(*locale, "name") : "";
    return named.empty() ? text(addon, "id") : named;
}

bool realFolder(const std::string& path) {
    auto st = info(path);
    return st && S_ISDIR(st->st_mode);
}

bool listsProfiles(const std::string& folder) {
    auto st = info(folder + "/profiles.ini");
    return realFolder(folder) && st && S_ISREG(st->st_mode);
}

// The program's name for people, by the name of its folder; its executables' names are that
// name lowercased, as the packages install them (firefox, firefox-esr, thunderbird, librewolf).
std::string named(const std::string& folder) {
    // The keys are lowercase because the caller lowercases the folder's name first. Privacy's
    // mozillaBrowsers() compares the result with "Firefox" to choose the identifier, so that
    // spelling must not change.
    static const std::map<std::string, std::string> names = {
        {"firefox", "Firefox"}, {"thunderbird", "Thunderbird"}, {"icedove", "Thunderbird"}, {"librewolf", "LibreWolf"},
        {"waterfox", "Waterfox"}, {"floorp", "Floorp"}, {"seamonkey", "SeaMonkey"}, {"icecat", "GNU IceCat"}};
    if (auto it = names.find(folder); it != names.end()) return it->second;
    // An unlisted fork gets its folder's name with a capital: "zen" becomes "Zen". The cast
    // matters because toupper is undefined for negative char values.
    auto out = folder;
    if (!out.empty()) out[0] = char(toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// One home's folders of profiles.ini: its .mozilla's and config's mozilla's folders, and its
// own hidden folders.
void rootsIn(const std::string& home, const std::string& config, const std::string& cache, const std::string& runner,
             std::vector<Root>& out) {
    struct Found {
        std::string folder, name, cache;
    };
    std::vector<Found> found;
    for (auto parent : {home + "/.mozilla", config + "/mozilla"})
        for (auto& name : names(parent))
            if (!name.starts_with(".") && listsProfiles(parent + "/" + name))
                found.push_back({parent + "/" + name, name, cache + "/mozilla/" + name});
    // .mozilla is left out because its subfolders were searched above. The leading dot is dropped:
    // ".thunderbird" gives the name "thunderbird".
    for (auto& name : names(home))
        if (name.starts_with(".") && name != ".mozilla" && listsProfiles(home + "/" + name))
            found.push_back({home + "/" + name, name.substr(1), cache + "/" + name.substr(1)});
    for (auto& [folder, name, caches] : found) {
        auto lower = lowercase(name);
        // The plain lowercase name must stay first in runs: Privacy's mozillaBrowsers() takes
        // runs[0] as the identifier of a browser other than Firefox. The runner, when there is
        // one, goes last.
        Root root{named(lower), folder, {lower, lower + "-esr", lower + "-bin"}, lower == "thunderbird" || lower == "icedove",
                  caches};
        if (!runner.empty()) root.runs.push_back(runner);
        out.push_back(std::move(root));
    }
}

}  // namespace

std::vector<Root> roots() {
    std::vector<Root> out;
    // The empty runner means that only executables' names tell whether these programs run.
    rootsIn(HOME(), os::configHome(), os::cacheHome(), "", out);
    // Flatpak gives an application XDG_CONFIG_HOME=~/.var/app/ID/config and XDG_CACHE_HOME=.../cache.
    auto apps = HOME() + "/.var/app";
    for (auto& id : names(apps)) {
        auto app = apps + "/" + id;
        if (!id.starts_with(".") && realFolder(app)) rootsIn(app, app + "/config", app + "/cache", id, out);
    }
    for (auto& home : os::snapHomes()) rootsIn(home.path, home.path + "/.config", home.path + "/.cache", home.snap, out);
    return out;
}

std::vector<Profile> profiles(const std::string& root) {
    auto content = contents(root + "/profiles.ini", 1 << 20);
    if (!content) return {};
    std::vector<Profile> out;
    Profile profile;
    // Paths count as relative until a group says IsRelative=0.
    bool inProfile = false, relative = true;
    // Closes the group read so far, then resets the fields so that nothing leaks into the next
    // one. A group without Path= is dropped. With root /r, "Path=Profiles/a" becomes
    // /r/Profiles/a.
    auto flush = [&] {
        if (inProfile && !profile.path.empty()) out.push_back({profile.name, relative ? root + "/" + profile.path : profile.path});
        profile = {};
        relative = true;
    };
    for (size_t at = 0; at < content->size();) {
        // A last line without a newline ends at the content's size; the next start then lies past
        // the end and stops the loop.
        auto end = std::min(content->find('\n', at), content->size());
        auto line = content->substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            // Must come before inProfile changes, since it judges the group just finished. Keys of
            // other groups are gathered too, but discarded here.
            flush();
            inProfile = line.starts_with("[Profile");
        } else if (line.starts_with("Name=")) {
            profile.name = line.substr(5);
        } else if (line.starts_with("Path=")) {
            profile.path = line.substr(5);
        } else if (line.starts_with("IsRelative=")) {
            relative = line.substr(11) != "0";
        }
    }
    // No header follows the last group, so it is closed here.
    flush();
    return out;
}

std::vector<Addon> addons(const std::string& profile) {
    auto content = contents(profile + "/extensions.json", databaseLimit);
    if (!content) return {};
    auto database = parsed(*content);
    if (!database.is_object()) return {};
    auto list = database.find("addons");
    if (list == database.end() || !list->is_array()) return {};
    std::vector<Addon> out;
    for (auto& addon : *list) {
        if (!addon.is_object() || text(addon, "type") != "extension" || flag(addon, "hidden")) continue;
        auto location = text(addon, "location");
        if (ownLocation(location) || text(addon, "id").empty()) continue;
        // An unknown or missing location counts as the system's, since only the two user locations
        // are recognised.
        out.push_back({text(addon, "id"), name(addon), text(addon, "version"), text(addon, "path"),
                       flag(addon, "active"), !userLocation(location), origins(addon)});
    }
    return out;
}

}  // namespace Mozilla
