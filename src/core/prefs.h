#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/values.h"

// The user's settings and small remembered values, one store shared by the app and its agent.
//
// Keys: limited (bool, false), sched (int, 0), notify (bool, true), low (bool, false),
// ask (bool, true), auto (bool, true), skip (list of paths, empty), lastScan and lastLow
// (double seconds since 1970, 0), share.apps / share.docs / share.media (double GB, 0),
// loginOff (map, empty), BrinefoldMain (the window's frame).
namespace Prefs {

bool flag(const std::string& key, bool fallback);  // fallback only when nothing is stored
std::vector<std::string> list(const std::string& key);
int64_t integer(const std::string& key);           // 0 when absent
double real(const std::string& key);               // 0 when absent
Value map(const std::string& key);                 // {} when absent
bool has(const std::string& key);

void set(const std::string& key, const Value& value);
void remove(const std::string& key);

// Reads one key, lets the change decide its new value and writes it back, with no other
// write to the store (from this process or the agent) in between.
void change(const std::string& key, const std::function<Value(const Value& now)>& edit);

std::string file();  // where the store lives

}  // namespace Prefs

// Whether the program can read the user's protected data, where the system protects it
// (os::fullAccess asks this only there); probed afresh on every call.
bool probeAccess();
