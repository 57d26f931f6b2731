#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "core/paths.h"
#include "core/plist.h"
#include "platform/os.h"

namespace os {
namespace {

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
    return baseFolder("XDG_DATA_HOME", "/.local/share");
}

std::string cacheHome() {
    return baseFolder("XDG_CACHE_HOME", "/.cache");
}

std::string configHome() {
    return baseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string stateHome() {
    return baseFolder("XDG_STATE_HOME", "/.local/state");
}

namespace {

// One value of user-dirs.dirs as xdg-user-dirs' own lookup (xdg-user-dir-lookup.c) reads it:
// blanks around "=", a double-quoted "$HOME/…" or absolute path, a backslash taking the next
// character as it is, the value ending at the first plain quote. None for any other form.
std::optional<std::string> userDirValue(std::string_view text) {
    auto blanks = [&] {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    };
    blanks();
    if (!text.starts_with('=')) return std::nullopt;
    text.remove_prefix(1);
    blanks();
    if (!text.starts_with('"')) return std::nullopt;
    text.remove_prefix(1);
    std::string out;
    if (text.starts_with("$HOME/")) {
        out = HOME() + "/";
        text.remove_prefix(6);
    } else if (!text.starts_with('/')) {
        return std::nullopt;
    }
    for (size_t i = 0; i < text.size() && text[i] != '"'; i++) {
        if (text[i] == '\\' && i + 1 < text.size()) i++;
        out += text[i];
    }
    return out;
}

}  // namespace

// user-dirs.dirs lines read XDG_DOWNLOAD_DIR="$HOME/Загрузки" (xdg-user-dirs-update writes them
// in the session's language); the last line of a key holds. A folder set to the home itself
// means the folder is off (xdg-user-dirs-update writes "$HOME/" then).
std::map<std::string, std::string> userFolders() {
    std::map<std::string, std::string> out;
    auto text = contents(configHome() + "/user-dirs.dirs", 64 * 1024);
    if (!text) return out;
    std::string_view all = *text;
    while (!all.empty()) {
        auto end = std::min(all.find('\n'), all.size());
        auto line = all.substr(0, end);
        all.remove_prefix(std::min(end + 1, all.size()));
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        auto tail = line.find("_DIR");
        if (!line.starts_with("XDG_") || tail == std::string_view::npos) continue;
        auto value = userDirValue(line.substr(tail + 4));
        if (!value) continue;
        auto folder = std::filesystem::path(*value).lexically_normal().string();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        auto key = std::string(line.substr(4, tail - 4));
        if (folder == HOME()) out.erase(key);
        else out[key] = folder;
    }
    return out;
}

std::string userFolder(const std::string& key) {
    auto set = userFolders();
    if (auto it = set.find(key); it != set.end()) return it->second;
    static const std::map<std::string, std::string> english = {
        {"DESKTOP", "Desktop"}, {"DOWNLOAD", "Downloads"}, {"DOCUMENTS", "Documents"}, {"PICTURES", "Pictures"},
        {"VIDEOS", "Videos"}, {"MUSIC", "Music"}, {"PUBLICSHARE", "Public"}, {"TEMPLATES", "Templates"}};
    auto name = english.find(key);
    return HOME() + "/" + (name != english.end() ? name->second : key);
}

std::vector<std::string> deviceFolders() {
    return {userFolder("DOWNLOAD"), userFolder("DOCUMENTS"), userFolder("DESKTOP")};
}

}  // namespace os
