#include "apps/parts.h"


#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "apps/apps.h"
#include "core/paths.h"
#include "core/wording.h"
#include "removal/registry.h"

namespace Apps {
namespace {

// An item looked for in a folder of ~/Library, with the caption the page shows for it.
struct Candidate {
    std::string folder;
    std::string item;
    const char* label;
};

// The identifier comes from the application's own information list: it may name files only
// as one plain path component, never climb out of the folder it is looked for in.
bool plain(const std::string& name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The bundle's file name without any ".app" in it.
std::string bareName(const std::string& path) {
    auto name = std::filesystem::path(path).filename().string();
    for (auto at = name.find(".app"); at != std::string::npos; at = name.find(".app", at)) name.erase(at, 4);
    return name;
}

std::vector<Candidate> candidates(const std::string& id, const std::string& name) {
    std::vector<Candidate> out;
    if (!id.empty()) {
        out = {
            {"Application Support", id, "данные и настройки"},
            {"Caches", id, "кэш"},
            {"Containers", id, "песочница"},
            {"Saved Application State", id + ".savedState", "состояние окон"},
            {"HTTPStorages", id, "сетевой кэш"},
            {"HTTPStorages", id + ".binarycookies", "файлы cookie"},
            {"WebKit", id, "данные веб-страниц"},
            {"Application Scripts", id, "сценарии"},
            {"Logs", id, "логи"},
            {"Cookies", id + ".binarycookies", "файлы cookie"},
        };
        // The system's own applications keep their settings: their preference files are never offered.
        if (!id.starts_with("com.apple.")) out.push_back({"Preferences", id + ".plist", "файл настроек"});
    }
    if (characters(name) >= 4) {
        out.push_back({"Application Support", name, "данные и настройки"});
        out.push_back({"Caches", name, "кэш"});
        out.push_back({"Logs", name, "логи"});
    }
    return out;
}

// Chosen beforehand: what is the program's own and comes back by itself (the program, its menu
// entry, caches, logs, saved window state, its login agent). Never what the person made or set
// with it (data and settings, a sandbox, shared data, web data, cookies, scripts): a notes
// program keeps its notes there.
bool own(const std::string& label) {
    static const std::set<std::string> labels = {"сама программа", "ярлык в меню", "кэш", "сетевой кэш",
                                                 "логи", "состояние окон", "запуск при входе"};
    return labels.contains(label);
}

Value row(const std::string& path, int64_t bytes, const std::string& label, const std::string& id) {
    return Value::array({tilde(path), GB(bytes), label, id, own(label) ? 1 : 0});
}

// The program's own row; a packaged one names its package, which is what really goes.
Value programRow(const Program& program, int64_t bytes, const std::string& id) {
    auto out = row(program.path, bytes, "сама программа", id);
    if (!program.desktop) return out;
    auto facts = os::packaged({*program.desktop});
    if (facts.empty() || facts[0].package.empty()) return out;
    out[2] = "сама программа, " + std::string(facts[0].via == "flatpak" ? "Flatpak " : "пакет ") + facts[0].package;
    return out;
}

// The ids and names of every other installed program, case folded: a folder called so may be theirs.
std::set<std::string> othersCalled(const Program& program) {
    std::set<std::string> out;
    for (auto& other : all()) {
        if (other.path == program.path && other.id == program.id) continue;
        out.insert(lowercase(other.id));
        auto called = other.desktop ? other.desktop->names : std::vector<std::string>{bareName(other.path)};
        for (auto& n : called) out.insert(lowercase(n));
    }
    return out;
}

// Where Linux programs keep the same: each place by identifier, and those that go by name by
// every name the program's files may carry (its bundle name, or its executable's and entry's)
// that no other installed program shares. Never the desktop's own folders.
std::vector<Candidate> linuxCandidates(const std::string& id, const std::vector<std::string>& names,
                                       const std::set<std::string>& others) {
    std::vector<Candidate> out;
    for (auto& place : os::leftoverPlaces()) {
        if (!id.empty()) out.push_back({place.folder, id, place.label});
        if (!place.byName) continue;
        for (auto& n : names)
            if (plain(n) && characters(n) >= 4 && !others.contains(lowercase(n))) out.push_back({place.folder, n, place.label});
    }
    std::erase_if(out, [](auto& c) { return os::desktopFolder(c.folder + "/" + c.item); });
    return out;
}

}  // namespace

Value parts(const std::string& id) {
    Value rows = Value::array();
    auto found = Registry::get(id);
    if (!found) return rows;
    auto program = found->rule == Rule::app ? registered(id) : read(found->path);
    if (!program) return rows;
    auto bundleId = plain(program->id) ? program->id : std::string();
    auto library = HOME() + "/Library";
    // A shortcut of the menu is its entry alone: what it starts, and that program's data, stay.
    auto& d = program->desktop;
    if (d && d->kind == os::DesktopProgram::Kind::shortcut) {
        rows.push_back(row(program->path, found->size, "ярлык в меню", id));
        return rows;
    }
    rows.push_back(programRow(*program, found->size, id));

    // A program of the home goes together with its own entry in the desktop's menu.
    auto menu = os::dataHome() + "/applications";
    if (d && d->entry.starts_with(menu + "/") && d->entry != program->path && d->kind != os::DesktopProgram::Kind::flatpak) {
        auto folder = std::filesystem::path(d->entry).parent_path().string();
        rows.push_back(row(d->entry, treeSize(d->entry), "ярлык в меню",
                           Registry::add(d->entry, treeSize(d->entry), Rule::leftover, folder)));
    }

    auto all = candidates(bundleId, bareName(program->path));
    for (auto& c : all) c.folder = library + "/" + c.folder;
    auto called = d ? d->names : std::vector<std::string>{bareName(program->path)};
    std::ranges::move(linuxCandidates(bundleId, called, othersCalled(*program)), std::back_inserter(all));
    auto roots = os::programRoots();
    std::set<std::string> taken(roots.begin(), roots.end());
    for (auto& c : all) {
        auto path = c.folder + "/" + c.item;
        if (!exists(path) || !taken.insert(path).second) continue;
        auto size = treeSize(path);
        rows.push_back(row(path, size, c.label, Registry::add(path, size, Rule::leftover, c.folder)));
    }
    if (bundleId.empty()) return rows;

    // B.plist and B.anything: the agent's label begins with the identifier and a dot. The
    // finding is registered with no size while its row shows what the file takes.
    auto agents = library + "/LaunchAgents";
    for (auto& entry : names(agents)) {
        if (!entry.starts_with(bundleId + ".")) continue;
        auto path = agents + "/" + entry;
        rows.push_back(row(path, treeSize(path), "запуск при входе", Registry::add(path, 0, Rule::leftover, agents)));
    }
    // "group." + B, and a team prefix before B.
    auto groups = library + "/Group Containers";
    for (auto& entry : names(groups)) {
        if (!entry.ends_with("." + bundleId)) continue;
        auto path = groups + "/" + entry;
        auto size = treeSize(path);
        rows.push_back(row(path, size, "общие данные", Registry::add(path, size, Rule::leftover, groups)));
    }
    return rows;
}

}  // namespace Apps
