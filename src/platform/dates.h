#pragma once
#include <map>
#include <optional>
#include <string>

// Part of the seam to the operating system (see os.h): when a file came and when it was opened,
// as the desktop and the file system tell. platform/linux/dates.cpp implements it.
namespace os {

// What the desktop's record of opened files says of each file it holds, by path: when the file
// entered the record and when it was last opened there (each none when the record does not say).
struct Recent { std::optional<double> added, visited; };
std::map<std::string, Recent> recentFiles();

// When the file came to this disk, as far as the file system tells: the earlier of its change
// and birth times. Never its modification time, which downloaders copy from the server.
std::optional<double> arrived(const std::string& path);

}  // namespace os
