#pragma once
#include <string>
#include <vector>

#include "core/values.h"
#include "disk/walk.h"

// Files whose contents are byte for byte the same. The sets are found by Walk::copies among the
// walk's candidates (same length, then a digest of the first and last 64 KiB, then a comparison
// of the whole files byte for byte, within a time budget); here each set is put in order and
// becomes a page row, and copies chosen on the page go to the Trash once they are checked again.
namespace Files {

// One row per set, at most 80, most space to free first: {"n", "kind", "tone", "k", "one",
// "places": [{"dir", "name", "id", "t": modified, seconds}, with "links" (how many in all) and "also" (the others the
// walk met, in ~ form) for a file of several names]}. The copy to keep comes first: outside Downloads and
// Desktop, not named as a copy, the oldest, the shortest path. Walks first when no walk is
// stored or under way, only where candidates come from (Walk::forCopies). The ids
// are the duplicate finder's own: only moveCopies takes them, so no other removal can take
// every copy of a set.
Value copies(const Walk::Progress& walking = nullptr, const Walk::Compared& compared = nullptr);

// Moves the chosen copies to the Trash (Bin::move) and answers as it does, with "stay":
// [{"id", "why"}] for the copies that stay where they are, counted in "failed", the last reason
// in "why". A copy goes only while it is the file that was compared and it is still byte for
// byte the same as a copy of its set that stays, itself unchanged since; every set keeps at
// least one copy, its first when every one was chosen.
Value moveCopies(const std::vector<std::string>& ids);

// Where a copy stands in its set, lower first: 3 in Downloads, 2 on the Desktop, 1 named as a
// copy ("копия", " copy", "(2)."), else 0.
int rank(const std::string& path);

}  // namespace Files
