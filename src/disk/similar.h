#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os.h"

// Pictures that show the same image at another size, quality, format or a small crop. Each
// picture gets a perceptual print (64 bits from the low frequencies of a cosine transform of its
// 32 x 32 grey likeness); pictures whose prints lie a few bits apart, found through a metric tree
// instead of every pair, are one image when their grey and their colours agree too (which tells
// the editions of one wallpaper in other colours apart). Likenesses are kept between runs in our
// state folder, keyed by the file's device, inode, size and modification time, so an unchanged
// library is not read again.
namespace Similar {

using Print = uint64_t;

Print print(const std::array<uint8_t, 32 * 32>& grey);
int apart(Print a, Print b);  // bits that differ

// How far two pictures of one image may lie apart: bits of their prints, the mean difference of
// their 16 x 16 grey samples, and the most that the colour (both chroma, 0 to 255 each) of one
// of their 4 x 4 cells differs by. The usual measure
// joins what bench/similar shows to be one image with hardly a wrong pair; the softer one also
// joins heavier edits at the price of a rare wrong pair.
struct Measure {
    int bits, grey, tint;
};
constexpr Measure usual{10, 20, 12}, softer{12, 24, 16};

struct Picture {
    os::Asset asset;
    Print print = 0;
    std::array<uint8_t, 16 * 16> grey{};
    std::array<uint8_t, 4 * 4 * 2> tint{};
};
bool alike(const Picture& a, const Picture& b, const Measure& within);

struct Found {
    std::vector<Picture> pictures;           // those that could be read
    std::vector<std::vector<size_t>> groups; // indices into pictures, the one to keep first
    size_t read = 0;                         // pictures read this time (not known from before)
    size_t broken = 0, large = 0, odd = 0;   // passed by: unreadable, too large to decode, no file
};

using Progress = std::function<void(size_t done, size_t of)>;

// Groups among the stills. An asset with only its file and size known gets its facts from the
// kept prints, or from its header when it is read anyway.
Found look(std::vector<os::Asset> stills, const Measure& within, const Progress& progress = nullptr);

// The groups of pictures that are alike, each picture joined to every one it is alike to, and
// so to theirs; indices into pictures, the one to keep first, groups of two or more only, the
// most space to give back first.
std::vector<std::vector<size_t>> groups(const std::vector<Picture>& pictures, const Measure& within);

// Which of a group stays: the most pixels, then the larger file, then the earliest taken.
bool better(const os::Asset& a, const os::Asset& b);

}  // namespace Similar
