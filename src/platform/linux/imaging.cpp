#include "platform/linux/imaging.h"

#include <exiv2/exiv2.hpp>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// ---- likeness ----

// Decoding memory grows with the picture's declared size, so a file that declares more than
// a photograph has is not decoded (a few bytes can declare a picture of gigabytes). A JPEG is
// decoded at an eighth of its size; the other codecs decode it whole.
constexpr int64_t jpegPixels = 400'000'000, otherPixels = 60'000'000;
constexpr size_t jpegMemory = 512u << 20;

// Turned upright as the Exif orientation (1 to 8) says. The whole picture fills the square
// either way, so turning the square is turning the picture.
template <size_t side> std::array<uint8_t, side * side> upright(const std::array<uint8_t, side * side>& g, int orientation) {
    if (orientation < 2 || orientation > 8) return g;
    std::array<uint8_t, side * side> out{};
    int last = int(side) - 1;
    for (int y = 0; y <= last; y++)
        for (int x = 0; x <= last; x++) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = last - x; break;
            case 3: sx = last - x; sy = last - y; break;
            case 4: sy = last - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = last - x; break;
            case 7: sx = last - y; sy = last - x; break;
            case 8: sx = last - y; sy = x; break;
            }
            out[size_t(y) * side + size_t(x)] = g[size_t(sy) * side + size_t(sx)];
        }
    return out;
}

// Samples of one channel, w x h, `step` bytes apart.
struct Plane {
    const uint8_t* first;
    int w, h;
    size_t step, stride;
    uint8_t at(int x, int y) const { return first[size_t(y) * stride + size_t(x) * step]; }
};

// The mean of the samples under each of side x side cells: every sample counts, so a picture's
// fine detail cannot alias into the likeness.
template <size_t side> std::array<uint8_t, side * side> squeezed(const Plane& p) {
    std::array<uint8_t, side * side> out{};
    int n = int(side);
    for (int cy = 0; cy < n; cy++) {
        int y0 = cy * p.h / n, y1 = std::max(y0 + 1, (cy + 1) * p.h / n);
        for (int cx = 0; cx < n; cx++) {
            int x0 = cx * p.w / n, x1 = std::max(x0 + 1, (cx + 1) * p.w / n);
            uint64_t sum = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++) sum += p.at(x, y);
            out[size_t(cy * n + cx)] = uint8_t(sum / uint64_t((y1 - y0) * (x1 - x0)));
        }
    }
    return out;
}

// Luma and both chroma samples of w x h pixels laid out YCbCr: the likeness, upright.
Likeness liken(const uint8_t* ycc, int w, int h, int orientation) {
    size_t stride = size_t(w) * 3;
    Likeness l;
    l.grey = upright<32>(squeezed<32>({ycc, w, h, 3, stride}), orientation);
    auto cb = upright<4>(squeezed<4>({ycc + 1, w, h, 3, stride}), orientation);
    auto cr = upright<4>(squeezed<4>({ycc + 2, w, h, 3, stride}), orientation);
    for (size_t i = 0; i < 16; i++) {
        l.tint[2 * i] = cb[i];
        l.tint[2 * i + 1] = cr[i];
    }
    return l;
}

// The orientation tag of the JPEG's Exif segment ("Exif\0\0" and a TIFF record); 1 when none.
int orientationOf(const jpeg_saved_marker_ptr markers) {
    for (auto m = markers; m; m = m->next) {
        const uint8_t* d = m->data;
        size_t n = m->data_length;
        if (m->marker != JPEG_APP0 + 1 || n < 14 || memcmp(d, "Exif\0\0", 6) != 0) continue;
        d += 6;
        n -= 6;
        bool little = d[0] == 'I';
        auto u16 = [&](size_t at) { return at + 2 > n ? 0u : little ? unsigned(d[at] | d[at + 1] << 8) : unsigned(d[at] << 8 | d[at + 1]); };
        auto u32 = [&](size_t at) { return at + 4 > n ? 0u : little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
        size_t ifd = u32(4);
        unsigned entries = u16(ifd);
        for (unsigned i = 0; i < entries; i++) {
            size_t e = ifd + 2 + 12 * size_t(i);
            if (e + 12 > n) break;
            if (u16(e) == 0x0112) return int(u16(e + 8));
        }
    }
    return 1;
}

struct JpegError {
    jpeg_error_mgr base;
    std::jmp_buf back;
    bool warned = false;
};

// libjpeg: a fatal error jumps back; a warning (corrupt data, a file cut short) marks the
// picture broken, since what it would give is partly grey filling.
std::optional<Likeness> jpegLikeness(FILE* in, Unread& why) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->back, 1); };
    error.base.emit_message = [](j_common_ptr c, int level) {
        if (level < 0) reinterpret_cast<JpegError*>(c->err)->warned = true;
    };
    std::vector<uint8_t> samples;  // before setjmp, so a jump back frees it as usual
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        why = Unread::broken;
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = jpegMemory;
    jpeg_stdio_src(&info, in);
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_read_header(&info, TRUE);
    if (int64_t(info.image_width) * info.image_height > jpegPixels) {
        jpeg_destroy_decompress(&info);
        why = Unread::tooLarge;
        return std::nullopt;
    }
    // YCbCr is what the file holds: no colour conversion at all (a grey JPEG's chroma is flat).
    bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey) info.out_color_space = JCS_YCbCr;
    info.scale_num = 1;
    info.scale_denom = 8;
    while (info.scale_denom > 1 && (info.image_width / info.scale_denom < 32 || info.image_height / info.scale_denom < 32))
        info.scale_denom /= 2;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    int w = int(info.output_width), h = int(info.output_height), channels = info.output_components;
    if (channels != 1 && channels != 3) {
        jpeg_destroy_decompress(&info);
        why = Unread::broken;
        return std::nullopt;
    }
    samples.assign(size_t(w) * size_t(h) * 3, 128);
    std::vector<uint8_t> row(size_t(w) * size_t(channels));
    while (info.output_scanline < info.output_height) {
        size_t y = info.output_scanline;
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&info, &r, 1);
        uint8_t* out = samples.data() + y * size_t(w) * 3;
        if (channels == 3) std::copy(row.begin(), row.end(), out);
        else
            for (size_t x = 0; x < size_t(w); x++) out[3 * x] = row[x];
    }
    int orientation = orientationOf(info.marker_list);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (error.warned || w <= 0 || h <= 0) {
        why = Unread::broken;
        return std::nullopt;
    }
    return liken(samples.data(), w, h, orientation);
}

// JFIF's full-range YCbCr, as a JPEG holds its colours.
void toYcc(double r, double g, double b, uint8_t* out) {
    out[0] = uint8_t(std::clamp(0.299 * r + 0.587 * g + 0.114 * b + 0.5, 0.0, 255.0));
    out[1] = uint8_t(std::clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b + 0.5, 0.0, 255.0));
    out[2] = uint8_t(std::clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b + 0.5, 0.0, 255.0));
}

// PNG: summed into a grid of at most 64 x 64 cells row by row as libpng gives them (an interlaced
// picture's passes into a whole one first), so a large picture never stands whole in memory and
// nothing is scaled. Colour is converted once a cell, as the conversion is linear.
std::optional<Likeness> pngLikeness(FILE* in, Unread& why) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, [](png_structp, png_const_charp) {});
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> pixels;        // before setjmp, so a jump back frees them as usual
    std::vector<uint64_t> sums;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (why == Unread::none) why = Unread::broken;
        return std::nullopt;
    }
    png_init_io(png, in);
    png_read_info(png, info);
    uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (int64_t(w) * h > otherPixels) {
        why = Unread::tooLarge;
        png_error(png, "too large");
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    uint32_t gw = std::min<uint32_t>(64, w), gh = std::min<uint32_t>(64, h);
    sums.assign(size_t(gw) * gh * 4, 0);  // red, green, blue over white, and the count
    auto take = [&](const png_byte* row, uint32_t y) {
        uint64_t* line = sums.data() + size_t(uint64_t(y) * gh / h) * gw * 4;
        for (uint32_t x = 0; x < w; x++) {
            const png_byte* c = row + size_t(x) * 4;
            uint64_t* cell = line + size_t(uint64_t(x) * gw / w) * 4;
            unsigned a = c[3], white = 255 * (255 - a);
            cell[0] += (c[0] * a + white) / 255, cell[1] += (c[1] * a + white) / 255, cell[2] += (c[2] * a + white) / 255;
            cell[3]++;
        }
    };
    if (passes > 1) {
        pixels.resize(size_t(w) * h * 4);
        std::vector<png_bytep> rows(h);
        for (uint32_t y = 0; y < h; y++) rows[y] = pixels.data() + size_t(y) * w * 4;
        png_read_image(png, rows.data());
        for (uint32_t y = 0; y < h; y++) take(rows[y], y);
    } else {
        pixels.resize(size_t(w) * 4);
        for (uint32_t y = 0; y < h; y++) {
            png_read_row(png, pixels.data(), nullptr);
            take(pixels.data(), y);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::vector<uint8_t> ycc(size_t(gw) * gh * 3);
    for (size_t i = 0; i < size_t(gw) * gh; i++) {
        const uint64_t* cell = sums.data() + i * 4;
        double n = double(std::max<uint64_t>(cell[3], 1));
        toYcc(cell[0] / n, cell[1] / n, cell[2] / n, ycc.data() + i * 3);
    }
    return liken(ycc.data(), int(gw), int(gh), 1);
}

// WebP: libwebp scales while it decodes, straight to a 64 x 64 grid at most.
std::optional<Likeness> webpLikeness(const std::string& bytes, Unread& why) {
    WebPDecoderConfig config;
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK) {
        why = Unread::broken;
        return std::nullopt;
    }
    int w = config.input.width, h = config.input.height;
    if (w <= 0 || h <= 0 || int64_t(w) * h > otherPixels) {
        why = w <= 0 || h <= 0 ? Unread::broken : Unread::tooLarge;
        return std::nullopt;
    }
    config.options.use_scaling = 1;
    config.options.scaled_width = std::min(64, w);
    config.options.scaled_height = std::min(64, h);
    config.output.colorspace = MODE_RGBA;
    if (WebPDecode(data, bytes.size(), &config) != VP8_STATUS_OK) {
        why = Unread::broken;
        return std::nullopt;
    }
    int gw = config.output.width, gh = config.output.height, stride = config.output.u.RGBA.stride;
    std::vector<uint8_t> ycc(size_t(gw) * gh * 3);
    for (int y = 0; y < gh; y++)
        for (int x = 0; x < gw; x++) {
            const uint8_t* c = config.output.u.RGBA.rgba + size_t(y) * size_t(stride) + size_t(x) * 4;
            double a = c[3] / 255.0, white = 255 * (1 - a);
            toYcc(c[0] * a + white, c[1] * a + white, c[2] * a + white, ycc.data() + (size_t(y) * gw + x) * 3);
        }
    WebPFreeDecBuffer(&config.output);
    return liken(ycc.data(), gw, gh, 1);
}

// A decoded picture in YCbCr (JFIF's full range, as a JPEG holds it), laid over white where it
// is transparent.
Likeness pixbufLikeness(GdkPixbuf* p) {
    int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p), stride = gdk_pixbuf_get_rowstride(p);
    int channels = gdk_pixbuf_get_n_channels(p);
    bool alpha = gdk_pixbuf_get_has_alpha(p);
    const guchar* px = gdk_pixbuf_read_pixels(p);
    std::vector<uint8_t> ycc(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const guchar* c = px + size_t(y) * size_t(stride) + size_t(x) * size_t(channels);
            double r = c[0], g = c[1], b = c[2];
            if (alpha) {
                double a = c[3] / 255.0;
                r = r * a + 255 * (1 - a), g = g * a + 255 * (1 - a), b = b * a + 255 * (1 - a);
            }
            toYcc(r, g, b, ycc.data() + (size_t(y) * size_t(w) + size_t(x)) * 3);
        }
    return liken(ycc.data(), w, h, 1);
}

// The desktop's thumbnail of this very file: both its address and its modification time as
// recorded in the thumbnail must be the file's (freedesktop.org's thumbnail managing standard).
Pixbuf ownThumbnail(const std::string& path, const struct stat& st) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return Pixbuf();
    gchar* key = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
    Pixbuf found;
    for (auto size : {"normal", "large", "x-large", "xx-large"}) {
        auto file = os::cacheHome() + "/thumbnails/" + size + "/" + key + ".png";
        if (access(file.c_str(), F_OK) != 0) continue;
        Pixbuf p(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
        if (!p.p) continue;
        const char* mtime = gdk_pixbuf_get_option(p.p, "tEXt::Thumb::MTime");
        const char* of = gdk_pixbuf_get_option(p.p, "tEXt::Thumb::URI");
        if (!mtime || !of || std::to_string(st.st_mtime) != mtime || std::string(of) != uri) continue;
        found = std::move(p);
        break;
    }
    g_free(key);
    g_free(uri);
    return found;
}

std::optional<Likeness> likenFile(const std::string& path, Unread& why) {
    why = Unread::none;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        why = Unread::notFile;
        return std::nullopt;
    }
    Likeness out;
    if (Pixbuf thumb = ownThumbnail(path, st); thumb.p) {
        close(fd);
        out = pixbufLikeness(thumb.p);
        out.thumbnailed = true;
        return out;
    }
    auto k = kind(path);
    bool jpeg = k == ".jpg" || k == ".jpeg" || k == ".jpe";
    if (jpeg || k == ".png") {
        FILE* in = fdopen(fd, "rb");
        if (!in) {
            close(fd);
            why = Unread::broken;
            return std::nullopt;
        }
        auto like = jpeg ? jpegLikeness(in, why) : pngLikeness(in, why);
        fclose(in);
        return like;
    }
    if (k == ".webp") {
        close(fd);
        auto bytes = contents(path, size_t(otherPixels) * 4);
        if (!bytes) {
            why = errno == EFBIG ? Unread::tooLarge : Unread::broken;
            return std::nullopt;
        }
        return webpLikeness(*bytes, why);
    }
    close(fd);
    int w = 0, h = 0;
    if (!raws.contains(k) && (!gdk_pixbuf_get_file_info(path.c_str(), &w, &h) || w <= 0 || h <= 0)) {
        why = Unread::broken;
        return std::nullopt;
    }
    if (int64_t(w) * h > otherPixels) {
        why = Unread::tooLarge;
        return std::nullopt;
    }
    Pixbuf picture = still(path, 64);
    if (!picture.p) {
        why = Unread::broken;
        return std::nullopt;
    }
    return pixbufLikeness(picture.p);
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

extern "C" void brinefold_imaging_likeness(const std::string& file, std::optional<Imaging::Likeness>& out,
                                           Imaging::Unread& why) {
    out = Imaging::likenFile(file, why);
}
