#pragma once
#include <map>
#include <string>
#include <vector>

#include "system/startup.h"

// systemd's services, the launch agents' counterparts on Linux: the user's units switched with
// "systemctl --user", the system's through the administrator prompt.
namespace Units {

const char* const user = "systemd/user";      // the domains of the entries made here
const char* const system = "systemd/system";

bool present();  // whether the service manager's tool is there at all

// The service units lying directly in folder as files of their own (links there are aliases,
// masks or enablements, not services), with their state as the manager reports it in one call:
// off when disabled or masked, on otherwise (also when the manager cannot be asked).
struct Listed {
    std::vector<Startup::Job> jobs;
    std::map<std::string, int> pids;  // unit name -> main process, for the units running one
};
Listed jobs(const std::string& folder, const std::string& domain, const std::string& note);

// The services packages installed in the system's own unit folders, beside the administrator's
// (overrides, listed by jobs): each unit name once, the first folder's, and none the
// administrator's folder holds in its place. Listed are those switched by enabling, enabled or
// disabled (so one switched off here can come back), that are not the base system's: not
// shipped by a package every Debian system has (os::baseFiles), and not one of the services
// the desktop stands on (the service manager's own, the message bus, the login screen, the
// network, accounts, disks, power, the security policy, automatic updates). Without a
// Debian package database nothing tells them apart, and none are listed.
Listed installed(const std::vector<std::string>& folders, const std::string& overrides, const std::string& note);

// Enables and starts, or disables and stops, the entry's unit. System units need the
// administrator password and a name of letters, digits, ".", "_" and "-" only.
bool set(const Startup::Entry& entry, bool on);

// The properties of each unit in the output of "systemctl show", by unit name.
std::map<std::string, std::map<std::string, std::string>> shown(const std::string& output);

// The program an ExecStart line starts: its first word, without systemd's prefixes.
std::string program(const std::string& execStart);

}  // namespace Units
