#pragma once
#include <optional>
#include <string>

// What the Linux side reads from /proc about processes, shared by its readers.
namespace os::proc {

double bootTime();  // seconds since 1970 at which the machine started; 0 when unknown
std::optional<double> started(const std::string& pid, double boot);  // when the process began

}  // namespace os::proc
