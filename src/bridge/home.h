#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/values.h"

// The commands the bridge answers itself: the environment summary, the home screen, the
// settings, the skip list, quitting applications and the outside links.
namespace Home {

struct Disk { int64_t total, free; std::string name; };

Disk disk();               // the volume holding "/"
Value shares(bool fresh);  // disk figures and the applications / documents / media split

Value env();
Value home();  // answers with stored figures; the fresh ones follow as the "shares" event
Value limited();
Value pref(const std::string& key, int64_t value);
Value skipAdd();
Value skipDel(const std::string& path);
Value quit(const std::vector<std::string>& bundleIds);  // how many were asked to quit
Value open(const std::string& what);

}  // namespace Home
