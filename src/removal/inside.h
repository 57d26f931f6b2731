#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/values.h"
#include "removal/journal.h"

// Traces kept inside a file that also keeps what the user keeps: a browser's history beside
// its bookmarks (Firefox's places.sqlite, and favicons.sqlite, the icons of the pages it
// lists), the entries typed into forms beside saved cards and addresses (Chromium's Web Data).
// The file is never changed where it lies. A copy is made beside it (with companions of its
// own), cleared, settled and flushed, and takes the file's name in one rename; before that the
// file and its companions (-wal, -shm, -journal) go to the Trash as one deed. Whenever the
// process stops, the name holds the whole old file or the whole cleared one, never a file
// beside another's companions, and the journal knows the way back.
namespace Inside {

// The program that keeps the file open while it runs: its name for the reasons, and the
// executables' file names and Flatpak ids that say it runs.
struct Keeper {
    std::string name;
    std::vector<std::string> programs;
};

// Clears the traces inside the file, whose keeper must be closed. op: the deed, 0 when nothing
// changed (why then says why, "" when the file is missing or holds nothing known).
struct Cleared {
    int64_t op;
    std::string why;
};
Cleared clear(const std::string& path, const Keeper& keeper);

// The undo of a deed clear made (Bin::undo hands it over), refused while its keeper runs.
// While the file is still the cleared copy, the original and its companions come back in its
// place. When it has changed since (the person kept browsing), what the clearing removed is
// added back into it, through the same copy and rename, and the original stays in the Trash.
// Where neither can be done safely nothing changes, the deed stays for another try and "why"
// says so. {"n": files put back or databases completed, "failed", "why": "" or the reason, and
// "left": how many items the deed keeps, when it stays}. Bin::undo holds the deed meanwhile.
Value undo(const Journal::Deed& deed);

}  // namespace Inside
