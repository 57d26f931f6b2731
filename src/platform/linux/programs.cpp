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
#include "platform/linux/dpkg.h"
#include "platform/os.h"

// Applications: desktop programs, their packages and the places of their leftovers. The cleaning
// places are the table of places.cpp; what the applications screen reads on macOS, and what it
// reads on Linux as well:
//   /Applications, ~/Applications (*.app)  desktop entries of the XDG data folders, Flatpak
//                                          applications, AppImages in ~/Applications, ~/AppImages
//   Info.plist name, identifier, version   Name[ru] or Name, the desktop file id or Flatpak id,
//                                          the package's version (dpkg-query, flatpak info)
//   the bundle's size                      the package's Installed-Size, else the file's
//   last opened (the metadata index)       what the desktop recorded (usage.cpp), never the
//                                          executable's access time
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
    // Read through the bounded reader: a FIFO or a device named like an entry never hangs the list.
    bool load(const std::string& path) {
        auto text = contents(path, 1 << 20);
        return text && g_key_file_load_from_data(kf, text->data(), text->size(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr);
    }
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

std::string onPath(const std::string& command) {
    char* found = g_find_program_in_path(command.c_str());
    std::string out = found ? found : "";
    g_free(found);
    return out;
}

std::vector<std::string> words(const std::string& line) {
    int argc = 0;
    char** argv = nullptr;
    if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return {};
    std::vector<std::string> out(argv, argv + argc);
    g_strfreev(argv);
    return out;
}

// Programs that only run the command after their options (the options that take a value with
// them): the program is that command. env also takes NAME=value words.
const std::map<std::string, std::set<std::string>>& wrappers() {
    static const std::map<std::string, std::set<std::string>> table = {
        {"env", {"-u", "--unset", "-C", "--chdir"}}, {"pkexec", {"--user", "-u"}},
        {"gksu", {"-u", "--user", "-D", "--description", "-m", "--message"}},
        {"gksudo", {"-u", "--user", "-D", "--description", "-m", "--message"}},
        {"nice", {"-n", "--adjustment"}}, {"ionice", {"-c", "--class", "-n", "--classdata"}},
        {"nohup", {}}, {"setsid", {}}, {"prime-run", {}}, {"gamemoderun", {}}};
    return table;
}

// Programs that start something else named in their arguments: shells, interpreters, launchers
// of other programs, terminals. Known by their file name without a version ("python3.11").
bool launcher(const std::string& path) {
    static const std::set<std::string> names = {
        "sh", "bash", "dash", "zsh", "ksh", "mksh", "fish", "csh", "tcsh", "busybox", "python", "pypy", "perl",
        "ruby", "lua", "luajit", "php", "node", "nodejs", "java", "mono", "dotnet", "tclsh", "wish", "gjs",
        "guile", "julia", "Rscript", "electron", "xdg-open", "gio", "gtk-launch", "kioclient", "exo-open",
        "flatpak", "snap", "steam", "lutris", "wine", "wine-stable", "wine-development", "wineconsole",
        "x-terminal-emulator", "gnome-terminal", "konsole", "xterm", "xfce4-terminal", "kitty", "alacritty",
        "appimage-run"};
    auto name = std::filesystem::path(path).filename().string();
    auto end = name.find_last_not_of("0123456789.");
    return names.contains(end == std::string::npos ? name : name.substr(0, end + 1));
}

bool fieldCode(const std::string& word) {
    return word.size() == 2 && word[0] == '%' && std::string("fFuUdDnNickvm").find(word[1]) != std::string::npos;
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

// Whether the file at path, its links followed, lies within place (a program's folder or file
// in the home), the place itself judged where it lies, not where a link of its own name leads.
bool leadsWithin(const std::string& path, const std::string& place) {
    auto slash = place.rfind('/');
    auto real = realPath(place.substr(0, slash)) + place.substr(slash);
    auto target = realPath(path);
    return target == real || target.starts_with(real + "/");
}

// A link among the home's programs to a program outside all of them (~/.local/bin/tool2 ->
// /usr/bin/editor, an AppImage that is such a link) only starts that program: it is a shortcut,
// and running or quitting it never concerns the other program's processes.
bool startsElsewhere(const std::string& command, const std::string& place) {
    if (leadsWithin(command, place)) return false;
    auto target = realPath(command);
    return std::ranges::none_of(homeRoots(), [&](const std::string& root) { return target.starts_with(realPath(root) + "/"); });
}

std::vector<std::string> leftoverNames(const std::string& exe, const std::string& plainName) {
    std::vector<std::string> out;
    for (auto& n : {stem(exe), plainName})
        if (!n.empty() && std::ranges::find(out, n) == out.end()) out.push_back(n);
    return out;
}

// A visible entry of a desktop program, or none for a hidden one, a link, a broken one or one
// whose program is not installed. What it is: a program of the home when what it runs lies in a
// folder of programs there; a shortcut when it is the user's own entry and starts a launcher or
// another program with arguments (a web application of a browser); else a program of the system,
// which belongs to a package through its own executable or its own entry.
std::optional<DesktopProgram> fromEntry(const std::string& path, const std::string& id,
                                        const std::vector<std::string>& folders) {
    KeyFile f;
    if (!f.load(path) || f.text(entryGroup, "Type") != "Application") return std::nullopt;
    if (f.flag(entryGroup, "NoDisplay") || f.flag(entryGroup, "Hidden")) return std::nullopt;
    if (!f.text(entryGroup, "X-Flatpak").empty()) return std::nullopt;
    auto tryExec = f.text(entryGroup, "TryExec");
    if (!tryExec.empty() && onPath(tryExec).empty()) return std::nullopt;
    auto run = start(f.text(entryGroup, "Exec"));
    auto name = f.text(entryGroup, "Name", "ru");
    if (run.command.empty() || name.empty()) return std::nullopt;
    // A bundle's own entry: the bundle is listed already.
    if (run.command.find(".app/Contents/MacOS/") != std::string::npos) return std::nullopt;
    DesktopProgram p{.kind = DesktopProgram::Kind::system, .path = path, .name = name, .id = id,
                     .version = f.text(entryGroup, "X-AppImage-Version"), .entry = path, .exe = run.command,
                     .icon = iconFile(f.text(entryGroup, "Icon"), folders),
                     .names = leftoverNames(run.command, f.text(entryGroup, "Name")), .exeOwns = !run.arguments};
    auto place = run.launcher ? std::nullopt : placeOf(run.command);
    if (!place && !run.launcher) place = placeOf(realPath(run.command));
    if (place && startsElsewhere(run.command, *place)) {
        p.kind = DesktopProgram::Kind::shortcut;
        p.exe = "";
        p.exeOwns = false;
        p.names = {};
        return p;
    }
    if (place) {
        p.path = *place;
        p.kind = endsWithAppImage(*place) ? DesktopProgram::Kind::appimage : DesktopProgram::Kind::home;
        return p;
    }
    bool mine = path.starts_with(dataHome() + "/applications/");
    if (run.launcher || (mine && run.arguments)) {
        p.exe = "";
        p.exeOwns = false;
        p.names = run.launcher && !mine ? leftoverNames("", f.text(entryGroup, "Name")) : std::vector<std::string>{};
        if (mine) p.kind = DesktopProgram::Kind::shortcut;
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

// What every Debian system has: essential packages and those of the three base priorities.
bool basePackage(const std::string& fields) {
    static const std::set<std::string> priorities = {"required", "important", "standard"};
    auto f = split(fields, '\t');
    return (f.size() > 3 && f[3] == "yes") || (f.size() > 4 && priorities.contains(f[4]));
}

// The same file under the other name of a merged /usr: dpkg knows a file only by the path its
// package shipped it at, /lib/... or /usr/lib/...
std::string mergedTwin(const std::string& path) {
    if (path.starts_with("/usr/lib/")) return path.substr(4);
    if (path.starts_with("/lib/")) return "/usr" + path;
    return "";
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

std::string bare(const std::string& package) {
    return package.substr(0, package.find(':'));
}

// The package of each system program ("" for others and for none), in one question to
// dpkg-query: through its executable when that is the program itself, else its own entry.
std::vector<std::string> packagesOf(const std::vector<DesktopProgram>& programs) {
    std::vector<std::string> paths;
    for (auto& p : programs) {
        if (p.kind != DesktopProgram::Kind::system) continue;
        if (p.exeOwns && !p.exe.empty()) paths.push_back(realPath(p.exe));
        paths.push_back(p.entry);
    }
    auto owned = Shell::present("/usr/bin/dpkg-query") ? dpkg::owners(paths) : std::map<std::string, std::string>{};
    std::vector<std::string> out;
    for (auto& p : programs) {
        std::string name;
        auto byExe = p.exeOwns && !p.exe.empty() ? owned.find(realPath(p.exe)) : owned.end();
        auto owner = byExe != owned.end() ? byExe : owned.find(p.entry);
        if (p.kind == DesktopProgram::Kind::system && owner != owned.end() && debianName(owner->second)) name = owner->second;
        out.push_back(name);
    }
    return out;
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

Start start(const std::string& exec) {
    auto argv = words(exec);
    size_t at = 0;
    // A wrapper's command may come as one word with its own arguments (gksu "tool --flag").
    for (int rounds = 0; at < argv.size() && rounds < 8; rounds++) {
        auto wrapper = wrappers().find(std::filesystem::path(argv[at]).filename().string());
        if (wrapper == wrappers().end()) break;
        for (at++; at < argv.size() && (argv[at].starts_with("-") || (wrapper->first == "env" && argv[at].find('=') != std::string::npos)); at++)
            if (wrapper->second.contains(argv[at])) at++;
        if (at < argv.size() && argv[at].find(' ') != std::string::npos && onPath(argv[at]).empty()) {
            auto inner = words(argv[at]);
            argv.erase(argv.begin(), argv.begin() + long(at) + 1);
            argv.insert(argv.begin(), inner.begin(), inner.end());
            at = 0;
        }
    }
    Start out;
    if (at >= argv.size()) return out;
    out.command = onPath(argv[at]);
    out.launcher = launcher(argv[at]) || (!out.command.empty() && launcher(realPath(out.command)));
    out.arguments = std::any_of(argv.begin() + long(at) + 1, argv.end(), [](auto& w) { return !fieldCode(w); });
    return out;
}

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
    auto own = realPath(*self);
    std::erase_if(out, [&](auto& p) { return realPath(p.exe) == own; });
    return out;
}

std::vector<Packaged> packaged(const std::vector<DesktopProgram>& programs) {
    auto owned = packagesOf(programs);
    std::vector<std::string> names;
    for (auto& name : owned)
        if (!name.empty()) names.push_back(name);
    auto facts = dpkg::facts(names);

    std::vector<Packaged> out;
    for (size_t i = 0; i < programs.size(); i++) {
        auto& p = programs[i];
        Packaged one{.package = "", .version = p.version, .bytes = std::nullopt, .via = "", .lock = ""};
        if (p.kind == DesktopProgram::Kind::flatpak) one = flatpakFacts(p);
        if (p.kind == DesktopProgram::Kind::system) {
            auto fact = owned[i].empty() ? facts.end() : facts.find(owned[i]);
            if (fact == facts.end()) {
                one.lock = strayLock;
                if (!p.exe.empty()) one.bytes = treeSize(realPath(p.exe));
            } else {
                auto f = split(fact->second, '\t');
                one.package = owned[i];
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

std::optional<std::set<std::string>> baseFiles(const std::vector<std::string>& files) {
    if (!Shell::present("/usr/bin/dpkg-query")) return std::nullopt;
    std::vector<std::string> asked;
    for (auto& file : files) {
        asked.push_back(file);
        if (auto twin = mergedTwin(file); !twin.empty()) asked.push_back(twin);
    }
    auto owner = dpkg::owners(asked);
    std::set<std::string> packages;
    for (auto& [path, package] : owner) packages.insert(package);
    auto facts = dpkg::facts({packages.begin(), packages.end()});
    std::set<std::string> out;
    for (auto& file : files)
        for (auto& name : {file, mergedTwin(file)}) {
            auto o = owner.find(name);
            auto fact = o == owner.end() ? facts.end() : facts.find(o->second);
            if (fact != facts.end() && basePackage(fact->second)) out.insert(file);
        }
    return out;
}

Plan plan(const DesktopProgram& program, const std::vector<DesktopProgram>& listed) {
    auto facts = packaged({program}).front();
    if (!facts.lock.empty()) return {{}, facts.lock};
    if (facts.via == "flatpak") return {{program.id}, flatpakName(program.id) ? "" : "Непонятное имя программы"};
    if (facts.via != "apt") return {{}, "Эта программа убирается в корзину"};
    if (!debianName(facts.package)) return {{}, "Непонятное имя пакета"};

    // What apt would take along, asked without rights.
    auto simulated = Shell::run("/usr/bin/apt-get", {"-s", "remove", "--", facts.package}, 120);
    if (simulated.code != 0) return {{}, "apt не смог рассчитать удаление"};
    auto own = bare(facts.package);
    Plan out{{facts.package}, ""};
    bool found = false;
    for (auto& line : split(simulated.out, '\n')) {
        auto fields = split(line, ' ');
        if (fields.size() < 2 || fields[0] != "Remv") continue;
        if (bare(fields[1]) == own) found = true;
        else out.packages.push_back(fields[1]);
    }
    if (!found) return {{}, "apt не нашёл, что удалять"};
    for (auto& name : out.packages)
        if (!debianName(name) || desktopPackage(name)) return {out.packages, "Вместе с ней ушёл бы рабочий стол"};
    for (auto& [name, line] : dpkg::facts(out.packages))
        if (essential(line)) return {out.packages, "Вместе с ней ушли бы пакеты, нужные системе"};
    // Another program listed on the screen must not go unasked; entries of the same package go
    // with it by their nature, and the warning names the package.
    auto owned = packagesOf(listed);
    for (size_t i = 0; i < listed.size(); i++) {
        auto other = bare(owned[i]);
        if (other.empty() || other == own) continue;
        for (auto& name : out.packages)
            if (bare(name) == other)
                return {out.packages, "Вместе с ней ушла бы программа «" + listed[i].name + "» (пакет " + other + ")"};
    }
    return out;
}

std::string uninstall(const DesktopProgram& program, const std::vector<DesktopProgram>& listed,
                      const std::vector<std::string>& agreed) {
    auto planned = plan(program, listed);
    if (!planned.why.empty()) return planned.why;
    // What the user was shown is what goes: a plan changed since then is shown again first.
    auto shown = agreed, now = planned.packages;
    std::ranges::sort(shown);
    std::ranges::sort(now);
    if (shown != now) return "Список удаляемых пакетов изменился: посмотрите его ещё раз";
    if (program.kind == DesktopProgram::Kind::flatpak) {
        auto ran = Shell::run("/usr/bin/flatpak",
                              {"uninstall", program.user ? "--user" : "--system", "--noninteractive", "-y", "--", program.id},
                              600, true);
        return ran.code == 0 ? "" : "flatpak не удалил программу";
    }
    auto said = Shell::admin("/usr/bin/apt-get remove -y -- '" + planned.packages.front() + "'", 900);
    if (said.ok) return "";
    // The prompt's own answers are Russian; apt's messages are not shown as they are.
    return !said.out.empty() && uint8_t(said.out[0]) >= 0x80 ? said.out : "apt не удалил программу";
}

std::vector<LeftoverPlace> leftoverPlaces() {
    return {{configHome(), "данные и настройки", true}, {dataHome(), "данные и настройки", true},
            {cacheHome(), "кэш", true}, {stateHome(), "логи", true}, {HOME() + "/.var/app", "песочница", false}};
}

bool desktopFolder(const std::string& path) {
    // Built at each call: the XDG folders follow the environment.
    const std::map<std::string, std::set<std::string>> table = {
        {configHome(), {"autostart", "systemd", "dconf", "gtk-2.0", "gtk-3.0", "gtk-4.0", "fontconfig", "pulse",
                        "pipewire", "wireplumber", "environment.d", "menus", "ibus", "fcitx", "fcitx5", "dbus-1",
                        "xdg-desktop-portal", "gnome-session", "goa-1.0", "enchant", "mimeapps.list",
                        "user-dirs.dirs", "user-dirs.locale", "monitors.xml", "kdeglobals", "Trolltech.conf"}},
        {dataHome(), {"applications", "gnome-shell", "keyrings", "flatpak", "Trash", "icons", "fonts", "mime", "themes",
                      "sounds", "backgrounds", "desktop-directories", "gvfs-metadata", "recently-used.xbel", "dbus-1",
                      "systemd", "xorg", "sessions", "tracker", "tracker3", "gnome-settings-daemon", "color", "icc",
                      "kservices5", "kxmlgui5", "plasma", "wallpapers", "xdg-desktop-portal"}},
        {stateHome(), {"bash", "zsh", "less", "systemd", "wireplumber", "pipewire"}},
        {cacheHome(), {"fontconfig", "thumbnails", "dconf", "doc", "flatpak", "ibus", "mesa_shader_cache",
                       "gstreamer-1.0", "tracker", "tracker3", "icon-cache.kcache"}},
        {HOME() + "/.var", {"app"}}};
    auto at = path.rfind('/');
    if (at == std::string::npos) return false;
    auto place = table.find(path.substr(0, at));
    return place != table.end() && place->second.contains(path.substr(at + 1));
}

bool programPlace(const std::string& path) {
    // A shortcut of the user's menu is its entry alone.
    auto menu = dataHome() + "/applications/";
    if (path.starts_with(menu) && path.ends_with(".desktop") && path.find("/../") == std::string::npos) return true;
    auto place = placeOf(path);
    return place && *place == path;
}

// Unit names carry "\xNN" for what systemd escapes in them ("-" inside an id among it).
std::string unescaped(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
        if (name.compare(i, 2, "\\x") == 0 && i + 3 < name.size() && isxdigit(name[i + 2]) && isxdigit(name[i + 3])) {
            out += char(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
            continue;
        }
        out += name[i];
    }
    return out;
}

// "app-gnome-org.example.Notes-4321.scope" and "app-org.example.Notes@1a2b.service" name
// org.example.Notes.
bool inScope(const std::string& cgroups, const std::string& id) {
    if (id.empty()) return false;
    for (auto& line : split(cgroups, '\n')) {
        auto unit = line.substr(line.rfind('/') + 1);
        if (!unit.starts_with("app-")) continue;
        std::string rest;
        if (unit.ends_with(".scope")) rest = unit.substr(4, unit.rfind('-') > 3 ? unit.rfind('-') - 4 : 0);
        else if (unit.ends_with(".service")) rest = unit.substr(4, std::min(unit.find('@'), unit.size() - 8) - 4);
        auto launched = rest.find('-');
        if (unescaped(rest) == id || (launched != std::string::npos && unescaped(rest.substr(launched + 1)) == id))
            return true;
    }
    return false;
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
