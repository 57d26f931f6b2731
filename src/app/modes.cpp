/*
 * Turns the argument list into a Start record in one pass from left to right, and holds the fixed
 * list of view names used for captures. A list that opens with a plain word goes whole to the
 * command line; otherwise each option sets its own field, a repeated one replacing the earlier
 * value, and an unknown word is skipped without an error.
 */
#include "app/modes.h"

namespace Modes {
namespace {

// Empty pieces are dropped: "home,,map," gives home and map, and an empty text gives no names.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        auto comma = list.find(',', from);
        auto part = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!part.empty()) out.push_back(part);
        if (comma == std::string::npos) return out;
        from = comma + 1;
    }
}

}  // namespace

Start read(const std::vector<std::string>& args) {
    Start start;
    if (!args.empty() && !args[0].starts_with("-")) {
        start.command = args;
        return start;
    }
    // An option that needs a value but stands last is passed over as if absent.
    auto valueAfter = [&](size_t i) { return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt; };
    for (size_t i = 0; i < args.size(); i++) {
        const auto& a = args[i];
        if (a == "--pipe") start.pipe = true;
        else if (a == "--agent") start.agent = true;
        else if (a == "--selftest" && valueAfter(i)) start.selftest = args[++i];
        else if (a == "--shots" && valueAfter(i)) start.shots = args[++i];
        else if (a == "--only" && valueAfter(i)) start.only = split(args[++i]);
        else if (a == "--e2e" && valueAfter(i)) start.proof = args[++i];
        else if (a == "--help" || a == "-h") start.help = true;
        else if (a == "--man") start.man = true;
        else if (a == "--completion" && valueAfter(i)) start.completion = args[++i];
    }
    // The view list only means something while capturing.
    if (!start.shots) start.only.clear();
    return start;
}

const std::vector<std::string>& views() {
    static const std::vector<std::string> all = {
        "home", "clean", "map", "big", "dup", "photo", "dl", "msg", "dvc", "apps",
        "upd", "start", "ext", "dev", "mon", "health", "maint", "priv", "shred", "set"};
    return all;
}

}  // namespace Modes
