#pragma once
#include <nlohmann/json.hpp>

#include <string_view>

// Results travel to the page as JSON built directly; keys keep the order they were added in.
using Value = nlohmann::ordered_json;

// JSON from outside (a page message, a file), or a discarded value when it is malformed or
// nested deeper than depth: copying and comparing values recurse, so deep input would
// overflow the stack long after parsing. The nesting is counted on the text, before parsing.
inline Value parsed(std::string_view text, int depth = 256) {
    int open = 0;
    bool quoted = false, escaped = false;
    for (char c : text) {
        if (quoted) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '[' || c == '{') {
            if (++open > depth) return Value(Value::value_t::discarded);
        } else if (c == ']' || c == '}') open--;
    }
    return Value::parse(text, nullptr, false);
}
