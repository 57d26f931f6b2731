#pragma once
#include <string>
#include <vector>

// What Mozilla's programs (Firefox, Thunderbird) keep in their profiles, read as they write it.
namespace Mozilla {

struct Profile {
    std::string name;  // Name= of its group
    std::string path;  // absolute
};
// The profiles a program folder's profiles.ini lists; Path= is relative to the folder unless
// IsRelative=0. None when there is no such file.
std::vector<Profile> profiles(const std::string& root);

// A folder where a program of Mozilla's family (Firefox, Thunderbird and their forks: LibreWolf,
// Waterfox, Floorp, ...) keeps its profiles.ini, wherever it lies: ~/.mozilla/NAME,
// ~/.config/mozilla/NAME (Firefox 147 and later on a new home) and a hidden folder of the home
// (~/.thunderbird, ~/.librewolf), in the user's home, in each Flatpak's (~/.var/app/ID, its
// config/ for ~/.config) and in each snap's homes. Links are not followed.
struct Root {
    std::string program;            // its name for people
    std::string path;               // the folder of profiles.ini
    std::vector<std::string> runs;  // executables' file names and the Flatpak id or snap that run it
    bool mail;                      // a mail program (Thunderbird), not a browser
    // Where its profiles keep their caches (cache2, startupCache), one folder a profile: the
    // folder's place in its home, the config folder or the leading dot dropped, in the home's
    // cache folder (~/.config/mozilla/firefox and ~/.mozilla/firefox: ~/.cache/mozilla/firefox;
    // ~/.librewolf: ~/.cache/librewolf).
    std::string cache;
};
std::vector<Root> roots();

// One add-on of a profile's add-on database, extensions.json.
struct Addon {
    std::string id, name, version;
    std::string path;                  // its file or folder; "" when the database names none
    bool active;                       // running the next time the program starts
    bool system;                       // installed for the whole system, outside the user's folders
    std::vector<std::string> origins;  // the sites it was granted
};
// The extensions the person can see: neither themes, dictionaries nor language packs, nor the
// program's own built-in and hidden add-ons.
std::vector<Addon> addons(const std::string& profile);

}  // namespace Mozilla
