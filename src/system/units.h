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

// Enables and starts, or disables and stops, the entry's unit. System units need the
// administrator password and a name of letters, digits, ".", "_" and "-" only.
bool set(const Startup::Entry& entry, bool on);

// The properties of each unit in the output of "systemctl show", by unit name.
std::map<std::string, std::map<std::string, std::string>> shown(const std::string& output);

// The program an ExecStart line starts: its first word, without systemd's prefixes.
std::string program(const std::string& execStart);

}  // namespace Units
