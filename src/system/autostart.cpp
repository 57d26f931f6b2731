#include "system/autostart.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "core/paths.h"
#include "platform/os.h"

namespace Autostart {
namespace {

// Marks a user entry that exists only to hide the system's entry of the same name.
const char* const overrideKey = "X-Brinefold-Override";

// A desktop entry is a few kilobytes; anything much larger is not one.
std::optional<std::string> slurp(const std::string& path) {
    return contents(path, 1 << 20);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Key and value of a line of the main group; none for other groups, comments and headers.
struct Line {
    std::string key, value;
};
std::vector<std::optional<Line>> mainGroup(const std::vector<std::string>& all) {
    std::vector<std::optional<Line>> out;
    bool inside = false;
    for (auto& raw : all) {
        auto line = trimmed(raw);
        if (line.starts_with("[")) inside = line == "[Desktop Entry]";
        auto eq = line.find('=');
        if (!inside || line.starts_with("#") || eq == std::string::npos) out.push_back(std::nullopt);
        else out.push_back(Line{trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1))});
    }
    return out;
}

std::map<std::string, std::string> keys(const std::string& text) {
    std::map<std::string, std::string> out;
    for (auto& line : mainGroup(lines(text)))
        if (line && !out.contains(line->key)) out[line->key] = line->value;
    return out;
}

bool stopping(const std::optional<Line>& line) {
    return line && ((line->key == "Hidden" && line->value == "true") ||
                    (line->key == "X-GNOME-Autostart-enabled" && line->value == "false"));
}

bool startsAtLogin(const std::map<std::string, std::string>& k) {
    auto hidden = k.find("Hidden");
    auto enabled = k.find("X-GNOME-Autostart-enabled");
    return !(hidden != k.end() && hidden->second == "true") && !(enabled != k.end() && enabled->second == "false");
}

// The program an Exec line really starts, after wrappers such as env; none for a shell line or an
// interpreter's script, whose process is not the entry's own program.
std::string programOf(const std::string& exec) {
    auto started = os::start(exec);
    return started.launcher ? "" : started.command;
}

// Whether the entry starts in the desktop the user runs now (XDG_CURRENT_DESKTOP, a list).
bool forThisDesktop(const std::map<std::string, std::string>& k) {
    std::set<std::string> current;
    const char* set = getenv("XDG_CURRENT_DESKTOP");
    std::istringstream names(set ? set : "");
    for (std::string name; std::getline(names, name, ':');) current.insert(name);
    auto listed = [&](const char* key) {
        auto it = k.find(key);
        if (it == k.end()) return false;
        std::istringstream in(it->second);
        for (std::string name; std::getline(in, name, ';');)
            if (current.contains(name)) return true;
        return false;
    };
    if (k.contains("OnlyShowIn") && !listed("OnlyShowIn")) return false;
    return !listed("NotShowIn");
}

// TryExec names a program that must be there for the entry to start at all.
bool tryable(const std::map<std::string, std::string>& k) {
    auto it = k.find("TryExec");
    if (it == k.end() || it->second.empty()) return true;
    return !os::start(it->second).command.empty();
}

std::optional<Item> itemAt(const std::string& id, const std::string& file) {
    auto text = slurp(file);
    if (!text) return std::nullopt;
    auto k = keys(*text);
    if (!forThisDesktop(k) || !tryable(k)) return std::nullopt;
    auto name = k.contains("Name[ru]") ? k["Name[ru]"] : k.contains("Name") ? k["Name"] : id.substr(0, id.size() - 8);
    return Item{id, name, realPath(programOf(k["Exec"])), file, startsAtLogin(k)};
}

std::string systemEntry(const std::string& id) {
    for (auto& folder : systemFolders())
        if (exists(folder + "/" + id)) return folder + "/" + id;
    return "";
}

// Replaces the file in one step, so a crash leaves the old entry or the new one, never half.
bool write(const std::string& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.substr(0, path.rfind('/')), ec);
    return replaceFile(path, text, 0644);
}

std::string joined(const std::vector<std::string>& all) {
    std::string out;
    for (auto& line : all) out += line + "\n";
    return out;
}

// The entry without the keys that stop it (and, for a copy, without the copy's mark), with
// the given lines added at the top of the main group.
std::string edited(const std::string& text, const std::vector<std::string>& added) {
    auto all = lines(text);
    auto parsed = mainGroup(all);
    std::vector<std::string> out;
    bool placed = added.empty();
    for (size_t i = 0; i < all.size(); i++) {
        if (stopping(parsed[i]) || (parsed[i] && (parsed[i]->key == "Hidden" || parsed[i]->key == overrideKey) && !added.empty()))
            continue;
        out.push_back(all[i]);
        if (!placed && trimmed(all[i]) == "[Desktop Entry]") {
            out.insert(out.end(), added.begin(), added.end());
            placed = true;
        }
    }
    if (!placed) {
        out.insert(out.begin(), added.begin(), added.end());
        out.insert(out.begin(), "[Desktop Entry]");
    }
    return joined(out);
}

bool switchOff(const std::string& own, const std::string& system) {
    if (auto text = slurp(own)) {
        std::vector<std::string> added = {"Hidden=true"};
        if (keys(*text).contains(overrideKey)) added.push_back(std::string(overrideKey) + "=true");
        return write(own, edited(*text, added));
    }
    auto text = system.empty() ? std::nullopt : slurp(system);
    if (!text) return false;
    return write(own, edited(*text, {"Hidden=true", std::string(overrideKey) + "=true"}));
}

bool switchOn(const std::string& own, const std::string& system) {
    auto text = slurp(own);
    if (!text) return false;  // only the system's entry, and it is off: the system's to change
    auto copy = keys(*text).contains(overrideKey);
    auto underneath = system.empty() ? std::nullopt : slurp(system);
    // A copy of ours goes; the system's entry, or nothing when the system dropped it, is left.
    if (copy && (!underneath || startsAtLogin(keys(*underneath)))) return unlink(own.c_str()) == 0;
    return write(own, edited(*text, {}));
}

}  // namespace

std::string userFolder() {
    return os::configHome() + "/autostart";
}

std::vector<std::string> systemFolders() {
    const char* set = getenv("XDG_CONFIG_DIRS");
    std::istringstream in(set && *set ? set : "/etc/xdg");
    std::vector<std::string> out;
    for (std::string folder; std::getline(in, folder, ':');)
        if (folder.starts_with("/")) out.push_back(folder + "/autostart");
    return out;
}

std::vector<Item> all() {
    std::map<std::string, std::string> files;  // the first folder that has an entry wins
    std::vector<std::string> folders = {userFolder()};
    for (auto& f : systemFolders()) folders.push_back(f);
    for (auto& folder : folders)
        for (auto& name : names(folder))
            if (name.ends_with(".desktop") && !name.starts_with(BUNDLE()) && !files.contains(name))
                files[name] = folder + "/" + name;
    std::vector<Item> out;
    for (auto& [id, file] : files)
        if (auto item = itemAt(id, file)) out.push_back(*item);
    return out;
}

bool set(const std::string& id, bool on) {
    if (id.empty() || id.find('/') != std::string::npos || !id.ends_with(".desktop")) return false;
    auto own = userFolder() + "/" + id;
    auto system = systemEntry(id);
    return on ? switchOn(own, system) : switchOff(own, system);
}

}  // namespace Autostart
