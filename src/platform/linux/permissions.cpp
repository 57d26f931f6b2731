/*
 * Lists and takes back permissions that programs hold in two places: the portals' permission
 * store, reached over the session bus, and Flatpak's keyfiles. Each reader returns grants whose
 * right carries a "portal:" or "flatpak:" prefix, and withdrawing uses that prefix to choose
 * between a bus call and the flatpak tool. The two tables serve both directions, so a row's right
 * must stay unique within its table and match what was listed.
 */
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "core/paths.h"
#include "core/shell.h"
#include "platform/linux/bus.h"
#include "platform/os.h"

namespace os {
namespace {

const char* const store = "org.freedesktop.impl.portal.PermissionStore";
const char* const storePath = "/org/freedesktop/impl/portal/PermissionStore";

// Where the portals keep each decision: the store's table and resource id.
struct Place { const char* right; const char* table; const char* id; };
const Place places[] = {
    {"camera", "devices", "camera"},
    {"microphone", "devices", "microphone"},
    {"speakers", "devices", "speakers"},
    {"location", "location", "location"},
    {"screenshot", "screenshot", "screenshot"},
    {"notification", "notifications", "notification"},
    {"background", "background", "background"},
    {"wallpaper", "wallpaper", "wallpaper"},
};

// Flatpak permissions that reach the person's privacy, the [Context] key and value that grant
// each, and the override that takes it back.
struct Sandbox { const char* right; const char* key; const char* value; const char* undo; };
const Sandbox sandbox[] = {
    {"devices", "devices", "all", "--nodevice=all"},
    {"home", "filesystems", "home", "--nofilesystem=home"},
    {"host", "filesystems", "host", "--nofilesystem=host"},
    {"network", "shared", "network", "--unshare=network"},
    {"pulseaudio", "sockets", "pulseaudio", "--nosocket=pulseaudio"},
};

// A decision grants the right when it is "yes"; location keeps an accuracy, "NONE" for refused.
bool granted(const Place& place, GVariant* decision) {
    // An empty decision grants nothing, and reading child 0 below needs at least one entry.
    if (g_variant_n_children(decision) == 0) return false;
    const char* first = nullptr;
    // The "&s" format lends a pointer into the decision, so the text is copied while the decision
    // is still held.
    g_variant_get_child(decision, 0, "&s", &first);
    std::string value = first ? first : "";
    if (std::string(place.table) == "location") return value != "NONE" && value != "no" && !value.empty();
    return value == "yes";
}

// The store counts as present when it is running or when the bus could start it on demand; the
// second question is asked only if nobody owns the name yet.
bool storeHere(const bus::Connection& session) {
    auto owned = session.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                              g_variant_new("(s)", store), "(b)");
    // GLib writes a whole gboolean, which is an int, so a C++ bool here would be overrun.
    gboolean has = false;
    if (owned) g_variant_get(owned.get(), "(b)", &has);
    if (has) return true;
    auto names = session.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "ListActivatableNames", nullptr, "(as)");
    if (!names) return false;
    GVariantIter* it;
    const char* name;
    g_variant_get(names.get(), "(as)", &it);
    while (!has && g_variant_iter_next(it, "&s", &name)) has = g_str_equal(name, store);
    g_variant_iter_free(it);
    return has;
}

// ---- Flatpak's own permissions ---------------------------------------------------------------

using Context = std::map<std::string, std::set<std::string>>;  // [Context] key -> entries

// One keyfile's [Context] applied to what is granted so far: "!entry" takes an entry away.
// A filesystem's ":ro", ":rw" or ":create" is the same place.
void overlay(const std::string& file, Context& context) {
    GKeyFile* keys = g_key_file_new();
    auto text = contents(file, 1 << 20);
    if (text && g_key_file_load_from_data(keys, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
        // "filesystems" comes up twice, for home and host; the second pass repeats the same
        // inserts and erases and ends with the same set.
        for (auto& s : sandbox) {
            gsize n = 0;
            gchar** list = g_key_file_get_string_list(keys, "Context", s.key, &n, nullptr);
            // A key the file lacks gives a null list, which leaves the grants of earlier files as
            // they were.
            for (gsize i = 0; list && i < n; i++) {
                std::string entry = list[i];
                bool negated = entry.starts_with("!");
                if (negated) entry.erase(0, 1);
                // The "!" is already gone, so "!host:rw" erases "host" and "~:ro" becomes "~",
                // then "home". Without a colon, find gives npos and the whole entry stays.
                entry = entry.substr(0, entry.find(':'));
                if (entry == "~") entry = "home";
                if (negated) context[s.key].erase(entry);
                else context[s.key].insert(entry);
            }
            g_strfreev(list);
        }
    }
    g_key_file_free(keys);
}

// Only an absolute path is accepted; an unset, empty or relative value gives the fallback.
std::string envOr(const char* variable, const std::string& fallback) {
    const char* set = getenv(variable);
    return set && set[0] == '/' ? set : fallback;
}

bool safeId(const std::string& id) {
    return !id.empty() && id.size() < 256 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

}  // namespace

// No value means the store could not be asked, while an empty list means it answered and no
// program holds a right. One failed lookup drops the grants gathered so far, so a partial list is
// never returned.
std::optional<std::vector<Grant>> portalGrants() {
    bus::Connection session(G_BUS_TYPE_SESSION);
    if (!session || !storeHere(session)) return std::nullopt;
    std::vector<Grant> out;
    for (auto& place : places) {
        std::string why;
        auto reply = session.call(store, storePath, store, "Lookup", g_variant_new("(ss)", place.table, place.id),
                                  "(a{sas}v)", &why);
        if (!reply) {
            // A table or resource never written is no failure; anything else is.
            if (why.find("NotFound") != std::string::npos || why.find("No entry") != std::string::npos ||
                why.find("not found") != std::string::npos) continue;
            return std::nullopt;
        }
        GVariantIter* apps;
        const char* app;
        GVariant* decision;
        g_variant_get(reply.get(), "(a{sas}v)", &apps, nullptr);
        // The app id is borrowed from the reply, but "@as" hands over a reference to the decision
        // that must be released on each round.
        while (g_variant_iter_next(apps, "{&s@as}", &app, &decision)) {
            if (granted(place, decision)) out.push_back({app, std::string("portal:") + place.right});
            g_variant_unref(decision);
        }
        g_variant_iter_free(apps);
    }
    return out;
}

std::vector<Grant> flatpakGrants() {
    auto userRoot = envOr("FLATPAK_USER_DIR", dataHome() + "/flatpak");
    auto systemRoot = envOr("FLATPAK_SYSTEM_DIR", "/var/lib/flatpak");
    std::vector<Grant> out;
    for (auto& p : desktopPrograms()) {
        if (p.kind != DesktopProgram::Kind::flatpak) continue;
        Context context;
        overlay(p.path + "/current/active/metadata", context);
        // Later files win, so the order matters: the program's metadata, the system's overrides,
        // then the user's, with "global" before the program's own file. If metadata grants network
        // and the system's global file has "!network", a user override for that program listing
        // "network" grants it again.
        for (auto& root : {systemRoot, userRoot})
            for (auto& name : {std::string("global"), p.id}) overlay(root + "/overrides/" + name, context);
        for (auto& s : sandbox)
            if (context[s.key].count(s.value)) out.push_back({p.id, std::string("flatpak:") + s.right});
    }
    return out;
}

// Success gives an empty string; the other texts are reasons to show.
std::string withdraw(const Grant& grant) {
    if (grant.right.starts_with("flatpak:")) {
        auto right = grant.right.substr(8);
        // The right only selects a row, so the option passed to flatpak comes from the table and
        // never from the grant's text.
        auto s = std::find_if(std::begin(sandbox), std::end(sandbox), [&](auto& x) { return right == x.right; });
        if (s == std::end(sandbox) || !safeId(grant.app)) return "неизвестное разрешение";
        if (!Shell::present("/usr/bin/flatpak")) return "нет программы flatpak";
        // The "--user" override is the last layer flatpakGrants applies, so it outweighs the
        // system's files. The "--" keeps an id starting with "-", which safeId lets through, from
        // being read as an option.
        auto ran = Shell::run("/usr/bin/flatpak", {"override", "--user", s->undo, "--", grant.app}, 30, true);
        if (ran.code == 0) return "";
        auto why = ran.out.substr(0, ran.out.find('\n'));
        return why.empty() ? "flatpak override завершился с кодом " + std::to_string(ran.code) : why;
    }
    if (!grant.right.starts_with("portal:")) return "неизвестное разрешение";
    auto right = grant.right.substr(7);
    auto place = std::find_if(std::begin(places), std::end(places), [&](auto& x) { return right == x.right; });
    // An empty id is allowed here, unlike for Flatpak, because the portals file programs without
    // an application id under the empty name.
    if (place == std::end(places) || (!grant.app.empty() && !safeId(grant.app))) return "неизвестное разрешение";
    bus::Connection session(G_BUS_TYPE_SESSION);
    std::string why;
    auto done = session.call(store, storePath, store, "DeletePermission",
                             g_variant_new("(sss)", place->table, place->id, grant.app.c_str()), "()", &why);
    return done ? "" : why;
}

}  // namespace os
