/*
 * Hands out a fresh id for each finding and later turns that id back into a copy of the record,
 * with one mutex guarding both the map and the counter.
 */
#include "removal/registry.h"

#include <mutex>
#include <unordered_map>

namespace {

// Indexed by the enum's numeric value, so the order must match Rule, and the 8 in ruleNamed must
// match the length.
constexpr const char* ruleNames[] = {"cache", "file", "app", "leftover", "backup", "dev", "trace", "shred"};

std::mutex lock;
std::unordered_map<std::string, Found> items;
int64_t next = 1;

}  // namespace

const char* nameOf(Rule rule) {
    return ruleNames[int(rule)];
}

std::optional<Rule> ruleNamed(const std::string& name) {
    for (int i = 0; i < 8; i++)
        if (name == ruleNames[i]) return Rule(i);
    return std::nullopt;
}

namespace Registry {

std::string add(std::string path, int64_t size, Rule rule, std::string under, std::string tag) {
    Found found{std::move(path), size, rule, std::move(under), std::move(tag)};
    std::lock_guard hold(lock);
    // Taken under the lock, so concurrent scans cannot share an id; adding one path twice yields
    // two ids.
    auto id = "f" + std::to_string(next++);
    items.emplace(id, std::move(found));
    return id;
}

std::optional<Found> get(const std::string& id) {
    std::lock_guard hold(lock);
    auto it = items.find(id);
    if (it == items.end()) return std::nullopt;
    return it->second;
}

}  // namespace Registry
