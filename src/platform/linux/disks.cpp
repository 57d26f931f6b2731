/*
 * Asks UDisks2 on the system bus for its objects in one call and turns those with SMART data into
 * a name and a failing flag. drives() walks the reply and health() judges one object at a time, so
 * objects that report no health are left out. No reply gives none, unlike an empty list, where the
 * service answered but no object had SMART data.
 */
#include <optional>

#include "platform/linux/bus.h"
#include "platform/os.h"

namespace os {
namespace {

uint64_t number(GVariant* dictionary, const char* key) {
    guint64 value = 0;
    return dictionary && g_variant_lookup(dictionary, key, "t", &value) ? value : 0;
}

// What one drive object tells of its health: ATA drives their SMART verdict, NVMe controllers
// their critical warnings; none for a drive without SMART data (never read, or switched off).
std::optional<Drive> health(GVariant* interfaces) {
    GVariant* drive = g_variant_lookup_value(interfaces, "org.freedesktop.UDisks2.Drive", nullptr);
    GVariant* ata = g_variant_lookup_value(interfaces, "org.freedesktop.UDisks2.Drive.Ata", nullptr);
    GVariant* nvme = g_variant_lookup_value(interfaces, "org.freedesktop.UDisks2.NVMe.Controller", nullptr);
    std::optional<Drive> out;
    auto name = bus::text(drive, "Model");
    if (name.empty()) name = bus::text(drive, "Vendor");
    // number() gives 0 for a missing time as well as a zero one, so a drive whose SMART data was
    // never read yields no verdict instead of a healthy one.
    if (ata && bus::flag(ata, "SmartSupported") && bus::flag(ata, "SmartEnabled") && number(ata, "SmartUpdated"))
        out = Drive{name, bus::flag(ata, "SmartFailing")};
    if (nvme && number(nvme, "SmartUpdated")) {
        GVariant* warnings = g_variant_lookup_value(nvme, "SmartCriticalWarning", G_VARIANT_TYPE("as"));
        // Any warning at all means failing; a missing or empty list counts as healthy.
        out = Drive{name, warnings && g_variant_n_children(warnings) > 0};
        if (warnings) g_variant_unref(warnings);
    }
    // Each lookup above returned a reference of its own, null where the interface is absent.
    for (auto* v : {drive, ata, nvme})
        if (v) g_variant_unref(v);
    return out;
}

}  // namespace

std::optional<std::vector<Drive>> drives() {
    bus::Connection system(G_BUS_TYPE_SYSTEM);
    auto reply = system.call("org.freedesktop.UDisks2", "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                             "GetManagedObjects", nullptr, "(a{oa{sa{sv}}})", nullptr, 3000);
    if (!reply) return std::nullopt;
    std::vector<Drive> out;
    GVariantIter* objects = nullptr;
    const char* path = nullptr;
    GVariant* interfaces = nullptr;
    g_variant_get(reply.get(), "(a{oa{sa{sv}}})", &objects);
    while (g_variant_iter_next(objects, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        if (auto found = health(interfaces)) out.push_back(*found);
        g_variant_unref(interfaces);
    }
    g_variant_iter_free(objects);
    return out;
}

}  // namespace os
