/*
 * Asks the file manager over the session bus to select an item, and falls back to opening a folder
 * with xdg-open. The request passes from show to connected to shown as GLib callbacks, carried by
 * one heap-allocated Asked that the last callback to run deletes.
 */
#include "app/reveal.h"

#include <gio/gio.h>

#include "core/paths.h"
#include "core/shell.h"
#include "core/work.h"

namespace Reveal {
namespace {

// "/a/b" gives "/a" and "/a" gives "/"; a name without a slash gives "", which open reports as a
// failure.
std::string parent(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

using Failed = std::function<void()>;

struct Asked {
    std::string path;
    Failed failed;
};

void tell(const Failed& failed) {
    if (failed) failed();
}

// The exit code has to be waited for, so this runs on the work pool and failed may be called from
// there.
void open(const std::string& folder, Failed failed) {
    if (folder.empty()) return tell(failed);
    Work::submit([folder, failed = std::move(failed)] {
        if (Shell::run("/usr/bin/xdg-open", {folder}).code != 0) tell(failed);
    });
}

void shown(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) g_variant_unref(reply);
    // A desktop without this service and a call that outlasts its 5000 ms both end here as an
    // error.
    if (error) {
        open(parent(asked->path), std::move(asked->failed));
        g_error_free(error);
    }
    delete asked;
}

void connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* asked = static_cast<Asked*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    gchar* uri = g_filename_to_uri(asked->path.c_str(), nullptr, nullptr);
    // No call is sent in this case, so shown will not run and asked has to be deleted here.
    if (!bus || !uri) {
        open(parent(asked->path), std::move(asked->failed));
        delete asked;
    } else {
        const gchar* items[] = {uri, nullptr};
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems",
                               g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               5000, nullptr, shown, asked);
    }
    g_free(uri);
    if (bus) g_object_unref(bus);
}

}  // namespace

// A folder, never a file: what is opened there is shown, and a file would be opened in its program.
std::string nearest(const std::string& path) {
    // With only /a left, "/a/b/c.txt" climbs through /a/b to /a. The size test ends the climb at
    // "/" or at an empty path.
    auto p = untilde(path);
    while (p.size() > 1 && !isFolder(p)) p = parent(p);
    return p;
}

void show(const std::string& path, std::function<void()> failed) {
    auto p = untilde(path);
    if (!exists(p)) return open(nearest(p), std::move(failed));
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, connected, new Asked{p, std::move(failed)});
}

}  // namespace Reveal
