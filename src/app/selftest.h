#pragma once
#include <ostream>
#include <string>

// The built-in self-check (--selftest): tries the protection rules, the Trash and the scanners
// on this machine, without changing anything, and prints what it finds.
namespace Selftest {

int run(const std::string& value, std::ostream& out);  // always 0

}  // namespace Selftest
