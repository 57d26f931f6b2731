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

// The program as the command of ExecStart=. Its path is quoted, so spaces stay inside it, and
// "%" starts a specifier everywhere, so it is doubled. systemd takes the executable's path as
// written ("$" is only a variable in the arguments, and "$$" would stay two) but refuses one
// holding a backslash, a quote or a control character: such a path is given to env instead,
// as an argument, where C-style escapes hold and "$" is doubled.
std::string unitCommand(const std::string& exe) {
    bool plain = std::none_of(exe.begin(), exe.end(), [](char c) { return c == '\\' || c == '"' || uint8_t(c) < 0x20 || c == 0x7F; });
    std::string out = plain ? "\"" : "/usr/bin/env \"";
    for (char c : exe) {
        if (c == '%') out += "%%";
        else if (plain) out += c;
        else if (c == '\\' || c == '"') out += std::string("\\") + c;
        else if (c == '$') out += "$$";
        else if (uint8_t(c) < 0x20 || c == 0x7F) out += "\\x" + std::string(1, "0123456789abcdef"[uint8_t(c) >> 4]) + "0123456789abcdef"[c & 15];
        else out += c;
    }
    return out + "\"";
}

// Exec= of a desktop entry: a double-quoted argument escapes ", `, $ and \ with a backslash,
// then the value escapes every backslash once more; "%" starts a field code and is doubled.
std::string entryQuoted(const std::string& word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        if (c == '\\') out += "\\\\\\";
        if (c == '%') out += '%';
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out + "\"";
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
    std::error_code ec;
    std::filesystem::create_directories(configHome() + "/autostart", ec);
    return replaceFile(path, "[Desktop Entry]\nType=Application\nName=Brinefold\nExec=" + entryQuoted(exe) +
                                 "\nIcon=" + id + "\nX-GNOME-Autostart-enabled=true\n", 0644);
}

}  // namespace os
