#pragma once
#include <string>

#include "core/values.h"

// Extensions and plug-ins: browser extensions and Firefox's and Thunderbird's add-ons (listed
// only; the program switches them), GNOME Shell's extensions (switched through the running
// shell), extensions of the system's plug-in manager, the system's services, and plug-in files,
// which are switched off by moving them to the Trash through the undo journal and on by putting
// them back.
//
// Two tables live between commands, under one lock: the plug-in manager's extensions of the
// last listing ("kit/<bundle id>") and the plug-in files moved off in this run ("file/<id>" ->
// journal entry). No tool runs under the lock.
namespace Extras {

// The "ext" answer: groups {"g": title, "items": rows}, each only when it has rows.
Value list();
// The "ext.set" answer, {"ok": bool}.
Value set(const std::string& id, bool on);

// The readers of list(), open for testing.
Value browserRows();
Value kitRows(const std::string& point, const std::string& label);
Value fileRows(const std::string& folder, const std::string& description);  // folder below the home

}  // namespace Extras
