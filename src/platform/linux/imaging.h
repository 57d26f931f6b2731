#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>

// Reading pictures: the moment and size a picture's own header records (exiv2; libheif for
// HEIF) and thumbnails (gdk-pixbuf). The codecs behind them are many large libraries, so this is
// the module "imaging", loaded when the photo library is first read.
namespace Imaging {

inline const std::set<std::string> heifs = {".heic", ".heif", ".avif"};
inline const std::set<std::string> raws = {".dng", ".cr2", ".cr3", ".crw", ".nef", ".nrw", ".arw", ".sr2",
                                           ".srf", ".orf", ".rw2", ".raf", ".pef", ".srw", ".mrw"};

struct Header {
    std::optional<double> taken;  // the moment the camera recorded, seconds since 1970
    bool fine = false;            // the record holds the fraction of the second
    int64_t width = 0, height = 0;
};

// What the header says; nothing known where the picture or the module cannot be read.
Header header(const std::string& path);
// A JPEG of side x side, cut to fill: a picture decoded at about that size, a video's frame from
// the desktop's thumbnail cache or its frame grabber.
std::optional<std::string> thumbnail(const std::string& file, bool video, int side);

}  // namespace Imaging
