#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/paths.h"
#include "core/shell.h"
#include "platform/os.h"

// Applications: desktop programs, their packages and the places of their leftovers. The cleaning
// places are the table of places.cpp; what the applications screen reads on macOS, and what it
// reads on Linux as well:
//   /Applications, ~/Applications (*.app)  desktop entries of the XDG data folders, Flatpak
//                                          applications, AppImages in ~/Applications, ~/AppImages
//   Info.plist name, identifier, version   Name[ru] or Name, the desktop file id or Flatpak id,
//                                          the package's version (dpkg-query, flatpak info)
//   the bundle's size                      the package's Installed-Size, else the file's
//   last opened (the metadata index)       the executable's access time, when after its change
//   ~/Library/Application Support/B        ~/.config/B, ~/.local/share/B
//   ~/Library/Caches/B                     ~/.cache/B
//   ~/Library/Logs/B                       ~/.local/state/B
//   ~/Library/Containers/B                 ~/.var/app/B
//   the bundle to the Trash                an AppImage or a program of the home to the Trash with
//                                          its entry; a package through apt-get or flatpak
namespace os {
namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = getenv(name);
    return value && *value == '/' ? std::string(value) : fallback;
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        if (!part.empty()) out.push_back(part);
    return out;
}

// XDG_DATA_HOME, then XDG_DATA_DIRS; Flatpak's export folders are left to the Flatpak scan.
std::vector<std::string> dataFolders() {
    std::vector<std::string> out = {dataHome()};
    const char* dirs = getenv("XDG_DATA_DIRS");
    for (auto& d : split(dirs && *dirs ? dirs : "/usr/local/share:/usr/share", ':')) {
        auto folder = d.ends_with("/") ? d.substr(0, d.size() - 1) : d;
        if (folder.starts_with("/") && !folder.ends_with("/flatpak/exports/share")) out.push_back(folder);
    }
    return out;
}

bool endsWithAppImage(const std::string& name) {
    if (name.size() <= 9) return false;
    auto tail = name.substr(name.size() - 9);
    std::ranges::transform(tail, tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".appimage";
}

std::string stem(const std::string& path) {
    auto name = std::filesystem::path(path).filename().string();
    return endsWithAppImage(name) ? name.substr(0, name.size() - 9) : name;
}

struct KeyFile {
    GKeyFile* kf = g_key_file_new();
    ~KeyFile() { g_key_file_free(kf); }
    // Translations kept: Name[ru] is asked for whatever the locale of the process.
    bool load(const std::string& path) { return g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr); }
    std::string text(const char* group, const char* key, const char* locale = nullptr) const {
        char* v = locale ? g_key_file_get_locale_string(kf, group, key, locale, nullptr)
                         : g_key_file_get_string(kf, group, key, nullptr);
        std::string out = v ? v : "";
        g_free(v);
        return out;
    }
    bool flag(const char* group, const char* key) const { return g_key_file_get_boolean(kf, group, key, nullptr); }
};

const char* const entryGroup = "Desktop Entry";

// The program an Exec line starts, found on PATH as the desktop would ("env VAR=x" skipped).
std::string program(const std::string& exec) {
    int argc = 0;
    char** argv = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return "";
    int at = 0;
    if (argc > 0 && std::string(argv[0]) == "env")
        for (at = 1; at < argc && std::string(argv[at]).find('=') != std::string::npos; at++) {}
    std::string out;
    if (at < argc) {
        char* found = g_find_program_in_path(argv[at]);
        if (found) out = found;
        g_free(found);
    }
    g_strfreev(argv);
    return out;
}

// The entry's icon as a file: itself when it names one, else the theme's largest usual sizes.
std::string iconFile(const std::string& icon, const std::vector<std::string>& folders) {
    if (icon.empty()) return "";
    if (icon.starts_with("/")) return exists(icon) ? icon : "";
    if (icon.find('/') != std::string::npos) return "";
    for (auto& folder : folders) {
        for (auto size : {"scalable", "256x256", "128x128", "64x64", "48x48"})
            for (auto ext : {".svg", ".png"}) {
                auto path = folder + "/icons/hicolor/" + size + "/apps/" + icon + ext;
                if (exists(path)) return path;
            }
        for (auto ext : {".png", ".svg", ".xpm"})
            if (exists(folder + "/pixmaps/" + icon + ext)) return folder + "/pixmaps/" + icon + ext;
    }
    return "";
}

// The folders whose entries are programs of the home; the two of AppImages first.
std::vector<std::string> homeRoots() {
    const auto& h = HOME();
    return {h + "/Applications", h + "/AppImages", h + "/.local/opt", h + "/opt", h + "/.local/bin", h + "/bin"};
}

// The entry of a program root that holds path (the path itself when it lies directly there).
// ~/Applications keeps bundles besides, so there, as in ~/AppImages, only AppImages count.
std::optional<std::string> placeOf(const std::string& path) {
    auto roots = homeRoots();
    for (size_t i = 0; i < roots.size(); i++) {
        auto& root = roots[i];
        if (!path.starts_with(root + "/")) continue;
        auto rest = path.substr(root.size() + 1);
        auto top = rest.substr(0, rest.find('/'));
        if (top.empty() || top.starts_with(".") || (i < 2 && !endsWithAppImage(top))) continue;
        return root + "/" + top;
    }
    return std::nullopt;
}

std::vector<std::string> leftoverNames(const std::string& exe, const std::string& plainName) {
    std::vector<std::string> out;
    for (auto& n : {stem(exe), plainName})
        if (!n.empty() && std::ranges::find(out, n) == out.end()) out.push_back(n);
    return out;
}

// A visible entry of a desktop program, or none for a hidden one, a link, a broken one or one
// whose program is not installed.
std::optional<DesktopProgram> fromEntry(const std::string& path, const std::string& id,
                                        const std::vector<std::string>& folders) {
    KeyFile f;
    if (!f.load(path) || f.text(entryGroup, "Type") != "Application") return std::nullopt;
    if (f.flag(entryGroup, "NoDisplay") || f.flag(entryGroup, "Hidden")) return std::nullopt;
    if (!f.text(entryGroup, "X-Flatpak").empty()) return std::nullopt;
    auto tryExec = f.text(entryGroup, "TryExec");
    if (!tryExec.empty() && program(tryExec).empty()) return std::nullopt;
    auto exe = program(f.text(entryGroup, "Exec"));
    auto name = f.text(entryGroup, "Name", "ru");
    if (exe.empty() || name.empty()) return std::nullopt;
    DesktopProgram p{.kind = DesktopProgram::Kind::system, .path = exe, .name = name, .id = id,
                     .version = f.text(entryGroup, "X-AppImage-Version"), .entry = path, .exe = exe,
                     .icon = iconFile(f.text(entryGroup, "Icon"), folders),
                     .names = leftoverNames(exe, f.text(entryGroup, "Name"))};
    // A bundle's own entry: the bundle is listed already.
    if (exe.find(".app/Contents/MacOS/") != std::string::npos) return std::nullopt;
    auto real = realPath(exe);
    if (auto place = placeOf(exe); place || (place = placeOf(real))) {
        p.path = *place;
        p.kind = endsWithAppImage(*place) ? DesktopProgram::Kind::appimage : DesktopProgram::Kind::home;
    }
    return p;
}

// Entries of one applications folder and its subfolders, by desktop file id ("a/b.desktop"
// is "a-b"); ids already taken by an earlier folder stay hidden, as the desktop has them.
void entries(const std::string& folder, const std::string& prefix, std::set<std::string>& taken,
             std::vector<DesktopProgram>& out, const std::vector<std::string>& folders) {
    for (auto& name : names(folder)) {
        auto path = folder + "/" + name;
        if (isFolder(path)) {
            entries(path, prefix + name + "-", taken, out, folders);
            continue;
        }
        if (!name.ends_with(".desktop")) continue;
        auto id = prefix + name.substr(0, name.size() - 8);
        if (!taken.insert(id).second) continue;
        if (auto p = fromEntry(path, id, folders)) out.push_back(std::move(*p));
    }
}

void flatpaks(const std::string& root, bool user, std::vector<DesktopProgram>& out) {
    for (auto& id : names(root + "/app")) {
        auto deploy = root + "/app/" + id + "/current/active";
        auto entry = deploy + "/export/share/applications/" + id + ".desktop";
        KeyFile f, meta;
        if (!f.load(entry) || f.flag(entryGroup, "NoDisplay") || f.flag(entryGroup, "Hidden")) continue;
        auto name = f.text(entryGroup, "Name", "ru");
        if (name.empty()) continue;
        meta.load(deploy + "/metadata");
        auto command = meta.text("Application", "command");
        auto exe = deploy + "/files" + (command.empty() ? "" : "/bin/" + command);
        out.push_back({.kind = DesktopProgram::Kind::flatpak, .path = root + "/app/" + id, .name = name, .id = id,
                       .version = "", .entry = entry, .exe = exe,
                       .icon = iconFile(f.text(entryGroup, "Icon"), {deploy + "/export/share"}),
                       .names = {}, .user = user});
    }
}

bool essential(const std::string& fields) {
    auto f = split(fields, '\t');
    return (f.size() > 3 && f[3] == "yes") || (f.size() > 4 && f[4] == "required");
}

// Each package's dpkg-query line: name, version, Installed-Size (KiB), Essential, Priority.
std::map<std::string, std::string> packageFacts(const std::vector<std::string>& packages) {
    std::map<std::string, std::string> out;
    if (packages.empty()) return out;
    std::vector<std::string> args = {"-W", "-f=${binary:Package}\t${Version}\t${Installed-Size}\t${Essential}\t${Priority}\n", "--"};
    args.insert(args.end(), packages.begin(), packages.end());
    auto ran = Shell::run("/usr/bin/dpkg-query", args, 60);
    for (auto& line : split(ran.out, '\n')) {
        auto name = line.substr(0, line.find('\t'));
        out[name] = line;
        out[name.substr(0, name.find(':'))] = line;  // asked without the architecture
    }
    return out;
}

// The package owning each path ("a, b: /path" names the first; diversions are skipped).
std::map<std::string, std::string> owners(const std::vector<std::string>& paths) {
    std::map<std::string, std::string> out;
    if (paths.empty()) return out;
    std::vector<std::string> args = {"-S", "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    for (auto& line : split(Shell::run("/usr/bin/dpkg-query", args, 60).out, '\n')) {
        auto at = line.find(": /");
        if (at == std::string::npos || line.starts_with("diversion ")) continue;
        auto packages = line.substr(0, at);
        out[line.substr(at + 2)] = packages.substr(0, packages.find(", "));
    }
    return out;
}

bool debianName(const std::string& name) {
    static const std::regex rule("[a-z0-9][a-z0-9+.-]+(:[a-z0-9][a-z0-9-]*)?");
    return std::regex_match(name, rule);
}

bool flatpakName(const std::string& id) {
    static const std::regex rule("[A-Za-z_][A-Za-z0-9_-]*(\\.[A-Za-z_][A-Za-z0-9_-]*)+");
    return std::regex_match(id, rule);
}

// Packages without which there would be no desktop to come back to.
bool desktopPackage(const std::string& name) {
    static const std::set<std::string> shells = {
        "gnome-shell", "gnome-session", "gnome-session-bin", "gnome-core", "gdm3", "mutter",
        "plasma-workspace", "plasma-desktop", "kwin-x11", "kwin-wayland", "sddm", "xfce4-session",
        "xfdesktop4", "xfwm4", "xfce4", "lightdm", "cinnamon", "cinnamon-session", "mate-session-manager",
        "mate-panel", "lxqt-session", "lxsession", "lxde-core", "budgie-desktop", "xserver-xorg-core",
        "xwayland", "dbus", "systemd", "policykit-1", "polkitd", "pkexec", "apt", "dpkg"};
    auto bare = name.substr(0, name.find(':'));
    return shells.contains(bare) || (bare.starts_with("task-") && bare.ends_with("-desktop"));
}

Packaged flatpakFacts(const DesktopProgram& p) {
    Packaged out{.package = p.id, .version = "", .bytes = std::nullopt, .via = "flatpak", .lock = ""};
    if (!Shell::present("/usr/bin/flatpak")) {
        out.lock = "Нет программы flatpak, которая удалила бы её";
        return out;
    }
    auto ran = Shell::run("/usr/bin/flatpak", {"info", p.user ? "--user" : "--system", "--", p.id}, 30, false,
                          std::map<std::string, std::string>{{"LC_ALL", "C"}});
    for (auto& line : split(ran.out, '\n')) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto key = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
        auto value = line.substr(std::min(line.size(), colon + 2));
        if (key == "Version") out.version = value;
        // "Installed: 312.4 MB": flatpak writes sizes in decimal units.
        if (key == "Installed") {
            std::istringstream in(value);
            double number = 0;
            std::string unit;
            if (!(in >> number >> unit)) continue;
            static const std::map<std::string, double> units = {{"bytes", 1}, {"kB", 1e3}, {"MB", 1e6}, {"GB", 1e9}};
            if (auto u = units.find(unit); u != units.end()) out.bytes = int64_t(number * u->second);
        }
    }
    return out;
}

const char* const systemLock = "Нужна системе: такой пакет не удаляют";
const char* const strayLock = "Установлена не из пакета: удалите её тем же способом, каким устанавливали";

}  // namespace

std::vector<DesktopProgram> desktopPrograms() {
    std::vector<DesktopProgram> out;
    std::set<std::string> taken;
    auto folders = dataFolders();
    for (auto& folder : folders) entries(folder + "/applications", "", taken, out, folders);
    flatpaks(envOr("FLATPAK_USER_DIR", dataHome() + "/flatpak"), true, out);
    flatpaks(envOr("FLATPAK_SYSTEM_DIR", "/var/lib/flatpak"), false, out);

    std::set<std::string> seen;
    for (auto& p : out) seen.insert(p.path);
    for (auto& root : {HOME() + "/Applications", HOME() + "/AppImages"})
        for (auto& name : names(root)) {
            auto path = root + "/" + name;
            auto st = info(path);
            if (name.starts_with(".") || !endsWithAppImage(name) || !st || !S_ISREG(st->st_mode)) continue;
            if (!seen.insert(path).second) continue;
            out.push_back({.kind = DesktopProgram::Kind::appimage, .path = path, .name = stem(path), .id = stem(path),
                           .version = "", .entry = "", .exe = path, .icon = "", .names = {stem(path)}});
        }

    auto self = executable();
    if (!self) return out;
    std::erase_if(out, [&](auto& p) { return realPath(p.exe) == realPath(*self); });
    return out;
}

std::vector<Packaged> packaged(const std::vector<DesktopProgram>& programs) {
    // One question to dpkg-query for every owner and one for every package: the executable's
    // owner first, as an entry may come with a package of shared files ("vim-common").
    std::vector<std::string> paths;
    for (auto& p : programs)
        if (p.kind == DesktopProgram::Kind::system) {
            paths.push_back(realPath(p.exe));
            paths.push_back(p.entry);
        }
    auto owned = Shell::present("/usr/bin/dpkg-query") ? owners(paths) : std::map<std::string, std::string>{};
    std::vector<std::string> names;
    for (auto& [path, name] : owned)
        if (debianName(name)) names.push_back(name);
    auto facts = packageFacts(names);

    std::vector<Packaged> out;
    for (auto& p : programs) {
        Packaged one{.package = "", .version = p.version, .bytes = std::nullopt, .via = "", .lock = ""};
        if (p.kind == DesktopProgram::Kind::flatpak) one = flatpakFacts(p);
        if (p.kind == DesktopProgram::Kind::system) {
            auto owner = owned.find(realPath(p.exe));
            if (owner == owned.end()) owner = owned.find(p.entry);
            auto fact = owner == owned.end() ? facts.end() : facts.find(owner->second);
            if (fact == facts.end()) {
                one.lock = strayLock;
            } else {
                auto f = split(fact->second, '\t');
                one.package = owner->second;
                one.version = f.size() > 1 ? f[1] : "";
                if (f.size() > 2 && !f[2].empty()) one.bytes = std::atoll(f[2].c_str()) * 1024;
                one.via = "apt";
                if (essential(fact->second) || desktopPackage(one.package)) one.lock = systemLock;
            }
        }
        out.push_back(std::move(one));
    }
    return out;
}

std::string uninstall(const DesktopProgram& program) {
    auto facts = packaged({program}).front();
    if (!facts.lock.empty()) return facts.lock;
    if (facts.via == "flatpak") {
        if (!flatpakName(program.id)) return "Непонятное имя программы";
        auto ran = Shell::run("/usr/bin/flatpak",
                              {"uninstall", program.user ? "--user" : "--system", "--noninteractive", "-y", "--", program.id},
                              600, true);
        return ran.code == 0 ? "" : "flatpak не удалил программу";
    }
    if (facts.via != "apt") return "Эта программа убирается в корзину";
    if (!debianName(facts.package)) return "Непонятное имя пакета";

    // What apt would take along, asked without rights: the package must not take the desktop
    // or anything the system needs with it.
    auto plan = Shell::run("/usr/bin/apt-get", {"-s", "remove", "--", facts.package}, 120);
    if (plan.code != 0) return "apt не смог рассчитать удаление";
    std::vector<std::string> removed;
    for (auto& line : split(plan.out, '\n'))
        if (line.starts_with("Remv ")) removed.push_back(split(line, ' ')[1]);
    if (removed.empty()) return "apt не нашёл, что удалять";
    for (auto& name : removed)
        if (!debianName(name) || desktopPackage(name)) return "Вместе с ней ушёл бы рабочий стол";
    for (auto& [name, line] : packageFacts(removed))
        if (essential(line)) return "Вместе с ней ушли бы пакеты, нужные системе";

    auto said = Shell::admin("/usr/bin/apt-get remove -y -- '" + facts.package + "'", 900);
    if (said.ok) return "";
    // The prompt's own answers are Russian; apt's messages are not shown as they are.
    return !said.out.empty() && uint8_t(said.out[0]) >= 0x80 ? said.out : "apt не удалил программу";
}

std::vector<LeftoverPlace> leftoverPlaces() {
    return {{configHome(), "данные и настройки", true}, {dataHome(), "данные и настройки", true},
            {cacheHome(), "кэш", true}, {stateHome(), "логи", true}, {HOME() + "/.var/app", "песочница", false}};
}

bool programPlace(const std::string& path) {
    auto place = placeOf(path);
    return place && *place == path;
}

std::vector<std::string> programRoots() {
    const auto& h = HOME();
    auto out = homeRoots();
    for (auto& f : {configHome(), dataHome(), cacheHome(), stateHome(), dataHome() + "/applications",
                    dataHome() + "/flatpak", h + "/.local", h + "/.var", h + "/.var/app"})
        out.push_back(f);
    return out;
}

}  // namespace os
