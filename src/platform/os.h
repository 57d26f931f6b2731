#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The seam to the operating system: logic modules ask here, never a native interface directly.
// platform/linux/ implements it for Linux.
namespace os {

std::string home();                       // $HOME, else the password database
std::optional<std::string> ownBundle();   // the *.app folder this executable lives in
bool guardsPrivateData();                 // whether the system hides protected folders from us
std::string userName();                   // the login name of the current user

struct Volume { int64_t total, free; std::string name; };  // name "" when the volume has none
Volume volume(const std::string& path);   // the volume holding path; 0 for what cannot be read

bool openLink(const std::string& address);  // handed to the desktop's opener; false if there is none

// Applications the user has open, one entry per bundle however many processes it runs.
struct RunningApp {
    std::optional<std::string> bundleId;  // absent when the bundle names none
    std::optional<std::string> bundle;    // the bundle folder; absent for a program outside one
    std::string name;
    double launched;                      // seconds since 1970, of its earliest process
    std::vector<int> pids;
};
std::vector<RunningApp> runningApps();
std::string displayName(const std::string& path);        // as the file manager shows the item
std::optional<double> lastUsed(const std::string& path);  // when it was last opened, if known
bool restricted(const std::string& path);                 // the system protects the item itself

bool quit(const RunningApp& app);  // asks it to end; false when the system refused

// The processes that can be read now, and when the user's login session began (none when the
// system does not say). Only the startup list uses them until the full process list lands.
struct Task {
    int pid;
    int64_t rss;                    // resident memory, bytes
    std::optional<double> started;  // seconds since 1970
    std::string path;               // the executable; "" when it cannot be read
};
std::vector<Task> tasks();
std::optional<double> sessionStart();

// The Trash (on Linux the freedesktop.org home trash, $XDG_DATA_HOME/Trash, which any desktop
// file manager lists and restores). A reason given back in why is short Russian text,
// "нет прав" when permissions stood in the way.
std::optional<std::string> trash(const std::string& path, std::string& why);  // new location inside the Trash
bool restore(const std::string& inTrash, const std::string& back);  // never over an existing item
std::string trashFolder();          // the folder whose entries are the items in the Trash
bool emptyTrash(std::string& why);  // everything in the Trash, for good

bool randomBytes(void* into, size_t count);  // from the system's cryptographic source

}  // namespace os
