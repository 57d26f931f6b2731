#pragma once
#include <string>
#include <vector>

// Files dropped on the window go to the shredder's list. The view hands over the dragged data
// at the first motion over it, long before the drop: the paths are kept then and sent on the
// drop of that same drag.
namespace Drop {

std::vector<std::string> paths(const std::vector<std::string>& uris);  // local files only, in order

void keep(const void* drag, const std::vector<std::string>& uris);
bool commit(const void* drag);  // false: no file in that drag, the drop is refused

// The shredder's rows of the paths, built on the work pool and sent to the page as "drop".
void dropped(const std::vector<std::string>& paths);

}  // namespace Drop
