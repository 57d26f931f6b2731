/*
 * Checks how os::scheme and os::followScheme turn the portal's color-scheme number into a
 * preference: 1 is dark, 2 is light, 0 or an unknown number is none. Each test starts a private
 * bus and, where a portal is wanted, serves the mock on it before asking. For live changes,
 * announce makes that mock emit a signal, and the test then turns the default main context so the
 * callback can run.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

#include "fixtures/bus.h"
#include "platform/os.h"

namespace {

constexpr const char* portal = "org.freedesktop.portal.Desktop";

// Has the stand-in portal announce a setting, as the real one does when the desktop changes it.
void announce(const Fixture::PrivateBus& bus, const char* space, const char* key, guint32 value) {
    // A connection of its own, not the process-wide shared one, so closing it below cuts off
    // nobody else. Errors are not collected: a failure shows only as null.
    GDBusConnection* link = g_dbus_connection_new_for_address_sync(
        bus.address.c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_TRUE(link);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string(space));
    g_variant_builder_add(&args, "v", g_variant_new_string(key));
    // Wrapped twice: "av" takes one variant off, and the signal's "ssv" still needs its third
    // argument to be a variant.
    g_variant_builder_add(&args, "v", g_variant_new_variant(g_variant_new_uint32(value)));
    // Waits up to 5 s for the reply, so successive announcements keep their order. The call
    // consumes the builder.
    GVariant* reply = g_dbus_connection_call_sync(
        link, portal, "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.portal.Settings", "SettingChanged", "ssv", &args), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_TRUE(reply);
    if (reply) g_variant_unref(reply);
    g_dbus_connection_close_sync(link, nullptr, nullptr);
    g_object_unref(link);
}

}  // namespace

TEST(Scheme, ReadsThePortalsPreference) {
    struct Case { const char* parameters; os::Scheme scheme; };
    const Case cases[] = {
        {R"({"color-scheme": 1})", os::Scheme::dark},
        {R"({"color-scheme": 2})", os::Scheme::light},
        {R"({"color-scheme": 0})", os::Scheme::none},
        // An older portal answers only Read, with the value wrapped once more.
        {R"({"color-scheme": 1, "version": 1})", os::Scheme::dark},
        {R"({"color-scheme": 2, "version": 1})", os::Scheme::light},
        // Values the portal may add later state no preference we know.
        {R"({"color-scheme": 7})", os::Scheme::none},
    };
    for (auto& c : cases) {
        Fixture::PrivateBus bus;
        ASSERT_FALSE(bus.address.empty());
        ASSERT_TRUE(bus.serve(portal, "portal_settings.py", c.parameters));
        EXPECT_EQ(os::scheme(), c.scheme) << c.parameters;
    }
}

TEST(Scheme, NoPortalStatesNothing) {
    Fixture::PrivateBus bus;
    ASSERT_FALSE(bus.address.empty());
    EXPECT_EQ(os::scheme(), os::Scheme::none);
}

TEST(Scheme, FollowsTheDesktopLive) {
    Fixture::PrivateBus bus;
    ASSERT_TRUE(bus.serve(portal, "portal_settings.py", R"({"color-scheme": 2})"));
    std::vector<os::Scheme> told;
    os::followScheme([&](os::Scheme now) { told.push_back(now); });
    // Another setting of the same namespace, then the preference, twice.
    announce(bus, "org.freedesktop.appearance", "accent-color", 3);
    // The right key in the wrong namespace: matching by key alone would add a second dark.
    announce(bus, "org.gnome.desktop.interface", "color-scheme", 1);
    announce(bus, "org.freedesktop.appearance", "color-scheme", 1);
    announce(bus, "org.freedesktop.appearance", "color-scheme", 0);
    // The loop polls without blocking, so this deadline holds even when no signal arrives.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (told.size() < 2 && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    // The starting light is not reported, only the changes 1 and 0.
    EXPECT_EQ(told, (std::vector<os::Scheme>{os::Scheme::dark, os::Scheme::none}));
}
