#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/values.h"

// The command table: the one place where the page's commands meet the modules.
namespace Commands {

std::optional<Value> run(const std::string& cmd, const Value& args);  // none: not a command

}  // namespace Commands

// Arguments by key, each with its type; a missing key or another type gives the default.
namespace Args {

std::string text(const Value& args, const char* key, const std::string& fallback = "");
int64_t number(const Value& args, const char* key, int64_t fallback);
bool flag(const Value& args, const char* key);
std::vector<std::string> strings(const Value& args, const char* key);  // string elements, in order
std::vector<int64_t> integers(const Value& args, const char* key);     // integer elements, in order

}  // namespace Args
