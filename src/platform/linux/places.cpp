#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "core/paths.h"
#include "core/shell.h"
#include "platform/linux/deb.h"
#include "platform/os.h"

// Where Linux programs keep what the macOS places hold. The table is written in the home's
// default layout; each "~/.cache", "~/.config", "~/.local/share" and "~/.local/state" is read
// where the user's XDG base folders put it.
namespace os {
namespace {

struct Row {
    const char* place;  // the macOS place, relative to the home
    const char* twin;   // the Linux place
    Read read;
};

// Cleaning: caches, logs and crash reports, developer tools' and messengers' caches where Linux
// keeps them elsewhere (npm, Gradle and Cargo use the same folders on both). Names in ~/.cache
// that are twins of a developer tool's cache are for the developer view, never the application
// caches. A "*" in a Linux place stands for the names in that folder that start with the text
// before it (see twins).
const Row cleaning[] = {
    {"Library/Caches", "~/.cache", Read::entries},
    {"Library/Caches", "~/.var/app", Read::flatpaks},
    {"Library/Caches", "~/.config", Read::chromium},
    {"Library/Caches", "~/.var/app/*/config", Read::chromium},
    {"Library/Logs", "~/.xsession-errors", Read::file},
    {"Library/Logs", "~/.xsession-errors.old", Read::file},
    {"Library/Logs", "~/.local/share/xorg", Read::logs},
    {"Library/Logs", "~/.local/state", Read::logsBelow},
    {"Library/Logs", "~/.config", Read::programLogs},
    {"Library/Logs", "~/.var/app/*/config", Read::programLogs},
    {"Library/Logs", "~/.var/app/*/.local/state", Read::logsBelow},
    {"Library/Logs", "/var/crash", Read::crashes},
    {"Library/Caches/org.swift.swiftpm", "~/.cache/org.swift.swiftpm", Read::like},
    {"Library/Caches/Yarn", "~/.cache/yarn", Read::like},
    {"Library/Caches/Yarn", "~/.yarn/berry/cache", Read::like},
    {"Library/pnpm/store", "~/.local/share/pnpm/store", Read::like},
    {"Library/Caches/pnpm", "~/.cache/pnpm", Read::like},
    {"Library/Caches/Homebrew", "~/.cache/Homebrew", Read::like},
    {"Library/Caches/pip", "~/.cache/pip", Read::like},
    {"Library/Caches/go-build", "~/.cache/go-build", Read::like},
    {"Library/Caches/ms-playwright", "~/.cache/ms-playwright", Read::like},
    {"Library/Caches/puppeteer", "~/.cache/puppeteer", Read::like},
    {"Library/Caches/Cypress", "~/.cache/Cypress", Read::like},
    {"Library/Application Support/Code/Cache", "~/.config/Code/Cache", Read::like},
    {"Library/Application Support/Code/CachedData", "~/.config/Code/CachedData", Read::like},
    {"Library/Application Support/Code/CachedExtensionVSIXs", "~/.config/Code/CachedExtensionVSIXs", Read::like},
    {"Library/Application Support/Code/Code Cache", "~/.config/Code/Code Cache", Read::like},
    {"Library/Application Support/Code/GPUCache", "~/.config/Code/GPUCache", Read::like},
    {"Library/Application Support/Code/DawnCache", "~/.config/Code/DawnCache", Read::like},
    {"Library/Application Support/Code/Service Worker/CacheStorage", "~/.config/Code/Service Worker/CacheStorage", Read::like},
    {"Library/Application Support/Code/Service Worker/ScriptCache", "~/.config/Code/Service Worker/ScriptCache", Read::like},
    {"Library/Application Support/Code/logs", "~/.config/Code/logs", Read::like},
    {"Library/Caches/JetBrains", "~/.cache/JetBrains", Read::like},
    {"Library/Caches/node-gyp", "~/.cache/node-gyp", Read::like},
    {"Library/Caches/electron", "~/.cache/electron", Read::like},
    {"Library/Caches/typescript", "~/.cache/typescript", Read::like},
    {"Library/Caches/bazel", "~/.cache/bazel", Read::like},
    {"Library/Caches/ccache", "~/.cache/ccache", Read::like},
};

// Messengers: Telegram Desktop keeps each account's data in tdata/user_data, user_data#2, ...;
// only the cache folders in it are read, never its keys. Electron messengers keep their caches
// beside their profile in ~/.config, and so do their Flatpak editions in ~/.var/app/ID/config.
const Row chats[] = {
    {"Library/Application Support/Telegram Desktop/tdata/user_data/cache",
     "~/.local/share/TelegramDesktop/tdata/user_data*/cache", Read::like},
    {"Library/Application Support/Telegram Desktop/tdata/user_data/cache",
     "~/.var/app/org.telegram.desktop/data/TelegramDesktop/tdata/user_data*/cache", Read::like},
    {"Library/Application Support/Telegram Desktop/tdata/user_data/cache",
     "~/snap/telegram-desktop/current/.local/share/TelegramDesktop/tdata/user_data*/cache", Read::like},
    {"Library/Application Support/Telegram Desktop/tdata/user_data/media_cache",
     "~/.local/share/TelegramDesktop/tdata/user_data*/media_cache", Read::like},
    {"Library/Application Support/Telegram Desktop/tdata/user_data/media_cache",
     "~/.var/app/org.telegram.desktop/data/TelegramDesktop/tdata/user_data*/media_cache", Read::like},
    {"Library/Application Support/Telegram Desktop/tdata/user_data/media_cache",
     "~/snap/telegram-desktop/current/.local/share/TelegramDesktop/tdata/user_data*/media_cache", Read::like},
    {"Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches", "~/.cache/whatsapp-for-linux", Read::like},
    {"Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches",
     "~/.var/app/com.github.eneshecan.WhatsAppForLinux/cache", Read::like},
    {"Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches", "~/.var/app/com.rtosta.zapzap/cache", Read::like},
    {"Library/Caches/com.viber.osx", "~/.cache/Viber Media S.à r.l.", Read::like},
    {"Library/Caches/com.viber.osx", "~/.var/app/com.viber.Viber/cache", Read::like},
    {"Library/Caches/us.zoom.xos", "~/.cache/zoom", Read::like},
    {"Library/Caches/us.zoom.xos", "~/snap/zoom-client/common/.cache", Read::like},
    {"Library/Caches/us.zoom.xos", "~/.var/app/us.zoom.Zoom/cache", Read::like},
    {"Library/Logs/zoom.us", "~/.zoom/logs", Read::like},
    {"Library/Logs/zoom.us", "~/.var/app/us.zoom.Zoom/.zoom/logs", Read::like},
};

// Electron messengers: the macOS folder of each, its folder in ~/.config and its Flatpak's.
struct Electron {
    const char* mac;  // under ~/Library/Application Support
    const char* config;
    const char* flatpak;
};
const Electron electrons[] = {
    {"discord", "discord", "com.discordapp.Discord"},
    {"Slack", "Slack", "com.slack.Slack"},
    {"Signal", "Signal", "org.signal.Signal"},
    {"Microsoft/Teams", "teams-for-linux", "com.github.IsmaelMartinez.teams_for_linux"},
    {"Element", "Element", "im.riot.Riot"},
    {"Microsoft/Skype for Desktop", "skypeforlinux", "com.skype.Client"},
};
const char* const electronCaches[] = {"Cache", "Code Cache", "GPUCache", "DawnCache", "Service Worker/CacheStorage",
                                      "Service Worker/ScriptCache"};

// A snap's homes are read as the user's home is: the cache entries, the Chromium and Electron
// profiles in its .config and directly in the home (the chromium snap keeps its profile in
// ~/snap/chromium/common/chromium), the programs' logs.
struct SnapRow {
    const char* place;
    const char* folder;  // in each of the snap's homes
    Read read;
};
const SnapRow snapRows[] = {
    {"Library/Caches", "/.cache", Read::entries},
    {"Library/Caches", "/.config", Read::chromium},
    {"Library/Caches", "", Read::chromium},
    {"Library/Logs", "/.config", Read::programLogs},
    {"Library/Logs", "/.local/state", Read::logsBelow},
};

// Never offered from ~/.cache: the thumbnail cache (the privacy view clears it), the desktop's
// settings store, the document portal's mount point and the program's own caches.
std::vector<std::string> spareCaches() {
    return {"thumbnails", "dconf", "doc", BUNDLE(), "brinefold"};
}

// Entries of ~/.cache that Linux programs are known to keep as caches: a name for people and the
// executables' file names and Flatpak ids that hold the cache while they run.
struct Known {
    const char* entry;
    const char* name;
    std::vector<std::string> holders;
};
const Known knownCaches[] = {
    {"mozilla", "Firefox", {"firefox", "firefox-esr", "firefox-bin", "org.mozilla.firefox"}},
    {"thunderbird", "Thunderbird", {"thunderbird", "thunderbird-bin", "org.mozilla.thunderbird"}},
    {"google-chrome", "Google Chrome", {"chrome", "google-chrome", "com.google.chrome"}},
    {"google-chrome-beta", "Google Chrome Beta", {"chrome", "google-chrome-beta"}},
    {"chromium", "Chromium", {"chromium", "org.chromium.chromium"}},
    {"BraveSoftware", "Brave", {"brave", "com.brave.browser"}},
    {"microsoft-edge", "Microsoft Edge", {"msedge", "com.microsoft.edge"}},
    {"vivaldi", "Vivaldi", {"vivaldi-bin", "com.vivaldi.vivaldi"}},
    {"opera", "Opera", {"opera", "com.opera.opera"}},
    {"yandex-browser", "Яндекс Браузер", {"yandex_browser"}},
    {"epiphany", "Веб (GNOME)", {"epiphany", "org.gnome.epiphany"}},
    {"fontconfig", "Шрифты (fontconfig)", {}},
    {"mesa_shader_cache", "Шейдеры Mesa", {}},
    {"mesa_shader_cache_db", "Шейдеры Mesa", {}},
    {"nvidia", "Шейдеры NVIDIA", {}},
    {"gstreamer-1.0", "GStreamer", {}},
    {"tracker3", "Поиск по файлам (Tracker)", {"tracker-miner-fs-3", "tracker-extract-3"}},
    {"gnome-software", "Центр приложений", {"gnome-software"}},
    {"libgweather", "Погода GNOME", {}},
    {"vlc", "VLC", {"vlc", "org.videolan.vlc"}},
    {"gimp", "GIMP", {"gimp", "gimp-2.10", "org.gimp.gimp"}},
    {"babl", "GIMP", {"gimp", "gimp-2.10", "org.gimp.gimp"}},
    {"gegl-0.4", "GIMP", {"gimp", "gimp-2.10", "org.gimp.gimp"}},
    {"shotwell", "Shotwell", {"shotwell", "org.gnome.shotwell"}},
    {"evince", "Просмотр документов", {"evince", "org.gnome.evince"}},
    {"totem", "Видео (GNOME)", {"totem", "org.gnome.totem"}},
    {"flatpak", "Flatpak", {"flatpak"}},
    {"icon-cache.kcache", "Значки KDE", {}},
    {"wine", "Wine", {}},
    {"winetricks", "Winetricks", {"winetricks"}},
    {"composer", "Composer", {"composer"}},
    {"deno", "Deno", {"deno"}},
    {"calibre", "Calibre", {"calibre", "com.calibre_ebook.calibre"}},
};

// Programs whose logs folder in their settings folder keeps the user's own conversations, never
// records of the program's work: HexChat logs every channel and private talk to
// ~/.config/hexchat/logs, its Flatpak to ~/.var/app/io.github.Hexchat/config/hexchat/logs
// (HexChat's documentation, settings.rst and faq.rst). The other chat programs keep theirs
// outside every place read for logs: irssi in ~/irclogs (its autolog_path), WeeChat in
// ~/.local/share/weechat/logs or ~/.weechat/logs as *.weechatlog, Pidgin in ~/.purple/logs
// (Pidgin's wiki, ConfigurationFiles).
const char* const keptLogs[] = {"hexchat"};

// Entries of ~/.cache that hold what their users keep, never offered: shell history, files
// queued for upload, files received over Bluetooth, virtual environments, offline mail, typing
// dictionaries, the chosen wallpaper.
const char* const keptCaches[] = {"zsh", "rclone", "obexd", "pypoetry", "pipenv", "virtualenvs", "evolution",
                                  "ibus", "wallpaper", "gnome-control-center"};

// The entries of a folder that a "*" pattern names: those starting with the text before the
// star, each followed by the text after it; hidden ones only when the text asks for a dot.
std::vector<std::string> spread(const std::string& pattern) {
    auto star = pattern.find('*');
    if (star == std::string::npos) return {pattern};
    auto head = pattern.substr(0, star);
    auto folder = head.substr(0, head.rfind('/')), stem = head.substr(folder.size() + 1);
    std::vector<std::string> out;
    for (auto& name : names(folder))
        if (name.starts_with(stem) && (!name.starts_with(".") || stem.starts_with(".")))
            out.push_back(folder + "/" + name + pattern.substr(star + 1));
    return out;
}

bool realFolder(const std::string& path) {
    auto st = info(path);
    return st && S_ISDIR(st->st_mode);
}

// snapd names a revision by its number from the store, or "x" and a number when installed
// from a file.
bool revision(const std::string& name) {
    auto digits = name.starts_with("x") ? name.substr(1) : name;
    return !digits.empty() && std::ranges::all_of(digits, [](unsigned char c) { return isdigit(c); });
}

std::string snapMounts(const std::string& given) {
    if (!given.empty()) return given;
    return isFolder("/snap") ? "/snap" : "/var/lib/snapd/snap";
}

// Each snap's homes, stale revisions apart.
std::pair<std::vector<SnapHome>, std::vector<SnapHome>> snapFolders(const std::string& mounts) {
    std::pair<std::vector<SnapHome>, std::vector<SnapHome>> out;
    auto root = HOME() + "/snap";
    for (auto& snap : names(root)) {
        if (snap.starts_with(".") || !realFolder(root + "/" + snap)) continue;
        auto installed = snapMounts(mounts) + "/" + snap;
        bool listed = isFolder(installed);
        for (auto& name : names(root + "/" + snap)) {
            auto path = root + "/" + snap + "/" + name;
            if ((name != "common" && !revision(name)) || !realFolder(path)) continue;
            bool stale = name != "common" && listed && !exists(installed + "/" + name);
            (stale ? out.second : out.first).push_back({snap, path});
        }
    }
    return out;
}

// The base folders as the user's environment sets them.
std::string resolved(const std::string& twin) {
    const std::pair<const char*, std::string (*)()> bases[] = {
        {"~/.cache", cacheHome}, {"~/.config", configHome}, {"~/.local/share", dataHome}, {"~/.local/state", stateHome}};
    for (auto& [prefix, base] : bases) {
        std::string p = prefix;
        if (twin == p || twin.starts_with(p + "/")) return base() + twin.substr(p.size());
    }
    return untilde(twin);
}

std::string extension(const std::string& name) {
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return char(tolower(c)); });
    return ext;
}

std::string trimmed(std::string text) {
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// A package or application name handed to a tool: nothing a tool could take for an option.
bool plainName(const std::string& name) {
    if (name.empty() || !isalnum(static_cast<unsigned char>(name[0]))) return false;
    return std::ranges::all_of(name, [](unsigned char c) { return isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+'; });
}

// What a tool says on its first line, when it ends well and says a plain name.
std::optional<std::string> named(const std::string& tool, const std::vector<std::string>& args) {
    auto ran = Shell::run(tool, args, 10);
    auto name = trimmed(ran.out.substr(0, ran.out.find('\n')));
    if (ran.code != 0 || !plainName(name)) return std::nullopt;
    return name;
}

bool succeeds(const std::string& tool, const std::vector<std::string>& args) {
    return Shell::run(tool, args, 10).code == 0;
}

// Read in process where libarchive can: dpkg-deb would mark the file as opened.
bool debInstalled(const std::string& file) {
    auto package = deb::field(file, "Package");
    if (package && !plainName(*package)) return false;
    if (!package) package = named("/usr/bin/dpkg-deb", {"--field", file, "Package"});
    if (!package) return false;
    auto state = Shell::run("/usr/bin/dpkg-query", {"--show", "--showformat=${db:Status-Status}", *package}, 10);
    return state.code == 0 && trimmed(state.out) == "installed";
}

bool rpmInstalled(const std::string& file) {
    auto package = named("/usr/bin/rpm", {"--query", "--package", "--queryformat", "%{NAME}", file});
    return package && succeeds("/usr/bin/rpm", {"--query", *package});
}

// A reference file names its application in its [Flatpak Ref] group.
bool flatpakInstalled(const std::string& file) {
    auto text = contents(file, 64 * 1024);
    if (!text) return false;
    bool group = false;
    for (size_t at = 0; at < text->size();) {
        auto end = std::min(text->find('\n', at), text->size());
        auto line = trimmed(text->substr(at, end - at));
        at = end + 1;
        if (line.starts_with("[")) group = line == "[Flatpak Ref]";
        else if (group && line.starts_with("Name="))
            return plainName(line.substr(5)) && succeeds("/usr/bin/flatpak", {"info", line.substr(5)});
    }
    return false;
}

// A snap downloaded by hand is named NAME_REVISION.snap.
bool snapInstalled(const std::string& file) {
    auto name = file.substr(file.rfind('/') + 1);
    name = name.substr(0, std::min(name.find('_'), name.rfind('.')));
    return plainName(name) && succeeds("/usr/bin/snap", {"list", name});
}

// An AppImage's program: its name lowercased, up to where a version begins ("Notes-1.4.2-x86_64").
std::string program(const std::string& file) {
    std::string name;
    for (char c : file.substr(0, file.rfind('.'))) name += char(tolower(static_cast<unsigned char>(c)));
    for (size_t i = 1; i + 1 < name.size(); i++)
        if ((name[i] == '-' || name[i] == '_' || name[i] == ' ') && isdigit(static_cast<unsigned char>(name[i + 1])))
            return name.substr(0, i);
    return name;
}

bool appImageKept(const std::string& file) {
    auto mine = program(file.substr(file.rfind('/') + 1));
    for (auto folder : {"/Applications", "/AppImages"})
        for (auto& name : names(HOME() + folder))
            if (extension(name) == "appimage" && program(name) == mine) return true;
    return false;
}

const std::pair<const char*, bool (*)(const std::string&)> installers[] = {
    {"deb", debInstalled}, {"rpm", rpmInstalled}, {"appimage", appImageKept},
    {"flatpakref", flatpakInstalled}, {"snap", snapInstalled}};

}  // namespace

std::vector<Twin> twins(const std::string& place) {
    std::vector<Twin> out;
    auto add = [&](const std::string& twin, Read read) {
        auto spare = read == Read::entries       ? spareCaches()
                     : read == Read::programLogs ? std::vector<std::string>(std::begin(keptLogs), std::end(keptLogs))
                                                 : std::vector<std::string>{};
        for (auto& path : spread(resolved(twin))) out.push_back({path, read, spare});
    };
    for (auto& row : cleaning)
        if (place == row.place) add(row.twin, row.read);
    for (auto& row : chats)
        if (place == row.place) add(row.twin, row.read);
    for (auto& row : snapRows)
        if (place == row.place)
            for (auto& home : snapHomes()) add(home.path + row.folder, row.read);
    for (auto& e : electrons)
        for (auto cache : electronCaches) {
            if (place != std::string("Library/Application Support/") + e.mac + "/" + cache) continue;
            add(std::string("~/.config/") + e.config + "/" + cache, Read::like);
            add(std::string("~/.var/app/") + e.flatpak + "/config/" + e.config + "/" + cache, Read::like);
        }
    return out;
}

std::vector<SnapHome> snapHomes(const std::string& mounts) {
    return snapFolders(mounts).first;
}

std::vector<SnapHome> staleSnaps(const std::string& mounts) {
    return snapFolders(mounts).second;
}

std::vector<std::string> inSnaps(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& home : snapHomes())
        for (auto& path : {home.path + "/.config/" + folder, home.path + "/" + folder})
            if (realFolder(path)) out.push_back(path);
    return out;
}

std::vector<std::string> otherTrashes() {
    std::vector<std::string> out;
    auto home = trashFolder();
    home = home.substr(0, home.rfind('/'));
    FILE* mounts = setmntent("/proc/self/mounts", "r");
    if (!mounts) return out;
    auto uid = std::to_string(getuid());
    auto mine = [](const std::string& path) {
        auto st = info(path);
        return st && S_ISDIR(st->st_mode) && st->st_uid == getuid();
    };
    while (auto* m = getmntent(mounts)) {
        std::string top = m->mnt_dir;
        if (top == "/") top = "";
        auto shared = info(top + "/.Trash");
        std::string root;
        if (shared && S_ISDIR(shared->st_mode) && (shared->st_mode & S_ISVTX) && mine(top + "/.Trash/" + uid))
            root = top + "/.Trash/" + uid;
        else if (mine(top + "/.Trash-" + uid))
            root = top + "/.Trash-" + uid;
        if (!root.empty() && root != home && std::ranges::count(out, root) == 0) out.push_back(root);
    }
    endmntent(mounts);
    return out;
}

CacheKind cacheKind(const std::string& entry) {
    if (std::ranges::count(keptCaches, entry)) return {CacheKind::Is::keeps, "", {}};
    for (auto& k : knownCaches)
        if (entry == k.entry) return {CacheKind::Is::cache, k.name, k.holders};
    return {};
}

std::vector<std::string> runningFlatpaks() {
    if (!Shell::present("/usr/bin/flatpak")) return {};
    auto ran = Shell::run("/usr/bin/flatpak", {"ps", "--columns=application"}, 10);
    std::vector<std::string> out;
    if (ran.code != 0) return out;
    for (size_t at = 0; at < ran.out.size();) {
        auto end = std::min(ran.out.find('\n', at), ran.out.size());
        auto id = trimmed(ran.out.substr(at, end - at));
        at = end + 1;
        if (plainName(id) && std::ranges::count(out, id) == 0) out.push_back(id);
    }
    return out;
}

std::vector<std::string> pinnedTwins() {
    std::vector<std::string> out = {cacheHome(), configHome(), dataHome(), stateHome(), HOME() + "/.local", HOME() + "/.local/bin"};
    for (auto& [key, folder] : userFolders()) out.push_back(folder);
    return out;
}

std::vector<std::string> sealedTwins() {
    return {configHome() + "/dconf", dataHome() + "/keyrings"};
}

bool looseTwin(const std::string& path) {
    auto st = info(path);
    if (!st || !S_ISREG(st->st_mode)) return false;
    auto folder = path.substr(0, path.rfind('/'));
    for (auto& row : cleaning) {
        if (row.read == Read::crashes && folder == resolved(row.twin)) return st->st_uid == getuid();
        if (row.read == Read::file && path == resolved(row.twin)) return true;
    }
    return false;
}

bool installerKind(const std::string& extension) {
    return std::ranges::any_of(installers, [&](auto& kind) { return extension == kind.first; });
}

bool installedFrom(const std::string& installer) {
    auto ext = extension(installer.substr(installer.rfind('/') + 1));
    for (auto& [kind, installed] : installers)
        if (ext == kind) return installed(installer);
    return false;
}

}  // namespace os
