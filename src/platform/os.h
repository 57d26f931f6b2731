#pragma once
#include <optional>
#include <string>

// The seam to the operating system: logic modules ask here, never a native interface directly.
// platform/linux/ implements it for Linux.
namespace os {

std::string home();                       // $HOME, else the password database
std::optional<std::string> ownBundle();   // the *.app folder this executable lives in
bool guardsPrivateData();                 // whether the system hides protected folders from us

}  // namespace os
