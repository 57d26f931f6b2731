#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/values.h"

// What starts by itself when the user logs in: login items, the user's and the shared
// background services, and (for the extensions screen) the system's services; each can be
// switched off and on. On Linux the desktop's autostart entries stand beside the login items
// and systemd's units beside the launch-agent lists.
//
// Everything is read afresh by list(); the table of its entries, through which set() finds an
// item, is the only state kept between commands. One lock guards it; no tool runs under it.
namespace Startup {

struct Entry {
    std::string key;     // the row's "id": "login/" + path, domain + "/" + label, "autostart/" + file name
    std::string kind;    // "login", "job" (launch agents and daemons), "autostart", "unit" (systemd)
    std::string name;    // the title shown
    std::string label;   // service: its label or unit name; login item: its name
    std::string path;    // login item: its path; service: its program ("" when none is named)
    std::string plist;   // service: its property list or unit file; autostart: the entry in force
    std::string domain;  // "gui/<uid>", "system", "systemd/user" or "systemd/system"; "" otherwise
};

// One service of a folder: its entry, whether it is switched on, the folder's note, and
// whether its program is an absolute path at which nothing exists.
struct Job {
    Entry entry;
    bool on;
    std::string note;
    bool orphan;
};

// The "start" answer: {"items": rows sorted by "t", largest first, "closed": 0 or 1}. Capture
// mode skips the system's login items, whose script may make the system ask the user.
Value list(bool skipLoginItems = false);
// How many items of a listing start by themselves (are switched on), for the home screen.
int active();
// The "start.set" answer, {"ok": bool}: switches the entry of the last listing with that key.
Value set(const std::string& key, bool on);

// The launch-agent lists lying directly in folder, for the domain ("gui/<uid>" or "system").
std::vector<Job> jobs(const std::string& folder, const std::string& domain, const std::string& note);
std::set<std::string> switchedOff(const std::string& domain);  // labels the service manager disabled
std::string title(const std::string& path, const std::string& label);
void keep(const Entry& entry);  // into the table, so set() can find it (the extensions screen)

// The pieces of a listing, open for testing.
std::map<std::string, int> running(const std::string& launchctlList);  // label -> PID
std::set<std::string> disabledIn(const std::string& printDisabled);
int heaviness(int64_t bytes);                                             // 0, 1 or 2
int64_t seconds(std::optional<Date> started, std::optional<Date> login);  // 0 to 180, rounded
bool switchable(const std::string& label);  // safe to place into an administrator line

}  // namespace Startup
