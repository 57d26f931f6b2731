/*
 * Asks the settings portal on the session bus whether the desktop prefers dark or light, once on
 * request or at each change signal. Both routes end in of(), which unwraps the value and maps it
 * to a Scheme. Following reports only later changes, so a caller that needs the current value must
 * also call scheme().
 */
#include "platform/linux/bus.h"
#include "platform/os.h"

namespace os {
namespace {

constexpr const char* portal = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settings = "org.freedesktop.portal.Settings";
constexpr const char* look = "org.freedesktop.appearance";

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
Scheme of(GVariant* value) {
    // Takes over the caller's reference. Each inner variant is a new reference, so the outer can
    // go first: Read's 1 inside two variants takes two turns and gives dark.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    Scheme found = Scheme::none;
    // g_variant_get_uint32 needs exactly this type; anything else stays none.
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        auto n = g_variant_get_uint32(value);
        found = n == 1 ? Scheme::dark : n == 2 ? Scheme::light : Scheme::none;
    }
    if (value) g_variant_unref(value);
    return found;
}

Scheme answer(const bus::Reply& reply) {
    if (!reply) return Scheme::none;
    return of(g_variant_get_child_value(reply.get(), 0));
}

void changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args, gpointer data) {
    const gchar *space = nullptr, *key = nullptr;
    GVariant* value = nullptr;
    // The & strings are borrowed from args and must not be freed, but value is a new reference
    // that either of() or the else branch releases.
    g_variant_get(args, "(&s&sv)", &space, &key, &value);
    if (std::string(space) == look && std::string(key) == "color-scheme")
        (*static_cast<std::function<void(Scheme)>*>(data))(of(value));
    else if (value)
        g_variant_unref(value);
}

}  // namespace

Scheme scheme() {
    bus::Connection session(G_BUS_TYPE_SESSION);
    if (!session) return Scheme::none;
    // ReadOne came with portal version 2 (2023); older portals have only Read, whose answer is
    // the value wrapped once more.
    auto one = session.call(portal, portalPath, settings, "ReadOne", g_variant_new("(ss)", look, "color-scheme"), "(v)",
                            nullptr, 1000);
    if (one) return answer(one);
    // Runs after any failed ReadOne, not only on older portals.
    return answer(session.call(portal, portalPath, settings, "Read", g_variant_new("(ss)", look, "color-scheme"), "(v)",
                               nullptr, 1000));
}

void followScheme(std::function<void(Scheme)> told) {
    // The connection and the callback stay for the process's life: the window follows the
    // desktop until it closes.
    auto* session = new bus::Connection(G_BUS_TYPE_SESSION);
    if (!*session) return void(delete session);
    // GDBus delivers the signal in this thread's default main context, so told needs that loop
    // running.
    g_dbus_connection_signal_subscribe(session->get(), portal, settings, "SettingChanged", portalPath, look,
                                       G_DBUS_SIGNAL_FLAGS_NONE, changed, new std::function<void(Scheme)>(std::move(told)),
                                       nullptr);
}

}  // namespace os
