#pragma once
#include <optional>
#include <string>

// A Debian package file read in process, so that looking at an installer in Downloads never
// reads as the user opening it (the package tools would move its access time).
namespace os::deb {

// A field of the package's control file ("Package"); none when the file is no package
// libarchive can read, or lacks the field.
std::optional<std::string> field(const std::string& file, const std::string& name);

}  // namespace os::deb
