/*
 * Gathers application bundles and desktop programs into one list, measures them and builds the
 * rows of the applications screen. all() collects the programs, sizesOf() puts a size to each by
 * position, and list() registers every row and sorts them by size. The id that Registry::add
 * returns is the way back: plan() and uninstall() resolve it through registered(), which reads the
 * program again from disk. So list() has to run before an id from it can be resolved.
 */
#include "apps/apps.h"

// Only ICU's UTF-8 macros, which are whole in the header: the program maps no ICU for them.
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>

#include "core/plist.h"
#include "core/wording.h"
#include "removal/registry.h"

namespace Apps {
namespace {

const char* const tints[] = {"#3b82f6", "#f97316", "#eab308", "#fb923c", "#475569", "#a855f7",
                             "#22c55e", "#ef4444", "#6366f1", "#14b8a6", "#d6447a", "#52525b"};

// A missing key or a value that is not a string gives "", so a malformed property list cannot make
// the typed get fail.
std::string textAt(const Value& list, const char* key) {
    auto it = list.find(key);
    return it != list.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Bundles at the top of an application folder, and inside its subfolders one level down.
std::vector<std::string> candidates(const std::string& root) {
    std::vector<std::string> out;
    for (auto& name : names(root)) {
        if (name.starts_with(".")) continue;
        auto path = root + "/" + name;
        if (name.ends_with(".app")) {
            // A bundle is taken whole and not searched, so applications nested inside another
            // bundle are not found.
            out.push_back(path);
            continue;
        }
        if (!isFolder(path)) continue;
        for (auto& inner : names(path))
            if (inner.ends_with(".app")) out.push_back(path + "/" + inner);
    }
    return out;
}

// The tests on the path alone come before read(), which has to parse the property list. The real
// path is resolved because a link in an application folder may lead into the system's own.
std::optional<Program> removable(const std::string& path, const std::optional<std::string>& self) {
    if (!info(path) || os::restricted(path)) return std::nullopt;
    if (realPath(path).starts_with("/System/")) return std::nullopt;
    if (self && path == *self) return std::nullopt;
    auto program = read(path);
    if (!program || program->id == "com.apple.Safari") return std::nullopt;
    return program;
}

struct When {
    std::string text;
    bool old;
};

// Text and "old" flag for a last-use date, counted in whole days. 180 days still goes through
// ago(); 181 gives 181 / 30 = 6 months and 719 gives 23; from 720 on it counts years, 720 / 365 =
// 1. An unknown date is not marked old.
When when(std::optional<Date> used, Date now) {
    if (!used) return {"нет данных о запуске", false};
    auto days = int64_t(std::trunc((now - *used) / 86400));
    if (days < 181) return {ago(used), false};
    if (days <= 719) return {"не открывалась " + std::to_string(days / 30) + " мес.", true};
    auto years = days / 365;
    return {"не открывалась " + std::to_string(years) + " " + plural(years, "год", "года", "лет"), true};
}

Program fromDesktop(os::DesktopProgram p) {
    // Braces evaluate their items left to right, so the strings are copied out before p is moved
    // into the last field.
    return {p.path, p.name, p.id, p.version, std::move(p)};
}

}  // namespace

std::optional<Program> read(const std::string& path, const std::string& entry) {
    auto list = Plist::read(path + "/Contents/Info.plist");
    if (!list || !list->is_object()) {
        // A path ending in ".app" without a usable property list is a broken bundle, so it is not
        // looked up among the desktop programs.
        if (path.ends_with(".app")) return std::nullopt;
        for (auto& p : os::desktopPrograms())
            if (p.path == path && (entry.empty() || p.id == entry)) return fromDesktop(std::move(p));
        return std::nullopt;
    }
    auto name = os::displayName(path);
    if (name.ends_with(".app")) name.resize(name.size() - 4);
    return Program{path, name, textAt(*list, "CFBundleIdentifier"), textAt(*list, "CFBundleShortVersionString")};
}

std::vector<Program> all() {
    auto self = os::ownBundle();
    std::vector<Program> out;
    for (auto& root : {std::string("/Applications"), HOME() + "/Applications"})
        for (auto& path : candidates(root))
            if (auto program = removable(path, self)) out.push_back(std::move(*program));
    for (auto& p : os::desktopPrograms()) out.push_back(fromDesktop(std::move(p)));
    return out;
}

std::optional<Date> used(const std::string& path) {
    return os::lastUsed(path);
}

std::optional<Date> used(const Program& program, const os::Launches& seen) {
    return program.desktop ? seen.of(*program.desktop) : used(program.path);
}

std::optional<Program> registered(const std::string& id) {
    auto found = Registry::get(id);
    if (!found || found->rule != Rule::app) return std::nullopt;
    // The tag is the desktop file id that list() stored, or "" for a bundle, where read() does not
    // use it.
    return read(found->path, found->tag);
}

namespace {

// Every desktop program but the one asked about: what its removal must not take along.
std::vector<os::DesktopProgram> besides(const os::DesktopProgram& program) {
    auto out = os::desktopPrograms();
    // Both path and id must match: entries sharing a path are different programs, and the others
    // have to stay in the list.
    std::erase_if(out, [&](auto& p) { return p.path == program.path && p.id == program.id; });
    return out;
}

}  // namespace

os::Plan plan(const std::string& id) {
    auto program = registered(id);
    if (!program || !program->desktop) return {{}, "Программа не найдена"};
    return os::plan(*program->desktop, besides(*program->desktop));
}

std::string uninstall(const std::string& id, const std::vector<std::string>& agreed) {
    auto program = registered(id);
    if (!program || !program->desktop) return "Программа не найдена";
    return os::uninstall(*program->desktop, besides(*program->desktop), agreed);
}

std::vector<os::RunningApp> running() {
    return os::runningApps();
}

bool isRunning(const std::string& bundleId) {
    // Without this, an empty identifier would match any running application that reports none.
    if (bundleId.empty()) return false;
    for (auto& app : running())
        if (app.bundleId == bundleId) return true;
    return false;
}

bool isRunningAt(const std::string& path) {
    if (path.empty()) return false;
    for (auto& app : running())
        if (app.bundle == path) return true;
    return false;
}

// Hashes the code points, wrapping at 32 bits, and takes the remainder as an index, so the divisor
// must equal the number of entries in tints. For "A" (65): 7 * 31 + 65 = 282, and 282 % 12 = 6,
// "#22c55e". An empty name keeps 7. Malformed UTF-8 counts as U+FFFD rather than stopping the
// loop.
std::string tint(const std::string& name) {
    uint32_t h = 7;
    int32_t at = 0, length = int32_t(name.size());
    while (at < length) {
        UChar32 scalar;
        U8_NEXT_OR_FFFD(name.data(), at, length, scalar);
        h = h * 31 + uint32_t(scalar);
    }
    return tints[h % 12];
}

namespace {

// What each program takes: a package's own size stands for its program; the rest is measured.
std::vector<int64_t> sizesOf(const std::vector<Program>& apps, std::vector<std::optional<os::Packaged>>& facts) {
    std::vector<os::DesktopProgram> desktop;
    for (auto& app : apps)
        if (app.desktop) desktop.push_back(*app.desktop);
    auto packages = os::packaged(desktop);
    std::vector<std::string> paths;
    for (size_t i = 0, d = 0; i < apps.size(); i++) {
        // d advances only on desktop programs, because packages holds entries for those alone,
        // while facts gets one entry per application. facts must therefore arrive empty.
        facts.push_back(apps[i].desktop ? std::optional(packages[d++]) : std::nullopt);
        // The empty path holds the place of a program whose package size is known, keeping the
        // indexes of bytes and apps in step; the loop below fills in that size.
        paths.push_back(facts.back() && facts.back()->bytes ? "" : apps[i].path);
    }
    auto bytes = sizes(paths);
    for (size_t i = 0; i < apps.size(); i++)
        if (facts[i] && facts[i]->bytes) bytes[i] = *facts[i]->bytes;
    return bytes;
}

}  // namespace

int64_t total() {
    std::vector<std::optional<os::Packaged>> facts;
    auto bytes = sizesOf(all(), facts);
    // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
    return std::accumulate(bytes.begin(), bytes.end(), int64_t(0));
}

Value list() {
    auto apps = all();
    std::vector<std::optional<os::Packaged>> facts;
    auto bytes = sizesOf(apps, facts);
    auto at = now();
    // The clock and the launch records are read once, so every row is judged against the same
    // moment.
    auto seen = os::launches();

    std::vector<std::pair<int64_t, Value>> rows;
    for (size_t i = 0; i < apps.size(); i++) {
        auto& app = apps[i];
        auto usedAt = used(app, seen);
        auto last = when(usedAt, at);
        auto under = std::filesystem::path(app.path).parent_path().string();
        Value row = Value::object();
        // The desktop file id goes along as the tag, so that registered() can tell apart entries
        // with the same path.
        row["id"] = Registry::add(app.path, bytes[i], Rule::app, under, app.desktop ? app.id : "");
        row["name"] = app.name;
        row["gb"] = GB(bytes[i]);
        row["when"] = last.text;
        row["tint"] = tint(app.name);
        row["old"] = last.old;
        // 0 stands for an unknown date, so such programs sort as the longest unused.
        row["t"] = int64_t(usedAt.value_or(0));  // for sorting by last use
        row["ver"] = facts[i] ? facts[i]->version : app.version;
        row["bundle"] = app.id;
        row["path"] = app.path;
        // The first character as a reader sees it: a letter with its combining accents (names on the
        // system's disks are stored decomposed), a flag, a composed emoji.
        row["letter"] = firstCharacter(app.name);
        // facts[i] is set only for desktop programs, which is what makes reading app.desktop here
        // valid.
        if (facts[i]) {
            row["via"] = facts[i]->via;
            row["lock"] = facts[i]->lock;
            row["icon"] = app.desktop->icon;
        }
        rows.emplace_back(bytes[i], std::move(row));
    }
    // Sorts by exact bytes, not by the converted "gb" value; stability keeps equal sizes in the
    // order all() found them.
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first > b.first; });
    Value out = Value::array();
    for (auto& [size, row] : rows) out.push_back(std::move(row));
    return out;
}

}  // namespace Apps
