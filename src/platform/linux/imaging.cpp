#include "platform/linux/imaging.h"

#include <exiv2/exiv2.hpp>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libheif/heif.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/paths.h"
#include "core/shell.h"
#include "platform/os.h"

// The module's code: the rest of the program reaches it only through the two entries at the end.
namespace Imaging {
namespace {

namespace fs = std::filesystem;

std::string kind(const std::string& path) {
    auto k = fs::path(path).extension().string();
    for (auto& c : k) c = char(std::tolower(static_cast<unsigned char>(c)));
    return k;
}

void prepare() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();  // not thread-safe on first use, so before any reading
        Exiv2::enableBMFF(true);
        heif_init(nullptr);
    });
}

std::string text(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? "" : it->toString();
}

// DateTimeOriginal "2024:05:01 14:03:07" in the camera's local time, SubSecTimeOriginal "25"
// the fraction apart.
void moment(const Exiv2::ExifData& exif, Header& h) {
    auto when = text(exif, "Exif.Photo.DateTimeOriginal");
    auto fraction = text(exif, "Exif.Photo.SubSecTimeOriginal");
    struct tm t = {};
    if (sscanf(when.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec) != 6 || t.tm_year < 1900 || t.tm_mon < 1)
        return;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    time_t at = mktime(&t);
    if (at == time_t(-1)) return;
    double part = 0, unit = 0.1;
    size_t digits = 0;
    for (char c : fraction) {
        if (c < '0' || c > '9') break;
        part += (c - '0') * unit;
        unit /= 10;
        digits++;
    }
    h.taken = double(at) + part;
    h.fine = digits > 0;
}

// JPEG, PNG, WebP, TIFF and the camera raw formats: exiv2 reads the header up to the picture
// data and no further.
Header exivHeader(const std::string& path) {
    Header h;
    try {
        auto image = Exiv2::ImageFactory::open(path, false);
        if (!image.get()) return h;
        image->readMetadata();
        h.width = image->pixelWidth();
        h.height = image->pixelHeight();
        moment(image->exifData(), h);
    } catch (...) {
        // an unreadable picture tells nothing
    }
    return h;
}

// HEIF: the box tree and the primary picture's Exif item, whose first four bytes say where
// its TIFF record starts.
Header heifHeader(const std::string& path) {
    Header h;
    heif_context* context = heif_context_alloc();
    heif_image_handle* image = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &image).code == heif_error_Ok) {
        h.width = heif_image_handle_get_ispe_width(image);
        h.height = heif_image_handle_get_ispe_height(image);
        heif_item_id id;
        if (heif_image_handle_get_list_of_metadata_block_IDs(image, "Exif", &id, 1) == 1) {
            std::vector<uint8_t> data(heif_image_handle_get_metadata_size(image, id));
            if (data.size() > 4 && heif_image_handle_get_metadata(image, id, data.data()).code == heif_error_Ok) {
                size_t skip = size_t(data[0]) << 24 | size_t(data[1]) << 16 | size_t(data[2]) << 8 | data[3];
                Exiv2::ExifData exif;
                try {
                    if (skip < data.size() - 4) {
                        Exiv2::ExifParser::decode(exif, data.data() + 4 + skip, long(data.size() - 4 - skip));
                        moment(exif, h);
                    }
                } catch (...) {
                    // no moment
                }
            }
        }
        heif_image_handle_release(image);
    }
    heif_context_free(context);
    return h;
}

Header read(const std::string& path) {
    prepare();
    return heifs.contains(kind(path)) ? heifHeader(path) : exivHeader(path);
}

struct Pixbuf {
    GdkPixbuf* p = nullptr;
    explicit Pixbuf(GdkPixbuf* taken = nullptr) : p(taken) {}
    Pixbuf(Pixbuf&& o) noexcept : p(o.p) { o.p = nullptr; }
    Pixbuf& operator=(Pixbuf&& o) noexcept { std::swap(p, o.p); return *this; }
    ~Pixbuf() { if (p) g_object_unref(p); }
};

// Scaled to cover side x side, the middle cut out.
Pixbuf cover(GdkPixbuf* any, int side) {
    int w = gdk_pixbuf_get_width(any), h = gdk_pixbuf_get_height(any);
    double scale = double(side) / std::min(w, h);
    int sw = std::max(side, int(std::ceil(w * scale))), sh = std::max(side, int(std::ceil(h * scale)));
    Pixbuf scaled(gdk_pixbuf_scale_simple(any, sw, sh, GDK_INTERP_BILINEAR));
    if (!scaled.p) return Pixbuf();
    Pixbuf middle(gdk_pixbuf_new_subpixbuf(scaled.p, (sw - side) / 2, (sh - side) / 2, side, side));
    return Pixbuf(middle.p ? gdk_pixbuf_copy(middle.p) : nullptr);
}

// The camera's own preview inside a raw file: the smallest that covers side, else the largest,
// turned upright as the raw file's record says.
Pixbuf preview(const std::string& path, int side) {
    try {
        prepare();
        auto image = Exiv2::ImageFactory::open(path, false);
        image->readMetadata();
        Exiv2::PreviewManager previews(*image);
        auto all = previews.getPreviewProperties();  // smallest first
        if (all.empty()) return Pixbuf();
        auto pick = std::find_if(all.begin(), all.end(), [&](auto& p) { return int(std::min(p.width_, p.height_)) >= side; });
        auto bytes = previews.getPreviewImage(pick == all.end() ? all.back() : *pick);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        bool read = gdk_pixbuf_loader_write(loader, bytes.pData(), gsize(bytes.size()), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* decoded = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        Pixbuf out(decoded ? GDK_PIXBUF(g_object_ref(decoded)) : nullptr);
        g_object_unref(loader);
        if (!out.p) return out;
        auto turn = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        long orientation = turn == image->exifData().end() ? 1 : turn->toLong();
        auto angle = orientation == 3 ? GDK_PIXBUF_ROTATE_UPSIDEDOWN
                   : orientation == 6 ? GDK_PIXBUF_ROTATE_CLOCKWISE
                   : orientation == 8 ? GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE : GDK_PIXBUF_ROTATE_NONE;
        if (angle == GDK_PIXBUF_ROTATE_NONE) return out;
        return Pixbuf(gdk_pixbuf_rotate_simple(out.p, angle));
    } catch (...) {
        return Pixbuf();
    }
}

// Decoded at about the size needed (JPEG decodes at 1/2, 1/4, 1/8 straight away), then turned
// upright as the camera recorded. A raw file shows its camera's preview.
Pixbuf still(const std::string& path, int side) {
    if (raws.contains(kind(path))) return preview(path, side);
    int w = 0, h = 0;
    if (!gdk_pixbuf_get_file_info(path.c_str(), &w, &h) || w <= 0 || h <= 0) return Pixbuf();
    double scale = std::min(1.0, double(side) / std::min(w, h));
    Pixbuf loaded(gdk_pixbuf_new_from_file_at_scale(path.c_str(), std::max(1, int(std::ceil(w * scale))),
                                                    std::max(1, int(std::ceil(h * scale))), TRUE, nullptr));
    if (!loaded.p) return Pixbuf();
    return Pixbuf(gdk_pixbuf_apply_embedded_orientation(loaded.p));
}

// The desktop's thumbnail cache: <size>/<MD5 of the file's URI>.png, valid while its recorded
// modification time is the file's.
Pixbuf cached(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return Pixbuf();
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return Pixbuf();
    gchar* key = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
    Pixbuf found;
    for (auto size : {"large", "x-large", "xx-large", "normal"}) {
        Pixbuf p(gdk_pixbuf_new_from_file((os::cacheHome() + "/thumbnails/" + size + "/" + key + ".png").c_str(), nullptr));
        if (!p.p) continue;
        const char* mtime = gdk_pixbuf_get_option(p.p, "tEXt::Thumb::MTime");
        const char* of = gdk_pixbuf_get_option(p.p, "tEXt::Thumb::URI");
        if ((mtime && std::to_string(st.st_mtime) != mtime) || (of && std::string(of) != uri)) continue;
        found = std::move(p);
        break;
    }
    g_free(key);
    g_free(uri);
    return found;
}

// A frame from the video through the desktop's frame grabber, when the system has one. Its size
// is the frame's longer side: twice ours leaves the shorter side above ours for a wide video.
Pixbuf grabbed(const std::string& path, int side) {
    char folder[] = "/tmp/brinefold-frame-XXXXXX";
    if (!mkdtemp(folder)) return Pixbuf();
    auto out = std::string(folder) + "/frame.png";
    auto ran = Shell::run("/usr/bin/ffmpegthumbnailer",
                          {"-i", path, "-o", out, "-s", std::to_string(2 * side), "-c", "png"}, 20);
    Pixbuf frame(ran.code == 0 ? gdk_pixbuf_new_from_file(out.c_str(), nullptr) : nullptr);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return frame;
}

std::optional<std::string> made(const std::string& file, bool video, int side) {
    Pixbuf picture;
    if (!video) picture = still(file, side);
    else if (picture = cached(file); !picture.p) picture = grabbed(file, side);
    if (!picture.p) return std::nullopt;
    Pixbuf square = cover(picture.p, side);
    if (!square.p) return std::nullopt;
    gchar* buffer = nullptr;
    gsize length = 0;
    if (!gdk_pixbuf_save_to_buffer(square.p, &buffer, &length, "jpeg", nullptr, "quality", "70", nullptr))
        return std::nullopt;
    std::string jpeg(buffer, length);
    g_free(buffer);
    return jpeg;
}

}  // namespace
}  // namespace Imaging

extern "C" void brinefold_imaging_header(const std::string& path, Imaging::Header& out) {
    out = Imaging::read(path);
}

extern "C" void brinefold_imaging_thumbnail(const std::string& file, bool video, int side,
                                            std::optional<std::string>& out) {
    out = Imaging::made(file, video, side);
}
