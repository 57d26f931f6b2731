#include "app/navigation.h"

#include <glib.h>

namespace Navigation {

bool allowed(const std::string& uri, bool byProgram, const std::string& page) {
    if (!byProgram || page.empty()) return false;
    // Compared unescaped, so the same file spelt with other escapes is still the same file.
    return file(uri.substr(0, uri.find('#'))) == page;
}

std::optional<std::string> file(const std::string& uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    bool here = !host || std::string(host) == "localhost";
    std::optional<std::string> out;
    if (path && here) out = path;
    g_free(path);
    g_free(host);
    return out;
}

}  // namespace Navigation
