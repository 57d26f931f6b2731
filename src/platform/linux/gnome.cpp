#include <cmath>

#include "platform/linux/bus.h"
#include "platform/os.h"

// GNOME Shell answers for its extensions itself, on the session bus under its own name, so a
// shell that is not running is never started: the name simply has no owner.
namespace os {
namespace {

const char* const shellName = "org.gnome.Shell";
const char* const shellPath = "/org/gnome/Shell";
const char* const extensionsInterface = "org.gnome.Shell.Extensions";

constexpr double enabledState = 1, systemType = 1;  // the shell sends its numbers as doubles

double number(GVariant* info, const char* key, double fallback) {
    double value = fallback;
    return g_variant_lookup(info, key, "d", &value) ? value : fallback;
}

// The version people see: "version-name" where the extension gives one, else its number.
std::string version(GVariant* info) {
    if (auto name = bus::text(info, "version-name"); !name.empty()) return name;
    auto n = number(info, "version", 0);
    if (n <= 0 || n > 1e9) return "";
    return n == std::floor(n) ? std::to_string(int64_t(n)) : std::to_string(n);
}

ShellExtension extension(const char* uuid, GVariant* info) {
    gboolean enabled = false;
    bool said = g_variant_lookup(info, "enabled", "b", &enabled);
    gboolean changeable = true;
    g_variant_lookup(info, "canChange", "b", &changeable);
    auto name = bus::text(info, "name");
    return {.uuid = uuid,
            .name = name.empty() ? uuid : name,
            .version = version(info),
            .on = said ? bool(enabled) : number(info, "state", 0) == enabledState,
            .system = number(info, "type", 0) == systemType,
            .changeable = bool(changeable)};
}

}  // namespace

std::optional<std::vector<ShellExtension>> shellExtensions() {
    bus::Connection session(G_BUS_TYPE_SESSION);
    auto reply = session.call(shellName, shellPath, extensionsInterface, "ListExtensions", nullptr, "(a{sa{sv}})");
    if (!reply) return std::nullopt;
    std::vector<ShellExtension> out;
    GVariantIter* all = nullptr;
    g_variant_get(reply.get(), "(a{sa{sv}})", &all);
    const char* uuid = nullptr;
    GVariant* info = nullptr;
    while (g_variant_iter_next(all, "{&s@a{sv}}", &uuid, &info)) {
        out.push_back(extension(uuid, info));
        g_variant_unref(info);
    }
    g_variant_iter_free(all);
    return out;
}

bool switchShellExtension(const std::string& uuid, bool on) {
    bus::Connection session(G_BUS_TYPE_SESSION);
    auto reply = session.call(shellName, shellPath, extensionsInterface, on ? "EnableExtension" : "DisableExtension",
                              g_variant_new("(s)", uuid.c_str()), "(b)");
    gboolean done = false;
    if (reply) g_variant_get(reply.get(), "(b)", &done);
    return done;
}

}  // namespace os
