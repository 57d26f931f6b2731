#pragma once
#include <array>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/folders.h"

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
bool opens(const std::string& address);  // whether openLink would find a handler for it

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

// When the user's login session began (none when the system does not say).
std::optional<double> sessionStart();

// The Trash (on Linux the freedesktop.org home trash, $XDG_DATA_HOME/Trash, which any desktop
// file manager lists and restores). A reason given back in why is short Russian text,
// "нет прав" when permissions stood in the way. Every folder of a Trash is opened from its parent
// without following a link and must be the user's own: a Trash whose files/ or info/ is a link
// takes nothing.
std::optional<std::string> trash(const std::string& path, std::string& why);  // new location inside the Trash
// The same in two steps, so the journal can know an item's new place before it moves:
// reserve writes its info file and answers the free place the item will take; place moves the
// entry `name` of the open folder there (never over anything), or gives the reservation up and
// answers false; release gives it up unused.
std::optional<std::string> reserve(const std::string& path, std::string& why);
bool place(int folder, const std::string& name, const std::string& to, std::string& why);
void release(const std::string& to);
// Moves an item back from the Trash, through the folders as they are when it moves, never over
// an existing item and never an item whose info file names another place. When it does not come
// back, theirs says whether that was why: ours is gone from the Trash for good.
bool restore(const std::string& inTrash, const std::string& back, bool& theirs);
// The same, in one rename over what is there.
bool restoreOver(const std::string& inTrash, const std::string& back, bool& theirs);
std::string trashFolder();          // the folder whose entries are the items in the Trash
// The items folder (files/) of the home Trash, then of the user's Trash on every other mounted
// disk, opened as emptying opens it; error is why one is closed: ENOENT when there is none,
// ELOOP for a link or a file where a folder of the Trash belongs, EPERM for another user's.
struct Trash {
    std::string path;
    Fd files;
    int error;
};
std::vector<Trash> trashes();
// Where each item of a Trash came from, as its info/NAME.trashinfo says: item name → absolute path.
std::map<std::string, std::string> trashedFrom(const Trash& trash);
// Everything in the Trash, the other disks' too, for good, but what lies below a mount inside it
// (another disk, or a folder bound there from elsewhere), and any folder of a Trash that is a
// link, a file or another user's (left, never gone through): why says what stayed. freed is
// what the disks really gained: their free space before and after, each disk once.
struct Emptied {
    bool ok;
    int64_t freed;
    std::string why;
};
Emptied emptyTrash();
// The user's Trash folders on the other mounted disks (freedesktop.org: TOPDIR/.Trash/UID in a
// sticky .Trash, else TOPDIR/.Trash-UID; real folders of the user's only); items in their files/.
std::vector<std::string> otherTrashes();

// The mount that the entry `name` of the open folder lies on ("" for the folder itself; links
// not followed): the kernel's mount identity, else the one the mount table gives for its path.
// None when neither tells: whoever removes must then stop there.
std::optional<uint64_t> mountId(int folder, const std::string& name);
// The identity the mount table gives for a path without links: the last mount listed on the
// longest mount point that holds it.
std::optional<uint64_t> mountIdOfPath(const std::string& path, const std::string& table = "/proc/self/mountinfo");

// System counters, read under root ("/" but for tests, which point it at captured /proc and /sys files).
struct Ticks { uint64_t user, system, idle, nice; };  // processor time in clock ticks, all processors
std::optional<Ticks> ticks(const std::string& root = "/");
struct Memory { uint64_t used, total, free; };        // bytes; zeros when unreadable
Memory memory(const std::string& root = "/");
struct Bytes { uint64_t in, out; };
Bytes networkBytes(const std::string& root = "/");    // received and sent by the physical interfaces
uint64_t diskBytes(const std::string& root = "/");    // read plus written by the whole disks
std::optional<double> bootTime(const std::string& root = "/");  // seconds since 1970

// One running process, as the process lister shows it.
struct Process {
    int pid;
    int64_t rss;                  // resident bytes
    std::optional<double> started;  // seconds since 1970
    double cpu;                   // percent of one processor: over its lifetime, in tenths as ps gives
                                  // it; in the live view (ProcessLoads) since the previous reading
    std::string name;             // the executable's name
    std::string path;             // the executable's path; only read with Detail::full
};
enum class Detail { load, full };  // load: pid, cpu and name only, for the live view
std::vector<Process> processes(const std::string& root = "/", Detail detail = Detail::full);

// The live view's process list (Detail::load), each process's load being its share of one
// processor since the previous reading (none on the first). On the live machine it asks each
// process's processor clock first, which costs a tenth of reading its stat file: a process whose
// clock has not moved keeps its last figures with no load, and only the others are read again.
class ProcessLoads {
public:
    explicit ProcessLoads(std::string root = "/") : root(std::move(root)) {}
    std::vector<Process> read();
private:
    // The last figures, the processor clock (none under a captured root) and its last reading
    // in nanoseconds, the kernel's short name, the start and the processor seconds used.
    struct Held {
        Process last;
        std::optional<clockid_t> clock;
        int64_t ran = -1;
        std::string comm;
        double since = -1;
        std::optional<double> used;
    };
    double load(double used, double since, const std::optional<double>& before, double now) const;
    bool idle(Held& h, int pid);
    std::string root;
    std::map<int, Held> held;  // by pid
    std::optional<double> lastUptime;  // seconds since boot at the last reading
};

// Bytes each process moved over its TCP connections, labelled "name.pid" as the per-process
// network lister labels them. It keeps the counters of the sockets it saw last, so a connection
// that closes between two readings does not take back what its program had already moved.
struct Flow { std::string label; double in, out; };
// A socket's program is looked for once, when the socket is first seen: a round in which no new
// socket of this user appeared reads no process at all.
class Traffic {
public:
    explicit Traffic(std::string root = "/") : root(std::move(root)) {}
    std::vector<Flow> read();  // empty when the kernel refuses its socket statistics
private:
    struct Owner { std::string label; int pid = 0; };  // no label: none found, or not ours to read
    struct Sock { uint64_t in, out; Owner owner; };
    std::map<uint64_t, Owner> search(std::set<uint64_t> wanted) const;
    std::string root;
    std::map<uint64_t, Sock> socks;                                 // every socket of the last reading, by inode
    std::set<int> holders;                                          // the processes that held them
    std::map<std::string, std::pair<double, double>> totals;        // by label
};

// The first battery's figures under the smart battery controller's names ("DesignCapacity",
// "AppleRawMaxCapacity", "CycleCount"); none when the machine has no battery.
std::optional<std::map<std::string, int64_t>> battery(const std::string& root = "/");

bool randomBytes(void* into, size_t count);  // from the system's cryptographic source

// The drives that keep health data (SMART), as the desktop's disk service (UDisks2) last read
// it: a drive is failing when it says so itself or, for NVMe, raises a critical warning. None
// when the disk service does not answer.
struct Drive { std::string name; bool failing; };
std::optional<std::vector<Drive>> drives();

// Maintenance and privacy.
int64_t freeMemory();  // free plus inactive memory in bytes, as the system counts it; 0 when unknown
std::optional<std::string> application(const std::string& bundleId);  // where the system has it
bool programRuns(const std::string& name);  // a process of ours runs an executable of that file name
std::string dataHome();   // where desktop programs keep their data (~/.local/share on Linux)
std::string cacheHome();  // where desktop programs keep their caches (~/.cache on Linux)
std::string configHome(); // where desktop programs keep their settings (~/.config on Linux)
std::string stateHome();  // where desktop programs keep their state and logs (~/.local/state on Linux)
// The user's named folders by their XDG key ("PICTURES", "VIDEOS", "MUSIC", "DOCUMENTS", ...) with
// their real, possibly localised paths; folders not set, or set to the home itself, are absent.
std::map<std::string, std::string> userFolders();
// One of them ("DOWNLOAD", "DOCUMENTS", "DESKTOP", "PICTURES", "VIDEOS", "MUSIC"), else its English
// default in the home (~/Downloads). It may lie outside the home: the file allows any absolute path.
std::string userFolder(const std::string& key);
// Where a Linux home keeps device backups and firmware files: libimobiledevice's idevicebackup2
// writes a backup into a folder the user names (it has no default), and firmware files are
// downloaded by hand, so the user's Downloads, Documents and Desktop folders (the scan of backups
// also looks one folder deep into the home).
std::vector<std::string> deviceFolders();
// What a desktop entry's Exec line starts, after wrappers such as env, nice or pkexec.
struct Start {
    std::string command;     // found on PATH as the desktop would; "" when it is not installed
    bool launcher = false;   // a shell, an interpreter, a launcher: the program is elsewhere
    bool arguments = false;  // given more than the desktop's field codes
};
Start start(const std::string& exec);
// The file names of the executables of the processes we may read (on Linux, the user's own).
std::vector<std::string> programs();

std::optional<std::string> executable();  // this program's own executable file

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
// out; an asset is one file, which deleting moves to the Trash through the journal (Shots::remove).
struct Asset {
    std::string id;                 // the library's stable identifier for it
    std::string file;               // the file behind it; "" where the library keeps none of its own
    std::optional<double> created;  // seconds since 1970: when it was taken, else the file's date
    bool recorded = false;          // created is the moment the picture's own record gives
    bool fine = false;              // ... and that record holds the fraction of the second
    int64_t width = 0, height = 0;  // pixels, 0 when not known
    bool favourite = false, screenshot = false, video = false;
    std::vector<int64_t> resources; // the bytes of each of its stored parts, 0 when not known
};
enum class PhotoAccess { undecided, refused, granted };
PhotoAccess photoAccess();
PhotoAccess askPhotos();  // blocks until the user answers
std::vector<Asset> images(size_t limit);  // newest first
std::vector<Asset> videos(size_t limit);  // in no particular order
std::optional<std::string> thumbnail(const Asset& asset, int side);  // JPEG, side x side, aspect fill
// A still's facts from its own header (no likeness yet): what images() gives each of its assets.
Asset picture(const std::string& file);
// The stills anywhere under folder (hidden folders left out, links not followed), as their
// folder entries tell them: nothing is read yet. `odd` counts the entries named as pictures
// that are no regular file (a link, a pipe, a device).
std::vector<Asset> picturesUnder(const std::string& folder, size_t& odd);
// A picture's likeness: 32 x 32 grey samples and 4 x 4 colours of the whole picture, upright,
// from the desktop's own thumbnail when it is this very file's, else decoded small.
struct Likeness {
    std::array<uint8_t, 32 * 32> grey{};   // luma, as JPEG's YCbCr has it
    std::array<uint8_t, 4 * 4 * 2> tint{}; // the two chroma samples of each of 4 x 4 cells
    bool thumbnailed = false;              // the desktop's thumbnail stood in for the picture
};
enum class Unread { none, notFile, tooLarge, broken };  // why a file gave no likeness
std::optional<Likeness> likeness(const std::string& file, Unread& why);

// Updates from the system's package sources: PackageKit (the distribution's packages, installed
// through it, which asks for the administrator through polkit) and Flatpak. A source that is not
// on this system is not asked at all; one that was asked and failed says why.
struct PackageUpdate {
    std::string id;         // PackageKit's package id ("name;version;arch;repo"), or the Flatpak ref
    std::string name;       // the package's or application's name
    std::string installed;  // the version now; "" when not known
    std::string version;    // the version offered
    int64_t size = 0;       // download bytes; 0 when the source gives none
};
struct SourceAnswer {
    bool present = false;   // the source is on this system, so it was asked
    std::string why;        // "" when it answered, else why not (short Russian text)
    std::vector<PackageUpdate> updates;
};
SourceAnswer packageUpdates();   // PackageKit over the system bus
SourceAnswer flatpakUpdates();   // flatpak remote-ls --updates, of every installation
// Installs one update through its own source; "" when done, else the Russian reason
// ("отменено" when the person cancelled the administrator prompt).
std::string installPackage(const std::string& id);
std::string updateFlatpak(const std::string& ref);

// Programs that outlive us: started in a session of their own, their output discarded. detach
// answers the started process's id; launch starts the application bundle's own executable.
std::optional<int> detach(const std::string& tool, const std::vector<std::string>& args);
bool launch(const std::string& bundle);

// Linux places: where Linux programs keep what a macOS place holds (platform/linux/places.cpp,
// one table). A scanner reads the macOS place, then each of its twins, with the same rules,
// rows and texts; a Linux row is labelled with its tilde path. Places without a faithful
// equivalent have no twins, and a macOS build has none at all.
enum class Read {
    like,       // as the scanner reads the macOS place
    entries,    // each entry of the folder, but those in `spare`
    file,       // the file itself
    logs,       // the *.log files in the folder
    logsBelow,  // the *.log files anywhere below the folder
    crashes,    // the user's own crash reports in the folder (see looseTwin)
    flatpaks,   // the cache folder of each Flatpak application's folder
    chromium,   // the cache folders Chromium and Electron programs keep beside their profiles
    programLogs,  // the logs folder of each program's folder
};
struct Twin {
    std::string path;  // absolute
    Read read;
    std::vector<std::string> spare;  // names never offered from this folder
};
// The twins of a macOS place named relative to the home ("Library/Caches", "Library/Caches/pip"),
// in the order they are read. A Linux place with a "*" gives one twin for each name in its folder.
std::vector<Twin> twins(const std::string& place);

// A snap's own homes, laid out as the user's (snapd runs it with HOME=~/snap/NAME/REVISION and
// SNAP_USER_COMMON=~/snap/NAME/common): common and each revision folder, but those of revisions
// snapd no longer has, which are stale: left behind, offered whole. A revision is stale only
// where the snap's folder in the mount folder (/snap, or /var/lib/snapd/snap on Fedora and
// Arch; `mounts` in tests) lists the revisions installed; links are never followed.
struct SnapHome {
    std::string snap, path;
};
std::vector<SnapHome> snapHomes(const std::string& mounts = "");
std::vector<SnapHome> staleSnaps(const std::string& mounts = "");
// A program's folder named as in ~/.config ("chromium", "BraveSoftware/Brave-Browser") in each of
// the snaps' homes: in its .config, and directly in it (the chromium snap keeps its profile in
// ~/snap/chromium/common/chromium). Only the real folders there.
std::vector<std::string> inSnaps(const std::string& folder);

// What is known of an entry of ~/.cache: a known program's cache (a name for people, and the
// executables' file names and Flatpak ids, lowercased, that hold it while they run), a folder
// that keeps the user's own data (never offered), or nothing (offered, not chosen beforehand).
struct CacheKind {
    enum class Is { unknown, cache, keeps } is = Is::unknown;
    std::string name;
    std::vector<std::string> holders;
};
CacheKind cacheKind(const std::string& entry);

// The Flatpak applications running now, by id (flatpak ps); empty without flatpak.
std::vector<std::string> runningFlatpaks();

// The Linux side of the protection rules. Folders never removed themselves (the base folders
// and the user's named folders of user-dirs.dirs, as ~/Library's own folders are), places never touched (the desktop's settings store, the
// keyrings), and the only items a cache finding may be outside the region its kind keeps to:
// the session logs at the top of the home and the user's own crash reports, each a regular
// file (a crash report directly in the crash folder and owned by the user).
std::vector<std::string> pinnedTwins();
std::vector<std::string> sealedTwins();
bool looseTwin(const std::string& path);

// Installers of Linux programs, met in Downloads beside disk images and packages: whether a
// lowercased extension names one (deb, rpm, appimage, flatpakref, snap), and whether the program
// in the file is installed (the package databases, Flatpak, snapd; an AppImage of the same
// program kept in ~/Applications or ~/AppImages).
bool installerKind(const std::string& extension);
bool installedFrom(const std::string& installer);

}  // namespace os

// ---- Programs of the desktop and their places (platform/linux/programs.cpp) ----
// Beside application bundles, Linux has programs the desktop knows by their desktop entries:
// packaged ones, Flatpak applications and AppImages. The table of where each keeps what a
// bundle keeps in the library lives with them, so the applications scanners ask only here.
namespace os {

// One program of the desktop that is no application bundle. A menu entry that starts another
// program (a shell line, an interpreter, a launcher, a browser's web application, a game of a
// store) is not that program: one of the user's own is a shortcut, removed alone.
struct DesktopProgram {
    // inside the home, an AppImage, Flatpak, installed for all, a shortcut of the user's menu
    enum class Kind { home, appimage, flatpak, system, shortcut };
    Kind kind;
    std::string path;     // what is removed with it: the program in the home, the AppImage, the Flatpak's
                          // folder; for a system program and a shortcut its desktop entry
    std::string name;     // Name[ru], else Name; an AppImage without an entry: its file name
    std::string id;       // the desktop file id without ".desktop", or the Flatpak id
    std::string version;  // what the entry or the file tells; packages tell theirs in `packaged`
    std::string entry;    // its desktop entry; "" for an AppImage without one
    std::string exe;      // the program's own executable (wrappers such as env and pkexec skipped);
                          // "" when the entry starts a launcher (a shell, an interpreter, another
                          // program with arguments)
    std::string icon;     // the entry's icon as a file; "" when none is found
    std::vector<std::string> names;  // the file names its leftovers may carry, besides the id
    bool user = false;    // a Flatpak installed for this user only
    bool exeOwns = false; // the entry runs exe with nothing but the desktop's field codes: exe's
                          // package is the program's (else its entry's package is)
};
// When the desktop last saw its programs started (platform/linux/usage.cpp): GNOME Shell's
// application usage and KDE's activity history by desktop file id (without ".desktop"), the
// recent-files list by the file name of the program that opened a file. Read once for a whole
// list; what none of them records is not known (never the executable's access time, which
// installers and indexers move on too).
struct Launches {
    std::map<std::string, double> byId, byProgram;  // seconds since 1970
    std::optional<double> of(const DesktopProgram& program) const;  // the latest any of them tells
};
Launches launches();

// Visible entries of the XDG data folders (first one of an id wins; Hidden and NoDisplay
// hide it), Flatpak applications of the user and the system, and AppImages in ~/Applications
// and ~/AppImages, in that order. Never this program itself. Asks no tool.
std::vector<DesktopProgram> desktopPrograms();

// What the package manager says of a program: its version and size, and how it is removed.
struct Packaged {
    std::string package;             // Debian package or Flatpak id; "" when it has none
    std::string version;
    std::optional<int64_t> bytes;    // none: measure the program's path
    std::string via;                 // "apt", "flatpak", or "" for the Trash
    std::string lock;                // why the program itself cannot be removed here; "" when it can
};
std::vector<Packaged> packaged(const std::vector<DesktopProgram>& programs);  // one answer each, in order

// What removing a packaged program takes along: its package, then every other package the
// package manager's simulation removes with it ("apt-get -s remove"); why it is refused, "" when
// it is not: an essential or required package, the desktop, or a package of another of the
// listed programs (its own package's other entries aside) would go too.
struct Plan {
    std::vector<std::string> packages;
    std::string why;
};
Plan plan(const DesktopProgram& program, const std::vector<DesktopProgram>& listed);

// Removes a packaged program through its own tool (the administrator prompt for apt), when its
// plan is still the one agreed to and is not refused. Answers "" when removed, else the
// Russian reason.
std::string uninstall(const DesktopProgram& program, const std::vector<DesktopProgram>& listed,
                      const std::vector<std::string>& agreed);

// Which of these files the base system shipped: those of an essential package or of one of
// priority required, important or standard, which every Debian system installs. A file of any
// other package, or of none (put there by hand), is not. None when there is no Debian package
// database to ask. Reads the database's file lists and asks dpkg-query once, whatever the number
// of files.
std::optional<std::set<std::string>> baseFiles(const std::vector<std::string>& files);

// Whether a process's control groups (the text of /proc/PID/cgroup) put it in the application
// scope of the desktop program id: the systemd user unit "app-[LAUNCHER-]ID-RANDOM.scope" or
// "app-[LAUNCHER-]ID[@RANDOM].service" that desktops start programs in (ID escaped as systemd
// escapes unit names, "-" as "\x2d", or not). A running desktop program's processes are those
// of its scope and, outside any listed program's scope, those whose executable is its own
// resolved file (or lies in its own folder, for a program of the home) when no other listed
// entry shares it: never every process of an interpreter or of a shared executable.
bool inScope(const std::string& cgroups, const std::string& id);

// The places where a program keeps its data, with the caption the page shows: on Linux
// ~/.config, ~/.local/share, ~/.cache, ~/.local/state (by id and names) and ~/.var/app (by id).
struct LeftoverPlace { std::string folder; const char* label; bool byName; };
std::vector<LeftoverPlace> leftoverPlaces();
// A folder of the desktop itself in one of those places (~/.config/autostart, ~/.config/systemd,
// ~/.local/share/keyrings, ...): never a program's leftover, whatever the program is called.
bool desktopFolder(const std::string& path);

// Whether path is where a program installed inside the home lies itself: an AppImage directly in
// ~/Applications or ~/AppImages, any entry directly in ~/.local/opt, ~/opt, ~/.local/bin, ~/bin,
// or a shortcut: a desktop entry in the user's own applications folder.
bool programPlace(const std::string& path);
// The folders of programs and their data that are never removed themselves.
std::vector<std::string> programRoots();

}  // namespace os

// ---- The desktop shell's extensions (platform/linux/gnome.cpp) ----
namespace os {

// One GNOME Shell extension as the running shell reports it.
struct ShellExtension {
    std::string uuid;
    std::string name;     // its own name; the uuid when it gives none
    std::string version;  // "version-name", else its version number; "" when it gives neither
    bool on;              // switched on in the shell's settings (its actual state on older shells)
    bool system;          // installed for every user, not in the user's own folder
    bool changeable;      // the shell lets it be switched (settings can lock it)
};
// The extensions of the GNOME Shell running in this session; none when no shell answers.
std::optional<std::vector<ShellExtension>> shellExtensions();
bool switchShellExtension(const std::string& uuid, bool on);  // the shell's own answer

}  // namespace os

// ---- What Linux tracks of programs' access (platform/linux/permissions.cpp) ----
// Programs installed from packages run outside any sandbox and ask no one; the grants Linux
// keeps are the desktop portal's permission store and the permissions Flatpak applications are
// given (their metadata with the system's and the user's overrides applied).
namespace os {

struct Grant {
    std::string app;    // the application id ("" in the store for programs outside a sandbox)
    std::string right;  // "portal:camera", "portal:location", …, or "flatpak:home", "flatpak:network", …
};
// The portal store's grants; none when the store is not on the session bus or does not answer.
std::optional<std::vector<Grant>> portalGrants();
// The installed Flatpak applications' own permissions that reach the person's privacy.
std::vector<Grant> flatpakGrants();
// Takes one grant back: from the store (the application is asked again next time) or through a
// user override of Flatpak. "" when done, else the Russian reason.
std::string withdraw(const Grant& grant);

}  // namespace os

// ---- The desktop's light or dark preference (platform/linux/scheme.cpp) ----
// The desktop portal's org.freedesktop.appearance color-scheme, which GNOME, KDE and the other
// desktops with a portal keep (xdg-desktop-portal's Settings interface).
namespace os {
enum class Scheme { none, dark, light };  // none: the portal is not there or states no preference
Scheme scheme();
// Calls `told` with each change the portal announces, on the main loop of the calling thread,
// for as long as the process lives.
void followScheme(std::function<void(Scheme)> told);
}  // namespace os
