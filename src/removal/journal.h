#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Every batch moved to the Trash, so that it can be put back. Kept in SUPPORT/journal.json,
// oldest first, at most 60 deeds; saved after every change, atomically, so the file is always a
// complete list. A damaged or foreign file reads as an empty journal and is replaced by the next
// save. Read afresh whenever the file changed under us (the agent's deeds, a new home).
// Safe from any thread.
namespace Journal {

struct Move { std::string from, to; };  // to: "" when the new place in the Trash is not known
struct Deed {
    int64_t id;  // strictly increasing; 1 again once the journal is empty
    double at;   // seconds since 1970
    std::vector<Move> moves;
    int64_t bytes;  // as the scanners measured the items
};

int64_t add(std::vector<Move> moves, int64_t bytes);  // records a deed, returns its id
std::optional<Deed> take(int64_t id);                 // removes and returns it; none if unknown
int64_t resting();  // bytes of the deeds that still have an item in the Trash

}  // namespace Journal
