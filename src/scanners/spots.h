#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/values.h"
#include "platform/os.h"

// Well-known places where developer tools and messengers keep what can be built or downloaded
// again, and the device backups and firmware files the device sync service leaves behind. Each
// scanner measures its places, registers every folder or file it offers and returns rows that
// carry their finding identifiers; nothing is removed here. Safe from any thread.
namespace Spots {

// One developer tool's place. `inside`: the entries of each folder are offered one by one and
// the folder itself stays; otherwise the folder goes whole. `fetched`: only what the tool
// downloaded and can download again is offered (Maven's artifacts from a remote repository,
// never those installed from the user's own builds).
struct Dev {
    std::string name, what, after;
    std::vector<std::string> paths;  // relative to the home folder
    bool inside;
    bool fetched = false;
};

// One messenger: its badge, the applications that may hold its folders open, and its parts,
// each a label with path patterns relative to the home folder (see spread).
struct Chat {
    std::string letter, name, tint;
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, std::vector<std::string>>> parts;
    std::string note;
    std::vector<std::string> programs = {};  // on Linux: its executables' file names and Flatpak ids
};

const std::vector<Dev>& dev();     // 19 entries, built once
const std::vector<Chat>& chats();  // 10 entries, built once

// Every folder the two catalogues may offer, with their Linux twins, whether or not it exists:
// the cleaning scan leaves them to these views.
std::vector<std::string> places();

// Rows {"n", "d", "a", "s", "ids"} of the tools holding above 50,000,000 bytes, largest first;
// each catalogue place counts with its Linux twins (os::twins).
Value devList();

// Rows {"l", "n", "c", "k", "ids", "note", "apps", "busy"}, in catalogue order, of the
// messengers with a part above 1,000,000 bytes; "busy" when one of their applications runs
// (by exact bundle identifier, or on Linux by exact executable file name or Flatpak id) among
// what runs now, or among what is given. Each pattern counts with its Linux twins.
Value chatList();
Value chatList(const std::vector<os::RunningApp>& running, const std::vector<std::string>& programs = {});

// The absolute paths of a pattern: its first "*" stands for the start of a name in that folder.
std::vector<std::string> spread(const std::string& pattern);

// {"back": backup rows, largest first, "ipsw": firmware rows, "closed": 1 when the backups are
// hidden for want of full disk access}.
Value devices();

// A date as people read it in Russian: "3 марта 2025".
std::string day(Date when);

}  // namespace Spots
