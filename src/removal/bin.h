#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/values.h"

// The only way the program removes a user's files (the shredder aside): findings go to the
// user's Trash, never straight to oblivion, and every batch is journalled so it can be put back.
// All four operations are synchronous and safe to call from several threads at once.
namespace Bin {

// What the Trash holds. known is false when the Trash folder cannot be listed; bytes is then
// what the journal knows is still there (Journal::resting) and count is 0.
struct Size {
    int64_t bytes;  // allocated bytes
    int count;      // items at the Trash's top level
    bool known;
};

// Moves the registered findings with these identifiers to the Trash, each after Guard::refuse,
// and again as it lies when it moves: from its folder opened without following a link and judged
// anew, so a folder swapped for a link meanwhile moves nothing it leads to. The Trash is on the
// same disk, so a move frees no space yet: that comes back when the Trash is emptied.
// Unknown identifiers and items already gone are skipped without counting. The moves are
// journalled as one deed, written before the first item moves and brought up to date after
// the last, so the journal knows every move whenever the process stops. When the journal
// cannot be written nothing moves ("не удалось записать журнал отмены"). Answers {"op": deed id or 0, "n": moved, "gb": their registered size
// in GB, "failed": refused or not movable, "why": the last failure's reason or ""}, and "kept"
// when some moved names leave their file under another name (how many; their size is not in
// "gb", as nothing is freed).
Value move(const std::vector<std::string>& ids);

// What moving these findings would move, for the confirmation that lists it: each known one as
// {"n": its name, "s": GB, "p": its folder, tilde form}, in the order given.
Value preview(const std::vector<std::string>& ids);

// Moves the deed's items back, last moved first, never over anything that has taken their
// place. The deed keeps the items still in the Trash that could not come back, for a second
// undo, and goes once none is left. Answers {"n": put back, "failed": not put back}, and
// "left": how many the deed keeps, when it keeps any. An undo of a deed another command is
// carrying out waits for it. A deed of a file cleared inside is Inside::undo's, carried out
// under the same hold, whose answer adds "why".
Value undo(int64_t op);

// Through the Trash's folders as emptying goes through them, never through a link; a file of
// several names counts once.
Size size();

// What emptying would remove, largest first: {"known": false when the Trash cannot be listed,
// "items": [{"n": name in the Trash, "s": GB, "from": the folder it came from, or ""}]}.
Value contents();

// Measures, then empties the Trash. Answers {"ok", "gb": the size before, "freed": what the disks
// really gained in GB (their free space before and after), "why": "" or the reason}.
Value empty();

}  // namespace Bin
