#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"

// Every process of the machine with its memory, start time and executable.
struct Proc {
    int32_t pid;
    int64_t rss;                  // resident bytes
    std::optional<Date> started;  // absent when it cannot be read
    double cpu;                   // percent, as the process lister reports it
    std::string path;             // the executable's path
};

namespace Procs {

// In the order of their identifiers. root is where /proc is read; tests point it elsewhere.
std::vector<Proc> all(const std::string& root = "/");

}  // namespace Procs
