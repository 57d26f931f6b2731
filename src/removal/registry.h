#pragma once
#include <cstdint>
#include <optional>
#include <string>

// Everything a scanner shows as removable, by the short identifier the page sends back.
// The page never sends a path for removal: only what was registered here can be acted on.

enum class Rule { cache, file, app, leftover, backup, dev, trace, shred };

const char* nameOf(Rule rule);
std::optional<Rule> ruleNamed(const std::string& name);

struct Found {
    std::string path;   // the item itself
    int64_t size;       // as the scanner measured it
    Rule rule;
    std::string under;  // the folder the scanner was looking in; the item must lie strictly inside
    std::string tag = "";  // which of several things found at one path it is (a desktop program's id)
};

namespace Registry {

std::string add(std::string path, int64_t size, Rule rule, std::string under, std::string tag = "");  // "f1", "f2", ...
std::optional<Found> get(const std::string& id);

}  // namespace Registry
