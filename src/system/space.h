#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/values.h"

// The space outside the home: the package managers' downloaded packages, Flatpak runtimes no
// application uses any more and the folders of removed Flatpak applications, the system journal
// past its size, core dumps. Each is found and removed the way its own manager does it; what
// needs administrator rights runs behind one prompt, and nothing of it goes to the Trash but
// the removed applications' folders, which are the user's.
namespace Space {

// Where the system lies: "/" on a real machine, a test root otherwise. The user's Flatpak
// installation is FLATPAK_USER_DIR, as flatpak itself reads it.
struct Roots { std::string system = "/"; };

struct Item {
    std::string key;                // the row's identifier on the page
    std::string name, what, why, back;
    int64_t bytes = 0;              // allocated bytes it frees, measured beforehand
    bool chosen = false;            // chosen beforehand
    bool admin = false;             // needs administrator rights
    std::vector<std::vector<std::string>> commands;  // what removes it, each tool with its arguments
    std::string trash;              // or: a folder of the user's that goes to the Trash
};

std::vector<Item> items(const Roots& roots = {});

// The rows of "system": {"key", "n", "d", "why", "back", "gb", "on", "admin", "ids"} ("ids": the
// registered folder for the Trash), largest first.
Value list(const Roots& roots = {});

// Removes the chosen rows found afresh (keys no longer found are reported as gone): the
// administrator ones in one line behind one prompt, then the user's. Answers
// {"done": [keys], "failed": [{"key", "why"}], "gb": freed}.
Value run(const std::vector<std::string>& keys, const Roots& roots = {});

// What the package managers' own clean commands free here, the same figure the maintenance
// task reports.
int64_t packageCache(const Roots& roots = {});
std::vector<std::vector<std::string>> cleanCommands(const Roots& roots = {});

// pacman's version order (libalpm's alpm_pkg_vercmp): below 0 when a is older than b.
int versionOrder(const std::string& a, const std::string& b);

// The journal size kept by default: journald's own, a tenth of its file system and at most
// 4 GB, never below the floor.
int64_t journalKept(const Roots& roots = {});
extern const int64_t journalFloor;

}  // namespace Space
