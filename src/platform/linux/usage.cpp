// When the desktop last saw each of its programs started. Not the executable's access time:
// installers, updaters and indexers read the file too, so a program never opened reads as used
// today. What the desktop records instead:
//   GNOME Shell: its application usage, DATA/gnome-shell/application_state (src/shell-app-usage.c,
//     idle_save_application_usage): <application id="ID.desktop" ... last-seen="SECONDS"/> in
//     <context> elements, the time a window of the program was last in use;
//   KDE Plasma: the activity manager's history, DATA/kactivitymanagerd/resources/database
//     (plasma-activities-stats, ResourcesDatabaseSchema.cpp): the menu, the runner and the task
//     bar record a start as the resource "applications:ID.desktop"
//     (KActivities::ResourceInstance::notifyAccessed), with ResourceScoreCache.lastUpdate and
//     ResourceEvent.start in seconds since 1970;
//   the recent-files list, DATA/recently-used.xbel: each file names the programs that opened it
//     and when (<bookmark:application exec="'PROGRAM %u'" modified="...">, GtkRecentManager).
#include <glib.h>

#include <cmath>
#include <cstring>

#include "core/modules.h"
#include "core/paths.h"
#include "platform/os.h"

namespace os {
namespace {

constexpr size_t limit = 16 << 20;  // bytes: far above any of these files

void later(std::map<std::string, double>& seen, const std::string& key, double at) {
    if (key.empty() || !std::isfinite(at) || at <= 0) return;
    auto [it, fresh] = seen.emplace(key, at);
    if (!fresh && at > it->second) it->second = at;
}

std::string entryId(std::string name) {
    if (name.ends_with(".desktop")) name.resize(name.size() - 8);
    return name;
}

void gnomeShell(std::map<std::string, double>& byId) {
    auto text = contents(dataHome() + "/gnome-shell/application_state", limit);
    if (!text) return;
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values,
                              gpointer seen, GError**) {
        if (std::strcmp(element, "application") != 0) return;
        const char *id = nullptr, *last = nullptr;
        for (; *names; names++, values++) {
            if (std::strcmp(*names, "id") == 0) id = *values;
            if (std::strcmp(*names, "last-seen") == 0) last = *values;
        }
        if (id && last) later(*static_cast<std::map<std::string, double>*>(seen), entryId(id), g_ascii_strtod(last, nullptr));
    };
    auto* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), &byId, nullptr);
    g_markup_parse_context_parse(context, text->data(), gssize(text->size()), nullptr);
    g_markup_parse_context_free(context);
}

// Read by the module sqlite, loaded the first time a database is opened.
void plasma(std::map<std::string, double>& byId) {
    auto file = dataHome() + "/kactivitymanagerd/resources/database";
    auto st = info(file);
    if (!st || !S_ISREG(st->st_mode)) return;  // a FIFO or a device in its place would hang the open
    using Rows = std::vector<std::pair<std::string, std::string>>;
    using Entry = void (*)(const std::string&, const std::vector<std::string>&, Rows&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("sqlite", "brinefold_sqlite_pairs"));
    if (!entry) return;
    Rows rows;
    entry("file://" + percentEncoded(file, "/-._~") + "?mode=ro",
          {"select targettedResource, max(lastUpdate) from ResourceScoreCache"
           " where targettedResource like 'applications:%' group by targettedResource"
           " union all select targettedResource, max(start) from ResourceEvent"
           " where targettedResource like 'applications:%' group by targettedResource"},
          rows);
    // A time the database holds as none reads as an empty text, which is no time.
    for (auto& [resource, at] : rows)
        if (resource.starts_with("applications:") && !at.empty())
            later(byId, entryId(resource.substr(std::strlen("applications:"))), g_ascii_strtod(at.c_str(), nullptr));
}

// The program a recorded command line starts: its first word's file name.
std::string programOf(const gchar* exec) {
    gchar** argv = nullptr;
    std::string out;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0]) {
        gchar* name = g_path_get_basename(argv[0]);
        out = name;
        g_free(name);
    }
    g_strfreev(argv);
    return out;
}

void openedFiles(std::map<std::string, double>& byProgram) {
    auto text = contents(dataHome() + "/recently-used.xbel", limit);
    if (!text) return;
    GBookmarkFile* record = g_bookmark_file_new();
    if (g_bookmark_file_load_from_data(record, text->data(), text->size(), nullptr)) {
        gchar** uris = g_bookmark_file_get_uris(record, nullptr);
        for (auto uri = uris; uri && *uri; uri++) {
            gchar** apps = g_bookmark_file_get_applications(record, *uri, nullptr, nullptr);
            for (auto app = apps; apps && *app; app++) {
                gchar* exec = nullptr;
                GDateTime* at = nullptr;
                if (g_bookmark_file_get_application_info(record, *uri, *app, &exec, nullptr, &at, nullptr) && at)
                    later(byProgram, programOf(exec), double(g_date_time_to_unix(at)));
                g_free(exec);
            }
            g_strfreev(apps);
        }
        g_strfreev(uris);
    }
    g_bookmark_file_free(record);
}

}  // namespace

Launches launches() {
    Launches out;
    gnomeShell(out.byId);
    plasma(out.byId);
    openedFiles(out.byProgram);
    return out;
}

std::optional<double> Launches::of(const DesktopProgram& p) const {
    std::optional<double> out;
    auto take = [&](const std::map<std::string, double>& seen, const std::string& key) {
        auto it = seen.find(key);
        if (it != seen.end() && (!out || it->second > *out)) out = it->second;
    };
    take(byId, p.id);
    if (!p.exe.empty()) take(byProgram, p.exe.substr(p.exe.rfind('/') + 1));
    return out;
}

}  // namespace os
