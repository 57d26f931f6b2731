#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/paths.h"
#include "core/plist.h"
#include "platform/os.h"

namespace os {
namespace {

// A freedesktop base folder: the variable when it holds an absolute path, else its default.
std::string base(const char* variable, const char* fallback) {
    const char* set = getenv(variable);
    if (set && set[0] == '/') return set;
    return HOME() + fallback;
}

std::optional<std::string> idOf(const std::string& bundle) {
    auto info = Plist::read(bundle + "/Contents/Info.plist");
    if (!info || !info->is_object()) return std::nullopt;
    auto it = info->find("CFBundleIdentifier");
    if (it == info->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The names in a folder in text order, hidden ones left out: a hidden bundle is no application
// the system offers, and the answer must not hang on the order the file system lists them in.
std::vector<std::string> shown(const std::string& folder) {
    auto all = names(folder);
    std::erase_if(all, [](auto& name) { return name.starts_with('.'); });
    std::sort(all.begin(), all.end());
    return all;
}

// Bundles at the top of an application folder and one level down, where installers put them.
std::vector<std::string> bundlesIn(const std::string& root) {
    std::vector<std::string> out;
    for (auto& name : shown(root)) {
        auto path = root + "/" + name;
        if (name.ends_with(".app")) out.push_back(path);
        else if (isFolder(path))
            for (auto& inner : shown(path))
                if (inner.ends_with(".app")) out.push_back(path + "/" + inner);
    }
    return out;
}

}  // namespace

// /proc/meminfo in kB; "Inactive" is what the kernel would give back first, as on the Mac.
int64_t freeMemory() {
    std::ifstream in("/proc/meminfo");
    int64_t total = 0;
    int found = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        int64_t kb = 0;
        fields >> key >> kb;
        if (key != "MemFree:" && key != "Inactive:") continue;
        total += kb * 1024;
        found++;
    }
    return found == 2 ? total : 0;
}

// No launch services here: the application folders are searched.
std::optional<std::string> application(const std::string& bundleId) {
    if (bundleId.empty()) return std::nullopt;
    for (auto& root : {std::string("/Applications"), std::string("/System/Applications"), HOME() + "/Applications"})
        for (auto& bundle : bundlesIn(root))
            if (idOf(bundle) == bundleId) return bundle;
    return std::nullopt;
}

std::vector<std::string> programs() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        auto exe = std::filesystem::read_symlink(e.path() / "exe", ec).filename().string();
        if (ec) continue;
        // A program updated while it runs shows its executable as deleted.
        if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
        out.push_back(exe);
    }
    return out;
}

bool programRuns(const std::string& name) {
    return !name.empty() && std::ranges::count(programs(), name) > 0;
}

std::string dataHome() {
    return base("XDG_DATA_HOME", "/.local/share");
}

std::string cacheHome() {
    return base("XDG_CACHE_HOME", "/.cache");
}

std::string configHome() {
    return base("XDG_CONFIG_HOME", "/.config");
}

std::string stateHome() {
    return base("XDG_STATE_HOME", "/.local/state");
}

// user-dirs.dirs lines read XDG_PICTURES_DIR="$HOME/Изображения": a path relative to the home
// or absolute, in double quotes; a folder set to the home itself means the folder is off.
std::map<std::string, std::string> userFolders() {
    std::map<std::string, std::string> out;
    std::istringstream in(contents(configHome() + "/user-dirs.dirs", 1 << 20).value_or(""));
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find("_DIR=");
        if (!line.starts_with("XDG_") || eq == std::string::npos) continue;
        auto key = line.substr(4, eq - 4);
        auto value = line.substr(eq + 5);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        if (value.starts_with("$HOME")) value = HOME() + value.substr(5);
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        if (value.starts_with("/") && value != HOME()) out[key] = value;
    }
    return out;
}

}  // namespace os
