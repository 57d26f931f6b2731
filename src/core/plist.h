#pragma once
#include <optional>
#include <string>

#include "core/values.h"

// Property lists, XML and binary alike, as plain values: dates become seconds since 1970,
// binary data becomes null.
namespace Plist {

std::optional<Value> read(const std::string& path);   // none for a missing or damaged file
std::optional<Value> parse(const std::string& bytes);
std::string xml(const Value& value);                    // an XML property list of the value

}  // namespace Plist
