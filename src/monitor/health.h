#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/values.h"

// Three status rings for the overview: the battery (the memory on a machine without one), the
// system disk and the time since the last restart. Everything is read afresh on each call.
namespace Health {

// [battery or memory, disk, system], each {"p", "name", "text", "tag", "warn", "col"}.
// root is where /proc and /sys are read; tests point it at captured files.
Value rings(const std::string& root = "/");

// The battery controller's figures ("DesignCapacity", "AppleRawMaxCapacity", "CycleCount"),
// or none on a machine without a battery.
std::optional<Value> battery(const std::string& root = "/");

// The disk ring from the root volume's figures and the disk's self-check status ("" unknown).
Value disk(int64_t total, int64_t available, const std::string& status);

}  // namespace Health
