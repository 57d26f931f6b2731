#pragma once
#include <functional>
#include <string>

// Shows a file in the desktop's file manager (the "reveal:" message).
namespace Reveal {

// The folder to open for an item that is gone: the closest of its parents that is still a
// folder (a file there now is never opened).
std::string nearest(const std::string& path);

// An existing item is shown selected in the file manager (org.freedesktop.FileManager1), or,
// where there is none, its folder opens; for a missing one its nearest existing folder opens.
// Returns at once; tilde form allowed. `failed` is called, from any thread, when nothing could be
// opened, so the page can say so.
void show(const std::string& path, std::function<void()> failed = {});

}  // namespace Reveal
