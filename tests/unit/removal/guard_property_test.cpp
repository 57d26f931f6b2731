// The protection rules against random findings: paths made of real and made-up names, "..",
// ".", empty components ("//"), links that lead elsewhere, a loop and an over-long chain, with
// every kind and a folder that is the item's own or not. Whatever passes must lie, where it
// really is, strictly inside its folder and its kind's region, and be neither a pinned nor a
// sealed place nor inside a sealed or skip-listed one. The oracle resolves paths its own way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <iostream>
#include <random>

#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "fixtures/home.h"
#include "removal/guard.h"

namespace fs = std::filesystem;

namespace {

bool within(const std::string& c, const std::string& place) {
    return c == place || c.starts_with(place + "/");
}

// Where the system would act: the path's parent as the system follows it (links resolved in
// order, by the standard library), then the item's own name. "" when the parent does not exist
// (nothing there to remove); none when it cannot be resolved (a loop, a chain too long).
std::optional<std::string> whereReally(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    auto name = path.substr(slash + 1);
    if (name == "." || name == "..") return std::nullopt;
    auto parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    if (stat(parent.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return "";
    std::error_code ec;
    auto real = fs::canonical(parent, ec).string();
    if (ec) return std::nullopt;
    return (real == "/" ? "" : real) + "/" + name;
}

// Why a passing finding should not have passed; "" when it rightly passed.
std::string wrongPass(const Found& f, const std::vector<std::string>& skip) {
    auto real = whereReally(f.path);
    if (!real) return "passed although its place is unknown";
    if (real->empty()) return "";
    auto text = fs::path(f.path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    for (auto& c : {text, *real}) {
        if (Guard::pinned().contains(c)) return "pinned: " + c;
        for (auto& s : Guard::sealed())
            if (within(c, s) || (s.ends_with("com.apple") && c.starts_with(s))) return "sealed: " + c;
        for (auto& k : skip)
            if (within(c, k)) return "skip-listed: " + c;
    }
    auto under = fs::path(f.under).lexically_normal().string();
    while (under.size() > 1 && under.back() == '/') under.pop_back();
    if (!real->starts_with(under + "/") || real->size() < under.size() + 2) return "outside its folder: " + *real;
    const auto& home = HOME();
    auto rest = real->starts_with(home + "/") ? real->substr(home.size() + 1) : "";
    switch (f.rule) {
    case Rule::app:
        if (!real->starts_with("/Applications/") && !real->starts_with(home + "/Applications/")) return "app outside";
        return real->ends_with(".app") ? "" : "app not a bundle";
    case Rule::file: case Rule::shred:
        if (rest.empty() || within(rest, "Library")) return "file outside its region: " + *real;
        return "";
    default:
        if (rest.empty() || rest.find('/') == std::string::npos) return "too near the root: " + *real;
        if (rest.starts_with("Library/") && rest.find('/', 8) == std::string::npos) return "too near: " + *real;
        return "";
    }
}

// The small world the findings are drawn from.
std::vector<std::string> world() {
    auto h = Fixture::path("");
    for (auto f : {"Documents/report.txt", "Library/Caches/B/x/data", "Library/Keychains/login.keychain-db",
                   ".ssh/id_rsa", "Library/Preferences/com.apple.finder.plist", "Projects/app/main.c",
                   "Downloads/a.dmg", "Library/Application Support/Brinefold/journal.json",
                   "Applications/Tool.app/Contents/Info.plist"})
        Fixture::file(h + f, "x");
    auto b = h + "Library/Caches/B";
    Fixture::link(h + "Documents", b + "/way");
    Fixture::link(h + "Library/Keychains", b + "/keys");
    Fixture::link(h + ".ssh", h + "Downloads/ssh");
    Fixture::link(h + "Projects", b + "/skipped");
    Fixture::link("..", b + "/up");
    Fixture::link(b + "/loop", b + "/loop");
    std::string chain = h + "Documents";
    for (int i = 0; i < 45; i++) {  // more links in a row than the system follows
        Fixture::link(chain, b + "/l" + std::to_string(i));
        chain = b + "/l" + std::to_string(i);
    }
    Prefs::set("skip", Value::array({h + "Projects"}));
    return {"", ".", "..", "Library", "Caches", "B", "x", "data", "Documents", "report.txt", "Keychains",
            ".ssh", "id_rsa", "way", "keys", "ssh", "skipped", "up", "loop", "l44", "Projects", "app",
            "Downloads", "a.dmg", "Preferences", "com.apple.finder.plist", "Application Support",
            "Brinefold", "Applications", "Tool.app", "Contents", "nothing"};
}

}  // namespace

TEST(GuardProperty, NothingProtectedEverPasses) {
    auto names = world();
    const std::vector<std::string> starts = {HOME(), HOME() + "/Library/Caches/B", HOME() + "/Library",
                                             HOME() + "/Downloads", "/", "/Applications", "/usr"};
    const Rule rules[] = {Rule::cache, Rule::file, Rule::app, Rule::leftover, Rule::backup,
                          Rule::dev, Rule::trace, Rule::shred};
    auto skip = Prefs::list("skip");
    unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    int cases = 0, passed = 0;
    for (; cases < 20000; cases++) {
        auto path = starts[random() % starts.size()];
        for (auto n = random() % 6 + 1; n > 0; n--) path += "/" + names[random() % names.size()];
        // Its folder: its own parent, an ancestor, or anywhere else.
        auto under = path.substr(0, path.rfind('/'));
        if (random() % 3 == 0) under = starts[random() % starts.size()];
        if (random() % 4 == 0 && under.rfind('/') != std::string::npos) under = under.substr(0, under.rfind('/'));
        Found f{path, 0, rules[random() % std::size(rules)], under.empty() ? "/" : under};
        if (Guard::refuse(f)) continue;
        passed++;
        auto wrong = wrongPass(f, skip);
        ASSERT_EQ(wrong, "") << "seed " << seed << ": " << f.path << " (" << int(f.rule) << ") under " << f.under;
    }
    EXPECT_GT(passed, 100);
    std::cout << "guard property: " << cases << " random findings, " << passed << " passed, none wrongly (seed "
              << seed << ")\n";
}
