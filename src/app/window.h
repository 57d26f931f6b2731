#pragma once
#include "app/modes.h"

// The one window: GTK 3 around a WebKitGTK view of the page, the menus, and the host that
// carries the bridge between the page and the backend. Capture and end-to-end modes step
// through the page and quit on their own.
namespace Window {

int run(const Modes::Start& start);  // returns when the window is closed or the mode is done

}  // namespace Window
