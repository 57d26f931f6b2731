#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/values.h"

// Erasing for good, instead of the Trash: each regular file's contents are overwritten once with
// random bytes and flushed to disk, then the file is renamed to a meaningless hidden name and
// deleted. There is no undo. Only findings registered as shred items (picked or dropped by the
// user) can be erased, and each passes Guard::refuse first.
namespace Shredder {

// One row per existing, unrefused path, in the given order, each registered as a shred finding:
// [name, tilde form of its folder, size in GB, identifier].
Value rows(const std::vector<std::string>& paths);

// Erases the shred findings, each judged by Guard::refuse as chosen and again as reached when it
// is opened; progress gets the zero-based position of each item once handled.
// Answers {"n": erased, "failed": not erased, "why": the reason an item stayed, or ""}.
Value run(const std::vector<std::string>& ids, const std::function<void(int)>& progress);

// True when the item and everything in it are gone. Its folder is opened along its real path
// without following a link (one swapped in meanwhile stops it), and everything below from the
// folder above it. Links are removed, never followed; a file
// is overwritten only when it is still the very file that was looked at, and a file whose
// contents could not be overwritten completely is left in place (false). A file that other
// names (hard links) still reach is left with its data, and so is anything on another disk
// than the chosen item; why, when given, then gets the Russian reason. A sparse file's holes
// are not written.
bool erase(const std::string& path, std::string* why = nullptr);

}  // namespace Shredder
