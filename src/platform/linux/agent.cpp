// The background agent's Linux facilities: a systemd user timer for the six-hourly rounds,
// the XDG autostart entry for opening at login, and notifications over D-Bus
// (org.freedesktop.Notifications).
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "core/shell.h"
#include "platform/os.h"

namespace os {
namespace {

const std::string systemctl = "/usr/bin/systemctl";

std::string units() { return configHome() + "/systemd/user"; }

std::optional<std::string> text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The program as the command of ExecStart= (systemd.service, systemd.syntax). A path systemd
// takes as an executable's name is written as it is, quoted, with "%" doubled as specifiers
// are resolved everywhere ("$" is a variable only in the arguments). systemd refuses a name
// holding a quote, a backslash or a control character, and a line that is not UTF-8: such a
// path is handed to sh as an argument, where C escapes hold, "$$" stands for "$" and "%%" for
// "%". (Not env, which would take a path holding "=" for a variable.)
std::string unitCommand(const std::string& exe) {
    bool namable = g_utf8_validate(exe.data(), gssize(exe.size()), nullptr) &&
                   std::none_of(exe.begin(), exe.end(), [](char c) { return c == '\\' || c == '"' || c == '\'' || uint8_t(c) < 0x20 || c == 0x7F; });
    if (namable) {
        std::string out = "\"";
        for (char c : exe) out += c == '%' ? std::string("%%") : std::string(1, c);
        return out + "\"";
    }
    static const char* hex = "0123456789abcdef";
    std::string out = "/bin/sh -c \"exec \\\"$$0\\\" \\\"$$@\\\"\" \"";
    for (char c : exe) {
        auto b = uint8_t(c);
        if (c == '%') out += "%%";
        else if (c == '$') out += "$$";
        else if (c == '\\' || c == '"') out += std::string("\\") + c;
        else if (b < 0x20 || b >= 0x7F) out += std::string("\\x") + hex[b >> 4] + hex[b & 15];
        else out += c;
    }
    return out + "\"";
}

// One word of a desktop entry's Exec= (freedesktop.org's desktop entry format): double-quoted, with ",
// `, $ and \ escaped by a backslash inside the quotes and "%" doubled, then every backslash
// doubled again and line breaks escaped, as the value of a key holds them.
std::string entryWord(const std::string& word) {
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// The program as the command of Exec=. GLib looks for the program before it expands field
// codes, so a path holding "%" (written "%%") names no program it finds and it refuses the
// entry: such a path is handed to sh as an argument. An entry holds UTF-8 only: a path that is
// not cannot be named in one.
std::optional<std::string> entryCommand(const std::string& exe) {
    if (!g_utf8_validate(exe.data(), gssize(exe.size()), nullptr)) return std::nullopt;
    if (exe.find('%') == std::string::npos) return entryWord(exe);
    return "/bin/sh -c " + entryWord("exec \"$0\"") + " " + entryWord(exe);
}

void systemctlUser(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--user"};
    all.insert(all.end(), args.begin(), args.end());
    Shell::run(systemctl, all);
}

std::string autostart(const std::string& id) { return configHome() + "/autostart/" + id + ".desktop"; }

}  // namespace

// Read once: the protection rules ask for the program's own place at every finding.
std::optional<std::string> executable() {
    static const auto exe = []() -> std::optional<std::string> {
        std::error_code ec;
        auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || link.empty()) return std::nullopt;
        return link.string();
    }();
    return exe;
}

void keepRounds(const std::string& exe, const std::string& label, int every) {
    auto service = units() + "/" + label + ".service", timer = units() + "/" + label + ".timer";
    auto run = "[Unit]\nDescription=Brinefold: фоновая проверка\n\n[Service]\nType=oneshot\nExecStart=" +
               unitCommand(exe) + " --agent\n";
    // Like a launch agent that does not run at load: the first round comes one interval later.
    auto when = "[Unit]\nDescription=Brinefold: фоновая проверка каждые " + std::to_string(every / 3600) +
                " ч\n\n[Timer]\nOnActiveSec=" + std::to_string(every) + "\nOnUnitActiveSec=" +
                std::to_string(every) + "\n\n[Install]\nWantedBy=timers.target\n";
    if (text(service) == run && text(timer) == when) return;
    systemctlUser({"disable", "--now", label + ".timer"});
    std::error_code ec;
    std::filesystem::create_directories(units(), ec);
    replaceFile(service, run, 0644);
    replaceFile(timer, when, 0644);
    systemctlUser({"daemon-reload"});
    systemctlUser({"enable", "--now", label + ".timer"});
}

void dropRounds(const std::string& label) {
    auto service = units() + "/" + label + ".service", timer = units() + "/" + label + ".timer";
    if (access(service.c_str(), F_OK) != 0 && access(timer.c_str(), F_OK) != 0) return;
    systemctlUser({"disable", "--now", label + ".timer"});
    unlink(timer.c_str());
    unlink(service.c_str());
    systemctlUser({"daemon-reload"});
}

bool notify(const std::string& title, const std::string& body, double timeout) {
    GError* error = nullptr;
    // A connection of our own, not the shared one: the session bus named now is the one used.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error) : nullptr;
    g_free(address);
    bool taken = false;
    if (bus) {
        GVariantBuilder actions, hints;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        GVariant* answer = g_dbus_connection_call_sync(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susssasa{sv}i)", "Brinefold", 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, int(timeout * 1000), nullptr, &error);
        taken = answer != nullptr;
        if (answer) g_variant_unref(answer);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    if (error) g_error_free(error);
    return taken;
}

bool opensAtLogin(const std::string& id) {
    auto entry = text(autostart(id));
    if (!entry) return false;
    std::istringstream lines(*entry);
    for (std::string line; std::getline(lines, line);)
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    return true;
}

bool setOpensAtLogin(const std::string& id, bool on, const std::string& exe) {
    auto path = autostart(id);
    if (!on) return unlink(path.c_str()) == 0 || errno == ENOENT;
    auto command = entryCommand(exe);
    if (!command) return false;
    std::error_code ec;
    std::filesystem::create_directories(configHome() + "/autostart", ec);
    return replaceFile(path, "[Desktop Entry]\nType=Application\nName=Brinefold\nExec=" + *command +
                                 "\nIcon=" + id + "\nX-GNOME-Autostart-enabled=true\n", 0644);
}

}  // namespace os
