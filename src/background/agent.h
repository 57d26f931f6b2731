#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/paths.h"
#include "platform/os.h"

// The background side of the program: a job that starts the program's own executable with
// "--agent" every six hours, the round that run does (a scheduled junk scan, the low-space
// warning), and whether the program opens at login. Where the system keeps per-user launch
// agents, the job is the launch-agent list below; elsewhere the system's own per-user scheduler.
namespace Agent {

const std::string& label();  // the job's label: the bundle identifier + ".agent"
std::string plist();         // ~/Library/LaunchAgents/<label>.plist

// Installs, refreshes or removes the job to match "sched" and "low". Never reports anything.
void sync();
void sync(const std::optional<std::string>& exe);  // for the executable at exe (none: unknown)

// What one round works with; tests hand in their own clock, volume and notifications.
struct Round {
    Date now;
    std::function<std::optional<os::Volume>()> disk;  // the volume holding "/"; none when unreadable
    std::function<void(const std::string& title, const std::string& body)> note;
};
void round();  // now, the real startup volume, real notifications
void round(const Round& with);

// Posts one notification and waits at most 20 seconds for the desktop to take it.
void note(const std::string& title, const std::string& body);

bool atLogin();
bool setLogin(bool on);  // false on any failure

}  // namespace Agent
