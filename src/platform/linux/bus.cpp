/*
 * Opens a D-Bus connection, makes blocking calls over it and reads single values out of
 * dictionaries. A failed connection stays as a null link: the destructor skips it and call answers
 * with no reply and a reason, so a caller may call without testing the connection first.
 */
#include "platform/linux/bus.h"

namespace bus {

Connection::Connection(GBusType type) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (address)
        link = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    g_free(address);
    if (error) g_error_free(error);
}

Connection::~Connection() {
    if (!link) return;
    g_dbus_connection_close_sync(link, nullptr, nullptr);
    g_object_unref(link);
}

Reply Connection::call(const char* name, const char* path, const char* interface, const char* method,
                       GVariant* args, const char* replyType, std::string* why, int milliseconds) const {
    if (!link) {
        // A floating args has no owner yet; sinking it and dropping that reference frees it, so
        // args is consumed without a connection too.
        if (args) g_variant_unref(g_variant_ref_sink(args));
        if (why) *why = "нет связи с системной шиной D-Bus";
        return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(link, name, path, interface, method, args,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, milliseconds, nullptr, &error);
    if (error) {
        if (why) {
            g_dbus_error_strip_remote_error(error);
            *why = error->message;
        }
        g_error_free(error);
    }
    return Reply(reply);
}

std::string text(GVariant* dictionary, const char* key) {
    const char* value = nullptr;
    // "&s" lends a pointer into the dictionary's data, so the returned string must be a copy. A
    // missing key or a value of another type gives "".
    if (dictionary && g_variant_lookup(dictionary, key, "&s", &value) && value) return value;
    return "";
}

bool flag(GVariant* dictionary, const char* key) {
    gboolean value = false;
    return dictionary && g_variant_lookup(dictionary, key, "b", &value) && value;
}

}  // namespace bus
