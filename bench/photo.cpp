// Lists a generated folder library of 3,000 camera pictures (JPEGs of 640 x 480 with a camera's
// EXIF record and its embedded thumbnail, a tenth of them in bursts of three) and a few
// screenshots, warm, and reports the time of one listing. The tree (about 80 MB) is removed at
// the end unless BF_BENCH_KEEP is set.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <exiv2/exiv2.hpp>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/values.h"
#include "scanners/shots.h"
#include "timing.h"

namespace fs = std::filesystem;

namespace {

constexpr int pictures = 3000, screenshots = 60;

std::string jpeg(int width, int height, int quality, uint32_t tint) {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(p);
    int stride = gdk_pixbuf_get_rowstride(p);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            guchar* px = pixels + y * stride + x * 3;
            px[0] = guchar((tint >> 16) + x / 5), px[1] = guchar((tint >> 8) + y / 4), px[2] = guchar(tint + (x ^ y) % 31);
        }
    gchar* buffer = nullptr;
    gsize length = 0;
    auto q = std::to_string(quality);
    gdk_pixbuf_save_to_buffer(p, &buffer, &length, "jpeg", nullptr, "quality", q.c_str(), nullptr);
    g_object_unref(p);
    std::string out(buffer, length);
    g_free(buffer);
    return out;
}

std::string stamp(time_t at) {
    struct tm local;
    localtime_r(&at, &local);
    char text[32];
    strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

// What a phone camera writes: make, model, exposure, the moment with its fraction, the size and
// a 160 x 120 thumbnail.
void record(const std::string& path, time_t at, int hundredths, const std::string& thumbnail) {
    auto image = Exiv2::ImageFactory::open(path);
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Brinefold";
    exif["Exif.Image.Model"] = "Bench Camera 3";
    exif["Exif.Image.Orientation"] = uint16_t(1);
    exif["Exif.Image.Software"] = "17.1";
    exif["Exif.Image.DateTime"] = stamp(at);
    exif["Exif.Photo.DateTimeOriginal"] = stamp(at);
    exif["Exif.Photo.DateTimeDigitized"] = stamp(at);
    exif["Exif.Photo.SubSecTimeOriginal"] = std::to_string(100 + hundredths).substr(1);
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 120);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(18, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(64);
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(26, 1);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(640);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(480);
    exif["Exif.Photo.LensModel"] = "Bench Camera 3 back camera 4.2mm f/1.8";
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.data()), long(thumbnail.size()));
    image->setExifData(exif);
    image->writeMetadata();
}

const std::string& home() {
    static const std::string root = [] {
        std::string r = fs::temp_directory_path().string() + "/bf-bench-photo";
        if (fs::exists(r + "/done")) return r;
        fs::remove_all(r);
        fs::create_directories(r + "/Pictures/Camera");
        fs::create_directories(r + "/Pictures/Screenshots");
        auto thumbnail = jpeg(160, 120, 70, 0x406080);
        time_t at = time(nullptr) - 400 * 86400;
        for (int i = 0; i < pictures; i++) {
            // A tenth in bursts of three frames 0.4 s apart, the rest minutes apart.
            bool burst = i % 30 < 3 && i % 30 > 0;
            at += burst ? 0 : 200 + i % 7 * 60;
            auto path = r + "/Pictures/Camera/IMG_" + std::to_string(1000 + i) + ".JPG";
            std::ofstream(path, std::ios::binary) << jpeg(640, 480, 60, uint32_t(0x102030 + i * 977));
            record(path, at, burst ? i % 30 * 40 : 0, thumbnail);
        }
        for (int i = 0; i < screenshots; i++) {
            char name[96];
            time_t when = time(nullptr) - i * 86400;
            strftime(name, sizeof name, "/Pictures/Screenshots/Screenshot from %Y-%m-%d %H-%M-%S.png", localtime(&when));
            GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 320, 200);
            gdk_pixbuf_fill(p, 0x30508000u + uint32_t(i));
            gdk_pixbuf_save(p, (r + name).c_str(), "png", nullptr, nullptr);
            g_object_unref(p);
        }
        std::ofstream(r + "/done");
        return r;
    }();
    return root;
}

// Processor time of the whole process, every thread: on a busy machine the wall time says more
// about the neighbours than about the listing.
double processor() {
    struct rusage use;
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

void PhotoListing(benchmark::State& state) {
    Value listing;
    double total = 0, used = 0;
    Shots::list();  // the first listing reads the tree into the page cache
    for (auto _ : state) {
        double before = processor();
        total += seconds([&] { listing = Shots::list(); });
        used += processor() - before;
    }
    size_t framed = 0;
    for (auto& g : listing["sets"][0]["groups"]) framed += g["items"].size();
    state.counters["list_s"] = total / double(state.iterations());
    state.counters["cpu_s"] = used / double(state.iterations());
    state.counters["pictures"] = pictures;
    state.counters["groups"] = double(listing["sets"][0]["groups"].size());
    state.counters["framed"] = double(framed);
    state.counters["screenshots"] = double(listing["sets"][1]["flat"].size());
}

}  // namespace

BENCHMARK(PhotoListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The listing looks at the generated home, never at the home of whoever runs the benchmark.
int main(int argc, char** argv) {
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home() + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home() + "/.local/share").c_str(), 1);
    unsetenv("XDG_PICTURES_DIR");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!getenv("BF_BENCH_KEEP")) fs::remove_all(home());
    return 0;
}
