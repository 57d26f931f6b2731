#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The seam to the operating system: logic modules ask here, never a native interface directly.
// platform/linux/ implements it for Linux.
namespace os {

std::optional<std::string> ownBundle();   // the *.app folder this executable lives in
// The folder with the program's Info.plist and Resources/ (the page): its bundle's Contents/,
// or PREFIX/share/brinefold for a program installed as PREFIX/bin/brinefold.
std::optional<std::string> ownFiles();
bool guardsPrivateData();                 // whether the system hides protected folders from us
bool fullAccess();                        // whether we can read them; probed afresh on every call
std::string userName();                   // the login name of the current user

struct Volume { int64_t total, free; std::string name; };  // name "" when the volume has none
Volume volume(const std::string& path);   // the volume holding path; 0 for what cannot be read

// Handed to the desktop's opener; false when there is none, or none for the address's scheme.
bool openLink(const std::string& address);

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
// The same in two steps, so the journal can know an item's new place before it moves:
// reserve writes its info file and answers the free place the item will take; place moves it
// there, or gives the reservation up and answers false; release gives it up unused.
std::optional<std::string> reserve(const std::string& path, std::string& why);
bool place(const std::string& path, const std::string& to, std::string& why);
void release(const std::string& to);
bool restore(const std::string& inTrash, const std::string& back);  // never over an existing item
std::string trashFolder();          // the folder whose entries are the items in the Trash
bool emptyTrash(std::string& why);  // everything in the Trash, for good

bool randomBytes(void* into, size_t count);  // from the system's cryptographic source

// Maintenance and privacy.
int64_t freeMemory();  // free plus inactive memory in bytes, as the system counts it; 0 when unknown
std::optional<std::string> application(const std::string& bundleId);  // where the system has it
bool programRuns(const std::string& name);  // a process of ours runs an executable of that file name
std::string dataHome();   // where desktop programs keep their data (~/.local/share on Linux)
std::string cacheHome();  // where desktop programs keep their caches (~/.cache on Linux)
std::string configHome(); // where desktop programs keep their settings (~/.config on Linux)

std::optional<std::string> executable();  // this program's own executable file
bool replaceFile(const std::string& path, const std::string& bytes);  // whole or not at all

// The background rounds: a per-user job of the system's own scheduler (on Linux a systemd user
// timer named after label) that starts exe with "--agent" every `every` seconds. Refreshed only
// when it names another executable; failures are ignored, as nothing waits on them.
void keepRounds(const std::string& exe, const std::string& label, int every);
void dropRounds(const std::string& label);

// One desktop notification; waits at most `timeout` seconds for the desktop to take it.
bool notify(const std::string& title, const std::string& body, double timeout);

// Opening at login, as the entry `id` of the desktop's autostart list.
bool opensAtLogin(const std::string& id);
bool setOpensAtLogin(const std::string& id, bool on, const std::string& exe);

// The photo library. On Linux a folder library: image and video files under the Pictures folder
// and video files under ~/Movies and the videos folder, hidden folders and library packages left
// out; an asset is one file, deleting moves it to the Trash.
struct Asset {
    std::string id;                 // the library's stable identifier for it
    std::string file;               // the file behind it; "" where the library keeps none of its own
    std::optional<double> created;  // seconds since 1970
    int64_t width = 0;              // pixels
    bool favourite = false, screenshot = false, video = false;
    std::vector<int64_t> resources; // the bytes of each of its stored parts, 0 when not known
};
enum class PhotoAccess { undecided, refused, granted };
PhotoAccess photoAccess();
PhotoAccess askPhotos();  // blocks until the user answers
std::vector<Asset> images(size_t limit);  // newest first
std::vector<Asset> videos(size_t limit);  // in no particular order
std::optional<std::string> thumbnail(const Asset& asset, int side);  // JPEG, side x side, aspect fill
bool deletePhotos(const std::vector<Asset>& assets);  // one change: all of them or none

}  // namespace os
