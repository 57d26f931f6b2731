#pragma once
#include <string>

// Parts of the program that need large libraries (the window toolkit, the picture codecs, the
// HTTPS client) are modules, loaded the first time they are needed, so a mode that never needs
// them never maps them. A module is `brinefold-<name>.so` beside the program, or in
// PREFIX/lib/brinefold when the program is installed as PREFIX/bin/brinefold.
namespace Modules {

// The module's function `symbol`, or nullptr with `why` saying why not. Found in the program
// itself first: the tests and benchmarks link the modules' code in.
void* find(const std::string& module, const char* symbol, std::string* why = nullptr);

}  // namespace Modules
