#pragma once
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the Linux side reads from /proc about processes, shared by its readers.
namespace os::proc {

// When the process began; boot is when the machine started, in seconds since 1970.
std::optional<double> started(const std::string& pid, double boot);

}  // namespace os::proc

// Small readers for the kernel's text files under /proc and /sys, shared by the counter readers.
namespace procfs {

std::string read(const std::string& path);     // the whole file; "" when it cannot be read
std::vector<std::string_view> words(std::string_view line);  // split at blanks, none empty
uint64_t number(std::string_view text);        // a decimal at the start of text; 0 when there is none
std::vector<std::string> entries(const std::string& folder);  // names in a folder, without . and ..
std::vector<std::string> entries(int folder);                 // the same of an open folder

}  // namespace procfs
