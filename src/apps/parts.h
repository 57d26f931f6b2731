#pragma once
#include <string>

#include "core/values.h"

namespace Apps {

// Everything uninstalling an application takes along, for the application registered under
// id by the applications screen: the bundle itself (under that same id), then what it left in
// ~/Library, found by its bundle identifier and bundle name: data, caches, sandbox, window
// state, web data, scripts, logs, preference file, login agents and shared group folders.
// Each row is [path in "~" form, gigabytes, label, identifier, chosen]: chosen (1) beforehand
// are the program itself (a packaged one's label names its package), its menu entry, caches,
// logs, window state and login agents; never (0) its data and settings, sandbox, shared and
// web data, cookies and scripts, which hold what the person made. Every leftover is registered
// as a leftover finding. Empty when id is unknown or its path is no readable bundle.
Value parts(const std::string& id);

}  // namespace Apps
