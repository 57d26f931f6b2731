#pragma once
#include <string>

#include "core/values.h"
#include "disk/walk.h"

// Files whose contents are byte for byte the same. The sets are found by Walk::copies among the
// walk's candidates (same length, then a digest of the first and last 64 KiB, then a digest of
// the whole file, within a time budget); here each set is put in order and becomes a page row.
namespace Files {

// One row per set, at most 80, most space to free first: {"n", "kind", "tone", "k", "one",
// "places": [{"dir", "name", "id"}]}. The copy to keep comes first: outside Downloads and
// Desktop, not named as a copy, the oldest, the shortest path. Runs the walk if needed.
Value copies(const Walk::Compared& progress = nullptr);

// Where a copy stands in its set, lower first: 3 in Downloads, 2 on the Desktop, 1 named as a
// copy ("копия", " copy", "(2)."), else 0.
int rank(const std::string& path);

}  // namespace Files
