#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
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

// A JSON whole number that fits a signed 64-bit one; none for any other value.
inline std::optional<int64_t> whole(const Value& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        return u <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(u)) : std::nullopt;
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}
