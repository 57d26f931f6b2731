#pragma once
#include <cstdint>
#include <string>

// Which version of the program this is, as its own bundle says.
namespace Updater {

std::string version();  // CFBundleShortVersionString; "" when unknown
int64_t build();        // CFBundleVersion as a number; 0 when unknown

}  // namespace Updater
