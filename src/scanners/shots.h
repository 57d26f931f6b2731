#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/values.h"
#include "platform/os.h"

// The photo library: bursts of near-identical frames (one of each is kept), old screenshots, the
// heaviest videos and pictures that show one image in several copies (the best one is kept). Items are the library's own assets, known by its identifiers; the page
// may act only on those the last listing returned (`kept`), which is shared by the listing, the
// thumbnails and deletion from any thread.
namespace Shots {

// Whether the library may be read; asks the user when nobody has decided yet, unless the
// program only looks (capture mode), which never asks.
bool allowed(bool looking);

// {"closed": 0, "sets": [bursts, screenshots, videos, similar]}, or {"closed": 1, "sets": []}
// when the library may not be read. Every listed asset becomes known to thumb and remove; those
// of the previous listing stop being known the moment it starts. `soft` joins looser likenesses.
Value list(bool looking = false, bool soft = false);

// The pictures anywhere under folder that show one image at another size, quality, format or
// with a small crop: {"dir", "groups": [{"t", "items"}], "pictures", "read", "passed"}. The best
// of each group comes first and unmarked, each item tells its resolution, format, date and folder.
// The pictures become known to thumb and remove beside the last listing's; one of each group
// always stays, whatever is sent.
Value similar(const std::string& folder, bool soft, const std::function<void(size_t, size_t)>& progress = nullptr);

Value item(const os::Asset& asset, bool best, bool on);  // one item; the asset becomes known
int64_t weight(const os::Asset& asset);                  // bytes of all its stored parts

std::optional<std::string> thumb(const std::string& id);  // a 220 x 220 JPEG of a known asset

// Moves the files of the known assets among ids to the Trash as one deed of the journal, after
// the protection rules; unknown ids are passed over, and one frame of every burst stays. Answers
// as Bin::move does ({"op", "n", "gb", "failed", "why"}, "kept"), and "held": how many frames
// stayed so that their burst keeps one.
Value remove(const std::vector<std::string>& ids);

}  // namespace Shots
