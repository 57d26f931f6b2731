#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/os.h"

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

// A picture's likeness: 32 x 32 grey samples of the whole picture, upright. From the desktop's
// own thumbnail when it is this file's (its recorded address and modification time match), else
// decoded small (JPEG at an eighth of its size straight from the DCT).
using Likeness = os::Likeness;
using Unread = os::Unread;

// What the header says; nothing known where the picture or the module cannot be read.
Header header(const std::string& path);
// A JPEG of side x side, cut to fill: a picture decoded at about that size, a video's frame from
// the desktop's thumbnail cache or its frame grabber.
std::optional<std::string> thumbnail(const std::string& file, bool video, int side);
// Only a regular file is opened, never through a link, and never one whose declared size would
// take more memory to decode than a photograph does: `why` says which.
std::optional<Likeness> likeness(const std::string& file, Unread& why);

}  // namespace Imaging
