#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/values.h"
#include "platform/os.h"

// One installed application.
struct Program {
    std::string path;     // the bundle as found in its application folder, links not resolved
    std::string name;     // its display name without ".app"
    std::string id;       // CFBundleIdentifier; "" when missing or not text
    std::string version;  // CFBundleShortVersionString; "" when missing or not text
    std::optional<os::DesktopProgram> desktop = std::nullopt;  // a program of the desktop outside a bundle (Linux)
};

// The installed applications: where they are, what they are called, when each was last
// opened, whether it runs, its badge colour, and the applications screen. Nothing is kept
// between calls; every operation reads the disk and the system afresh, from any thread.
namespace Apps {

// The bundle at path, or none when Contents/Info.plist is missing, damaged or not a dictionary;
// where there is no bundle, the desktop program found at path (see os::desktopPrograms), the
// one of desktop file id entry when several share the path.
std::optional<Program> read(const std::string& path, const std::string& entry = "");

// The application the applications screen registered under id: entries of the desktop that share
// a path are told apart by their desktop file id. None for anything else.
std::optional<Program> registered(const std::string& id);

// The applications the user may remove, from "/Applications" and then "~/Applications", each
// folder searched one level deep, in the order found. Never listed: hidden top-level entries,
// bundles the system protects or that really lie under "/System/", this program's own bundle
// and the system's browser. Copies found in both folders are all listed. The desktop's other
// programs follow (os::desktopPrograms).
std::vector<Program> all();

// When the item at path was last opened; none when that is not known.
std::optional<Date> used(const std::string& path);
// A bundle by its path; a desktop program by what the desktop recorded (os::launches, read once
// for a whole list), never by its files.
std::optional<Date> used(const Program& program, const os::Launches& seen);

// What removing the packaged desktop program registered under id takes along (see os::plan,
// checked against every other program listed).
os::Plan plan(const std::string& id);

// Removes a packaged desktop program registered under id through its own tool, when its plan is
// still the packages the user agreed to: "" when done, else the Russian reason. Bundles,
// programs of the home and shortcuts go to the Trash instead.
std::string uninstall(const std::string& id, const std::vector<std::string>& agreed);

// The applications running now, one entry per bundle (see os::RunningApp).
std::vector<os::RunningApp> running();
bool isRunning(const std::string& bundleId);  // exact identifier; false for ""
bool isRunningAt(const std::string& path);    // exact bundle location; false for ""

// The colour of the letter badge: one of twelve, always the same for the same name.
std::string tint(const std::string& name);

// What the applications screen's rows add up to, in bytes, without registering them.
int64_t total();

// The applications screen: every application of all() registered as an app finding, one row
// each {"id", "name", "gb", "when", "tint", "old", "ver", "bundle", "path", "letter"},
// largest first, equal sizes in the order found. "old": not opened for 181 days or more.
// A desktop program's row adds "via" (how the program itself goes: "" to the Trash, "apt",
// "flatpak"), "lock" (why it cannot be removed here, or "") and "icon" (its icon file or "").
Value list();

}  // namespace Apps
