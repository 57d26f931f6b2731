#pragma once
#include <glib-object.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The page's pictures, served under the scheme bf: "bf://icon/<finding>" is the file type
// icon of a registered finding, "bf://thumb/<photo>" a thumbnail of a photo the last listing
// returned (made on the work pool). Everything else here runs on the main thread.
namespace Pictures {

struct Picture {
    std::string bytes;
    std::string type;  // "image/png", "image/jpeg"
};

// How an answer reaches the view: nothing means the request fails as a missing file.
using Send = std::function<void(GObject* request, const std::optional<Picture>& picture)>;

void serve(GObject* request, const std::string& uri, const Send& send);

// The icon of the file's type from the icon theme, as a 96 x 96 RGBA PNG; "" when there is none.
std::string icon(const std::string& path);

// The requests still waiting for their answer (`live`). The view holds every running request
// and lets go of one it stops; its weak reference then takes it out of `live`, so an answer
// that comes later reaches nobody.
uint64_t begin(GObject* request);
void answer(uint64_t ticket, const std::optional<Picture>& picture, const Send& send);
size_t live();

}  // namespace Pictures
