#include "removal/guard.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/paths.h"
#include "core/prefs.h"
#include "platform/os.h"

namespace Guard {
namespace {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        auto slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

// Duplicate and "." components dropped, ".." resolved by its text; links are not resolved.
// A relative path stays as it is, and so fails the absolute-path test.
std::string standardise(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    std::vector<std::string> kept;
    for (auto& c : components(path)) {
        if (c == ".") continue;
        if (c == ".." && !kept.empty() && kept.back() != "..") kept.pop_back();
        else kept.push_back(c);
    }
    std::string out;
    for (auto& c : kept) out += "/" + c;
    return out.empty() ? "/" : out;
}

// A home reached through a link (moved to another disk and linked back, or HOME itself a link)
// has findings written under HOME and real locations under the folder the link leads to. A real
// location inside that folder is spelled under HOME again, so the home's rules, the protected
// places and the folder a finding was found in all meet it in the form they are written in.
std::string underHome(const std::string& path, const std::string& real) {
    const auto& home = HOME();
    if (real == home || real == "/") return path;
    if (path == real) return home;
    if (path.starts_with(real + "/")) return home + path.substr(real.size());
    return path;
}

bool regularFile(const std::string& path) {
    auto st = info(path);
    return st && S_ISREG(st->st_mode);
}

bool within(const std::string& c, const std::string& place) {
    return c == place || c.starts_with(place + "/");
}

std::optional<std::string> placeCheck(const std::string& c, const std::vector<std::string>& skip) {
    if (pinned().contains(c) || std::ranges::count(os::pinnedTwins(), c)) return "системная папка";
    // The folders where the desktop's programs and their data live (on Linux).
    for (auto& root : os::programRoots())
        if (c == root) return "системная папка";
    for (auto& s : sealed())
        if (within(c, s) || (s.ends_with("com.apple") && c.starts_with(s))) return "закрытая папка";
    for (auto& s : os::sealedTwins())
        if (within(c, s)) return "закрытая папка";
    // A folder holding an excluded one would take it along.
    for (auto& k : skip)
        if (within(c, k) || within(k, c)) return "папка в исключениях";
    return std::nullopt;
}

// The user's files lie in plain folders: one inside a hidden folder is a program's.
std::optional<std::string> hidden(const Found& f, const std::vector<std::string>& parts) {
    if (f.rule == Rule::file)
        for (auto& c : parts)
            if (c.starts_with(".")) return "скрытая папка";
    return std::nullopt;
}

std::optional<std::string> kindCheck(const Found& f, const std::string& r) {
    const auto& home = HOME();
    bool inHome = r.starts_with(home + "/");
    auto parts = inHome ? components(r.substr(home.size() + 1)) : std::vector<std::string>{};
    switch (f.rule) {
    case Rule::cache: case Rule::leftover: case Rule::backup: case Rule::dev: case Rule::trace:
        // Logs Linux keeps beyond the usual region: the session logs, the user's crash reports.
        if (f.rule == Rule::cache && os::looseTwin(r)) return std::nullopt;
        if (!inHome) return "вне домашней папки";
        // Shells keep their histories at the top of the home (~/.bash_history): a trace may be
        // a regular file there, never a folder.
        if (f.rule == Rule::trace && parts.size() == 1 && regularFile(r)) return std::nullopt;
        if (parts.size() < 2 || (parts.size() == 2 && parts[0] == "Library")) return "слишком близко к корню";
        return std::nullopt;
    case Rule::file: case Rule::shred:
        if (parts.empty()) return "вне домашней папки";
        // The user's named folders count wherever user-dirs.dirs puts them in the home, a
        // hidden folder included: only what lies below such a folder is judged.
        for (auto& [key, folder] : os::userFolders())
            if (folder.starts_with(home + "/") && r.starts_with(folder + "/")) return hidden(f, components(r.substr(folder.size() + 1)));
        if (parts[0] == "Library") return "служебная папка";
        return hidden(f, parts);
    case Rule::app: {
        // A program installed inside the home lies directly in a folder of programs (on Linux).
        if (os::programPlace(r)) return std::nullopt;
        bool placed = r.starts_with("/Applications/") || r.starts_with(home + "/Applications/");
        if (!placed || !r.ends_with(".app")) return "не программа";
        if (r.substr(0, r.size() - 4).find(".app/") != std::string::npos) return "не программа";
        return std::nullopt;
    }
    }
    return "не программа";
}

}  // namespace

const std::set<std::string>& pinned() {
    static const std::set<std::string> paths = [] {
        const auto& h = HOME();
        std::set<std::string> out = {h, h + "/Library", h + "/.Trash", "/Applications", "/Library", "/System",
                                     "/Users", "/private", "/usr", "/bin", "/sbin", "/etc", "/var", "/opt"};
        for (auto n : {"Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures", "Public",
                       "Applications", "Developer", "Sites"})
            out.insert(h + "/" + n);
        for (auto n : {"Application Support", "Caches", "Preferences", "Containers", "Group Containers", "Logs",
                       "Saved Application State", "LaunchAgents", "Mail", "Messages", "Safari", "Keychains",
                       "Developer", "Mobile Documents", "CloudStorage", "HTTPStorages", "WebKit", "Cookies",
                       "Application Scripts", "Fonts", "Photos", "Accounts", "Calendars", "Reminders",
                       "Preferences/ByHost"})
            out.insert(h + "/Library/" + n);
        return out;
    }();
    return paths;
}

const std::vector<std::string>& sealed() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        for (auto s : {"/Library/Keychains", "/Library/Mobile Documents", "/Library/CloudStorage", "/Library/Mail",
                       "/Library/Messages", "/Library/Accounts", "/Library/Calendars", "/Library/Reminders",
                       "/Library/Passes", "/Library/Application Support/AddressBook",
                       "/Library/Application Support/com.apple.TCC", "/Library/Application Support/CloudDocs",
                       "/Library/Application Support/Brinefold", "/Library/Group Containers/group.com.apple.notes",
                       // A name prefix, not a folder: every preference file of the system's own.
                       "/Library/Preferences/com.apple", "/.ssh", "/.gnupg"})
            out.push_back(HOME() + s);
        // Our own settings and journal, where they live now.
        out.push_back(CONFIG());
        out.push_back(SUPPORT());
        return out;
    }();
    return paths;
}

bool skipped(const std::string& path) {
    return Look().skipped(path);
}

std::optional<std::string> refuse(const Found& f) {
    return Look().refuse(f);
}

// The skip list is the user's and may change at any moment: a look reads it when it begins.
// A listed folder written with a trailing "/" or "." protects the same folder.
Look::Look() : home(realPath(HOME())) {
    for (auto& k : Prefs::list("skip")) skip.push_back(standardise(k));
}

bool Look::skipped(const std::string& path) const {
    auto p = standardise(path);
    return std::ranges::any_of(skip, [&](auto& s) { return within(p, s) || within(s, p); });
}

// Where the item really is: the parent the system reaches when it follows the path as given
// (a ".." after a link leads out of the link's target, not back beside the link), every link
// resolved, then the item's own name: a link is judged by where it lives, a path through a
// linked folder by where it really leads. Only a parent that does not exist is judged by its
// standardised text; any other failure (a chain of links too long to follow, a loop, a folder
// we may not enter) and a path that ends in "." or ".." leave the real place unknown: none.
std::optional<std::string> Look::realLocation(std::string given, const std::string& p) {
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    auto slash = given.rfind('/');
    auto name = given.substr(slash + 1);
    if (name == "." || name == "..") return std::nullopt;
    auto parent = slash == 0 ? std::string("/") : given.substr(0, slash);
    auto known = real.find(parent);
    if (known == real.end()) {
        char resolved[PATH_MAX];
        bool ok = realpath(parent.c_str(), resolved);
        known = real.emplace(parent, Real{ok ? 0 : errno, ok ? resolved : ""}).first;
    }
    auto& r = known->second;
    if (!r.error) parent = r.path;
    else if (r.error != ENOENT && r.error != ENOTDIR) return std::nullopt;
    else parent = p.rfind('/') == 0 ? std::string("/") : p.substr(0, p.rfind('/'));
    return parent == "/" ? "/" + name : parent + "/" + name;
}

std::optional<std::string> Look::refuse(const Found& f) {
    auto p = standardise(f.path);
    if (p.size() < 2 || p[0] != '/') return "неполный путь";
    for (auto& c : components(p))
        if (c == "..") return "неполный путь";
    auto located = realLocation(f.path, p);
    if (auto why = placeCheck(p, skip)) return why;
    if (!located) return "неполный путь";
    auto& where = *located;
    auto r = underHome(where, home);
    // Judged in both spellings: the places the system names (the program's own bundle, the XDG
    // folders) may be written either way.
    for (auto& at : {where, r})
        if (auto why = placeCheck(at, skip)) return why;

    if (auto bundle = os::ownBundle(); bundle && (within(where, *bundle) || within(r, *bundle))) return "сама программа";

    auto u = underHome(standardise(f.under), home);
    if (!r.starts_with(u + "/") || r.size() < u.size() + 2) return "вне своей папки";
    return kindCheck(f, r);
}

}  // namespace Guard
