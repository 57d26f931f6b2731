#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/values.h"

// The command table: the one place where the page's commands meet the modules.
namespace Commands {

struct Command {
    std::string name;
    bool changes;  // changes anything at all: refused while capturing
    std::function<Value(const Value& args)> run;
};

const Command* find(const std::string& cmd);  // none: not a command
std::optional<Value> run(const std::string& cmd, const Value& args);  // as it is, capture mode aside

}  // namespace Commands

// Arguments by key, each with its type; a missing key or another type gives the default.
namespace Args {

std::string text(const Value& args, const char* key, const std::string& fallback = "");
int64_t number(const Value& args, const char* key, int64_t fallback);
bool flag(const Value& args, const char* key);
std::vector<std::string> strings(const Value& args, const char* key);  // string elements, in order
std::vector<int64_t> integers(const Value& args, const char* key);     // integer elements, in order

}  // namespace Args
