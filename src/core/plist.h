#pragma once
#include <optional>
#include <set>
#include <string>

#include "core/values.h"

// Property lists, XML and binary alike, as plain values: dates become seconds since 1970,
// binary data becomes null.
namespace Plist {

std::optional<Value> read(const std::string& path);   // none for a missing or damaged file
std::optional<Value> parse(const std::string& bytes);
std::string xml(const Value& value);                    // an XML property list of the value

// A dictionary list with the kind of its top-level dates kept: `values` as read() gives them,
// `dates` the keys whose values were dates, for readers that must tell a date from a number.
struct Dictionary {
    Value values;
    std::set<std::string> dates;
};
std::optional<Dictionary> dictionary(const std::string& path);  // none unless a readable dictionary

}  // namespace Plist
