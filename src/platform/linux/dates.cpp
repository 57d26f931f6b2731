// When a file came and when it was last opened, as Linux can tell: the desktop's record of
// opened files (recently-used.xbel, which GTK and KDE programs and the file managers keep) and
// the file's change and birth times (statx).
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include "core/paths.h"
#include "platform/dates.h"
#include "platform/os.h"

namespace os {
namespace {

std::optional<double> stamp(GDateTime* at) {
    if (!at) return std::nullopt;
    return double(g_date_time_to_unix(at)) + double(g_date_time_get_microsecond(at)) / 1e6;
}

double seconds(const statx_timestamp& t) {
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

std::map<std::string, Recent> recentFiles() {
    std::map<std::string, Recent> out;
    GBookmarkFile* record = g_bookmark_file_new();
    auto file = dataHome() + "/recently-used.xbel";
    auto text = contents(file, 64 << 20);
    if (!text || !g_bookmark_file_load_from_data(record, text->data(), text->size(), nullptr)) {
        g_bookmark_file_free(record);
        return out;
    }
    gsize count = 0;
    gchar** uris = g_bookmark_file_get_uris(record, &count);
    for (gsize i = 0; i < count; i++) {
        gchar* path = g_filename_from_uri(uris[i], nullptr, nullptr);
        if (!path) continue;
        Recent r;
        r.added = stamp(g_bookmark_file_get_added_date_time(record, uris[i], nullptr));
        r.visited = stamp(g_bookmark_file_get_visited_date_time(record, uris[i], nullptr));
        if (!r.visited) r.visited = stamp(g_bookmark_file_get_modified_date_time(record, uris[i], nullptr));
        out[path] = r;
        g_free(path);
    }
    g_strfreev(uris);
    g_bookmark_file_free(record);
    return out;
}

std::optional<double> arrived(const std::string& path) {
    struct statx st;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME | STATX_BTIME, &st) != 0) return std::nullopt;
    std::optional<double> out;
    if (st.stx_mask & STATX_CTIME) out = seconds(st.stx_ctime);
    if ((st.stx_mask & STATX_BTIME) && (!out || seconds(st.stx_btime) < *out)) out = seconds(st.stx_btime);
    return out;
}

}  // namespace os
