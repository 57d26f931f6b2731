#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/paths.h"
#include "core/plist.h"
#include "platform/linux/proc.h"
#include "platform/os.h"

// Linux has no workspace of running applications: a running application is any process of
// ours whose executable lies inside a "*.app/Contents/MacOS/" folder, or that runs a desktop
// program: in its application scope, or from its own executable (see os::inScope).
namespace os {
namespace {

// The bundle whose Contents/MacOS/ holds the executable; the innermost one for a helper
// application nested in another bundle.
std::optional<std::string> bundleOf(const std::string& exe) {
    auto at = exe.rfind(".app/Contents/MacOS/");
    if (at == std::string::npos) return std::nullopt;
    return exe.substr(0, at + 4);
}

std::optional<Value> infoList(const std::string& bundle) {
    auto info = Plist::read(bundle + "/Contents/Info.plist");
    if (!info || !info->is_object()) return std::nullopt;
    return info;
}

std::optional<std::string> text(const std::optional<Value>& info, const char* key) {
    if (!info) return std::nullopt;
    auto it = info->find(key);
    if (it == info->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

RunningApp describe(const std::string& bundle) {
    auto info = infoList(bundle);
    return {.bundleId = text(info, "CFBundleIdentifier"), .bundle = bundle,
            .name = displayName(bundle), .launched = 0, .pids = {}};
}

RunningApp described(const DesktopProgram& p) {
    return {.bundleId = p.id, .bundle = p.path, .name = p.name, .launched = 0, .pids = {}};
}

// What runs when the application opens: the executable its information list names, else
// the one named like the bundle.
std::string executable(const std::string& bundle) {
    auto named = text(infoList(bundle), "CFBundleExecutable");
    auto name = named ? *named : std::filesystem::path(bundle).stem().string();
    return bundle + "/Contents/MacOS/" + name;
}

std::string resolved(const std::string& path) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    return ec ? path : real.string();
}

// Whose process runs which desktop program: its application scope names the program; outside
// the scope of any listed program, an executable that is one entry's own, or lies in the folder of
// one program of the home. What two entries share tells neither apart, and an entry that starts
// an interpreter or a launcher has no executable of its own: only its scope counts.
struct Known {
    std::vector<DesktopProgram> programs = desktopPrograms();
    std::map<std::string, std::optional<size_t>> byExe, byFolder;  // none: shared
    Known() {
        for (size_t i = 0; i < programs.size(); i++) {
            auto& p = programs[i];
            if (p.exe.empty() || p.kind == DesktopProgram::Kind::flatpak) continue;
            claim(byExe, resolved(p.exe), i);
            if (p.kind == DesktopProgram::Kind::home && isFolder(p.path)) claim(byFolder, resolved(p.path), i);
        }
    }
    static void claim(std::map<std::string, std::optional<size_t>>& table, const std::string& key, size_t i) {
        auto [it, fresh] = table.try_emplace(key, i);
        if (!fresh && it->second != i) it->second = std::nullopt;
    }
    std::optional<size_t> of(const std::string& pid, const std::string& exe) const {
        std::ifstream in("/proc/" + pid + "/cgroup");
        std::string groups((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (groups.find("/app-") != std::string::npos)
            for (size_t i = 0; i < programs.size(); i++)
                if (inScope(groups, programs[i].id)) return i;
        if (auto it = byExe.find(exe); it != byExe.end()) return it->second;
        for (auto& [folder, i] : byFolder)
            if (exe.starts_with(folder + "/")) return i;
        return std::nullopt;
    }
};

}  // namespace

std::vector<RunningApp> runningApps() {
    auto boot = bootTime().value_or(0);
    std::map<std::string, RunningApp> byBundle;
    std::vector<std::string> order;
    std::optional<Known> known;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        auto pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // Processes of other users, and ones that have just ended, have no readable executable.
        auto exe = std::filesystem::read_symlink(e.path() / "exe", ec);
        if (ec) continue;
        // A bundle, or a desktop program by its own entry: entries sharing a path stay apart.
        auto bundle = bundleOf(exe.string());
        std::optional<size_t> program;
        if (!bundle) {
            if (!known) known.emplace();
            if ((program = known->of(pid, exe.string()))) {
                auto& p = known->programs[*program];
                bundle = p.entry.empty() ? p.path : p.entry;
            }
        }
        auto start = proc::started(pid, boot);
        if (!bundle || !start) continue;
        auto [it, fresh] = byBundle.try_emplace(*bundle);
        if (fresh) {
            it->second = program ? described(known->programs[*program]) : describe(*bundle);
            it->second.launched = *start;
            order.push_back(*bundle);
        }
        it->second.pids.push_back(std::atoi(pid.c_str()));
        if (*start < it->second.launched) it->second.launched = *start;
    }
    std::vector<RunningApp> out;
    for (auto& bundle : order) out.push_back(std::move(byBundle[bundle]));
    return out;
}

// No localized names here: the file name, without the extension a bundle's name carries.
std::string displayName(const std::string& path) {
    auto name = std::filesystem::path(path).filename().string();
    if (name.ends_with(".app")) name.resize(name.size() - 4);
    return name;
}

// Running a program reads its executable, which moves the access time on; a system mounted
// without access times keeps it at or before the modification, and then nothing is known.
std::optional<double> lastUsed(const std::string& path) {
    auto item = path.ends_with(".app") ? executable(path) : path;
    struct stat st;
    if (stat(item.c_str(), &st) != 0) return std::nullopt;
    auto& a = st.st_atim;
    auto& m = st.st_mtim;
    if (a.tv_sec < m.tv_sec || (a.tv_sec == m.tv_sec && a.tv_nsec <= m.tv_nsec)) return std::nullopt;
    return double(a.tv_sec) + double(a.tv_nsec) / 1e9;
}

// No Linux file system carries a flag by which the system claims a bundle as its own.
bool restricted(const std::string&) {
    return false;
}

}  // namespace os
