#include "app/pictures.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <map>

#include "core/work.h"
#include "removal/registry.h"
#include "scanners/shots.h"

namespace Pictures {
namespace {

constexpr int side = 96;

std::map<uint64_t, GObject*> waiting;
uint64_t issued = 0;

void gone(gpointer ticket, GObject*) {
    waiting.erase(uint64_t(uintptr_t(ticket)));
}

// The user's theme when there is a screen; without one (a check run with no display) the
// theme GTK falls back to.
GtkIconTheme* theme() {
    if (gdk_screen_get_default()) return gtk_icon_theme_get_default();
    static GtkIconTheme* own = [] {
        auto* t = gtk_icon_theme_new();
        gtk_icon_theme_set_custom_theme(t, "Adwaita");
        return t;
    }();
    return own;
}

GdkPixbuf* load(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON,
                                        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    g_object_unref(file);
    if (!info) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (GIcon* gicon = g_file_info_get_icon(info)) {
        // The content type's icon names end in its generic ones ("text-x-generic"), so a type
        // the theme does not know still gets an icon.
        if (GtkIconInfo* found = gtk_icon_theme_lookup_by_gicon(theme(), gicon, side, GTK_ICON_LOOKUP_FORCE_SIZE)) {
            pixbuf = gtk_icon_info_load_icon(found, nullptr);
            g_object_unref(found);
        }
    }
    g_object_unref(info);
    return pixbuf;
}

// Themes hand out icons of any depth and, now and then, of another size: the page always
// gets 96 x 96 with alpha, the icon centred on a clear square.
GdkPixbuf* square(GdkPixbuf* icon) {
    GdkPixbuf* canvas = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    gdk_pixbuf_fill(canvas, 0);
    int w = std::min(gdk_pixbuf_get_width(icon), side), h = std::min(gdk_pixbuf_get_height(icon), side);
    double scale = std::min(double(w) / gdk_pixbuf_get_width(icon), double(h) / gdk_pixbuf_get_height(icon));
    int x = (side - w) / 2, y = (side - h) / 2;
    gdk_pixbuf_composite(icon, canvas, x, y, w, h, x, y, scale, scale, GDK_INTERP_BILINEAR, 255);
    return canvas;
}

std::optional<Picture> findingIcon(const std::string& id) {
    auto found = Registry::get(id);
    if (!found) return std::nullopt;
    auto png = icon(found->path);
    if (png.empty()) return std::nullopt;
    return Picture{png, "image/png"};
}

// Host and last path component of "bf://host/.../name".
std::pair<std::string, std::string> split(const std::string& uri) {
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return {};
    std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    std::string path = g_uri_get_path(parsed);
    g_uri_unref(parsed);
    auto slash = path.rfind('/');
    return {host, slash == std::string::npos ? path : path.substr(slash + 1)};
}

}  // namespace

std::string icon(const std::string& path) {
    GdkPixbuf* loaded = load(path);
    if (!loaded) return "";
    GdkPixbuf* picture = square(loaded);
    g_object_unref(loaded);
    gchar* buffer = nullptr;
    gsize length = 0;
    bool saved = gdk_pixbuf_save_to_buffer(picture, &buffer, &length, "png", nullptr, nullptr);
    g_object_unref(picture);
    std::string png = saved ? std::string(buffer, length) : "";
    g_free(buffer);
    return png;
}

namespace {

// Decoding a photo takes a while: it happens on the work pool, and the answer comes back to the
// main thread, where a request the view has stopped meanwhile is no longer waiting.
void thumb(uint64_t ticket, const std::string& name, const Send& send) {
    gchar* id = g_uri_unescape_string(name.c_str(), nullptr);
    std::string known = id ? id : "";
    g_free(id);
    Work::submit([ticket, known, send] {
        std::optional<Picture> picture;
        if (auto jpeg = Shots::thumb(known)) picture = Picture{*jpeg, "image/jpeg"};
        auto* reply = new std::function<void()>([ticket, picture, send] { answer(ticket, picture, send); });
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer job) {
                (*static_cast<std::function<void()>*>(job))();
                return G_SOURCE_REMOVE;
            },
            reply, [](gpointer job) { delete static_cast<std::function<void()>*>(job); });
    });
}

}  // namespace

void serve(GObject* request, const std::string& uri, const Send& send) {
    auto ticket = begin(request);
    auto [host, name] = split(uri);
    if (host == "icon") return answer(ticket, findingIcon(name), send);
    if (host == "thumb") return thumb(ticket, name, send);
    answer(ticket, std::nullopt, send);
}

uint64_t begin(GObject* request) {
    auto ticket = ++issued;
    waiting[ticket] = request;
    g_object_weak_ref(request, gone, gpointer(uintptr_t(ticket)));
    return ticket;
}

void answer(uint64_t ticket, const std::optional<Picture>& picture, const Send& send) {
    auto it = waiting.find(ticket);
    if (it == waiting.end()) return;
    GObject* request = it->second;
    waiting.erase(it);
    g_object_weak_unref(request, gone, gpointer(uintptr_t(ticket)));
    send(request, picture);
}

size_t live() {
    return waiting.size();
}

}  // namespace Pictures
