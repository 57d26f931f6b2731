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

// Cleaning: caches, logs and crash reports, and developer tools' caches where Linux keeps them
// elsewhere (npm, Gradle and Cargo use the same folders on both). Names in ~/.cache that are
// twins of a developer tool's cache are for the developer view, never the application caches.
const Row cleaning[] = {
    {"Library/Caches", "~/.cache", Read::entries},
    {"Library/Logs", "~/.xsession-errors", Read::file},
    {"Library/Logs", "~/.xsession-errors.old", Read::file},
    {"Library/Logs", "~/.local/share/xorg", Read::logs},
    {"Library/Logs", "~/.local/state", Read::logsBelow},
    {"Library/Logs", "/var/crash", Read::crashes},
    {"Library/Caches/org.swift.swiftpm", "~/.cache/org.swift.swiftpm", Read::like},
    {"Library/Caches/Yarn", "~/.cache/yarn", Read::like},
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
    {"Library/Caches/JetBrains", "~/.cache/JetBrains", Read::like},
    {"Library/Caches/node-gyp", "~/.cache/node-gyp", Read::like},
    {"Library/Caches/electron", "~/.cache/electron", Read::like},
    {"Library/Caches/typescript", "~/.cache/typescript", Read::like},
    {"Library/Caches/bazel", "~/.cache/bazel", Read::like},
};

// Never offered from ~/.cache: the thumbnail cache (the privacy view clears it), the desktop's
// settings store, the document portal's mount point and the program's own caches.
std::vector<std::string> spareCaches() {
    return {"thumbnails", "dconf", "doc", BUNDLE(), "brinefold"};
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
    for (auto& row : cleaning) {
        if (place != row.place) continue;
        out.push_back({resolved(row.twin), row.read, place == "Library/Caches" ? spareCaches() : std::vector<std::string>{}});
    }
    return out;
}

std::vector<std::string> pinnedTwins() {
    return {cacheHome(), configHome(), dataHome(), stateHome(), HOME() + "/.local", HOME() + "/.local/bin"};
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
