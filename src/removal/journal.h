#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/values.h"

// Every batch moved to the Trash, so that it can be put back. Kept in SUPPORT/journal.json,
// oldest first, at most 60 deeds; saved after every change, atomically, so the file is always a
// complete list. The file is shared by every process of the program (windows, the agent): each
// operation reads it, changes it and writes it back under a lock file, so deed numbers are
// unique across them and no process's save loses another's deeds. A damaged or foreign file
// reads as an empty journal and is replaced by the next save; one that cannot be read at all is
// never replaced. Paths are kept byte for byte, names that are not UTF-8 included. Safe from
// any thread.
namespace Journal {

// to: "" when the new place in the Trash is not known. over: the item left a changed copy of
// itself in its place (a history cleared inside its database, Inside::clear).
struct Move {
    std::string from, to;
    bool over = false;
};
struct Deed {
    int64_t id;  // strictly increasing; 1 again once the journal is empty
    double at;   // seconds since 1970
    std::vector<Move> moves;
    int64_t bytes;  // as the scanners measured the items
    // What clearing a file inside recorded for its undo (Inside::clear); null for a plain move.
    Value cleared = nullptr;
};

// A deed a command is still carrying out: a move whose items are on their way to the Trash, an
// undo under way. While it is held, trimming the journal passes over it and no other undo takes
// it up, in this process and in every other; it is let go when the hold goes out of scope, or
// when the process ends, however it ends.
struct Hold {
    int fd = -1;
    Hold() = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();
};

// Records a deed and returns its id; 0 when the journal could not be saved. With a hold, the
// new deed is held from the moment it is in the journal. cleared: the deed's record of a file
// cleared inside (Deed::cleared).
int64_t add(std::vector<Move> moves, int64_t bytes, Hold* hold = nullptr, Value cleared = nullptr);
// Brings a deed up to date with the moves that really happened, put back in its place if
// it is gone; no moves at all remove it. False when the journal could not be saved.
bool update(int64_t id, std::vector<Move> moves, int64_t bytes);
std::optional<Deed> find(int64_t id);  // the deed, left in the journal
// The deed, left in the journal and held; waits while another command holds it. None if unknown.
std::optional<Deed> carry(int64_t id, Hold& hold);
std::optional<Deed> take(int64_t id);  // removes and returns it; none if unknown
int64_t resting();  // bytes of the deeds that still have an item in the Trash
int64_t newest();   // the id of the latest deed; 0 when there is none

}  // namespace Journal
