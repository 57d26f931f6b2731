#pragma once
#include "core/values.h"

// The user's own files: the largest files on the disk and the Downloads folder by age, each
// explained in plain Russian with a verdict (Kinds), every shown file registered for removal.
namespace Files {

// The largest files the disk walk found, at most 80, without those gone since, and how many
// folders the walk could not read: {"rows", "unread"}. Rows {"id", "n", "s", "kind", "c", "v",
// "w", "p", "o", "t" (modified, seconds), "also"}: a file with other names is one row, "also" those names (tilde form),
// "links" how many names it has in all. What it is comes from Kinds. Waits for the walk.
Value big();

// Downloads in age groups {"b", "items"}: "Старше года", "От трёх месяцев до года",
// "Последние три месяца", only those with rows; each row [tag, name, explanation, gb,
// pre-selected, personal mark, id, when it came (seconds)], largest first.
Value downloads();

}  // namespace Files
