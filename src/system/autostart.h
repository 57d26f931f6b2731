#pragma once
#include <string>
#include <vector>

// The desktop's autostart entries (freedesktop.org): the user's own in
// $XDG_CONFIG_HOME/autostart and the system's in each $XDG_CONFIG_DIRS folder + "/autostart".
// A user entry of the same file name takes the place of the system's; an entry whose Hidden
// is true (or whose X-GNOME-Autostart-enabled is false) does not start. Entries that never start
// here (OnlyShowIn and NotShowIn against XDG_CURRENT_DESKTOP, a TryExec program that is missing)
// are not listed.
namespace Autostart {

struct Item {
    std::string id;       // the entry's file name, e.g. "org.example.sync.desktop"
    std::string name;     // Name[ru], else Name, else the file name without ".desktop"
    std::string program;  // the executable Exec starts (after env and the like), found on PATH;
                          // "" for a shell line, an interpreter's script, or when not installed
    std::string file;     // the entry in force: the user's when there is one
    bool on;
};

// Every entry, the user's and the system's merged by file name, in file-name order.
// The program's own entry (its open-at-login) is never listed.
std::vector<Item> all();

// Switching off writes Hidden=true into the user's entry, into a copy of the system's entry
// when only the system has one. Switching on takes the key out again, or removes a copy this
// program made only to hide the system's entry. An entry of the user's own is never removed.
bool set(const std::string& id, bool on);

std::string userFolder();
std::vector<std::string> systemFolders();

}  // namespace Autostart
