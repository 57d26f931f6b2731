#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/apps.h"
#include "core/values.h"

// Newer versions of the installed applications: store applications asked of the store's lookup
// service in one request, the others of their own update feeds in parallel, and the system's
// package sources (PackageKit, Flatpak) where they are. Offers live until the next list; open
// starts what gets the newer version, or installs it through its package source.
namespace Updates {

struct Offer {
    Program app;
    std::string version;  // the newer version offered
    int64_t size;         // download bytes; 0 when the source gives none
    std::string store;    // the store link; "" for a feed application
    std::string package;  // PackageKit's package id or the Flatpak ref; "" for an application
    std::string via;      // "package" or "flatpak" for a package source's offer, else ""
};

// {"rows": [{"id", "l", "n", "a", "b", "c", "w", "how"}] sorted by name (byte order),
//  "asked": the sources asked, "failed": one text for each source that did not answer}.
// "how" is "store" (only where the desktop can open the store's link), "app", "package",
// "flatpak", or "" for a store offer nothing here can open.
Value list();
// Opens the store page of the offer with that row id, or launches the application, which then
// updates itself: {"ok": true, "how": "store"|"app"}, or {"ok": false} for an unknown id. A
// package source's offer is installed through it and answered when done: {"ok", "how", "why"}.
Value open(const std::string& id);

std::vector<int64_t> parts(const std::string& version);     // "1.2 (345)" -> [1, 2, 345]
bool newer(const std::string& a, const std::string& than);  // missing parts count as 0
// One feed item's value: an attribute name="..." or else an element <name>...</name>, trimmed.
std::optional<std::string> attr(const std::string& item, const std::string& name);
// The newest version an appcast offers outside named channels, with its "length" (0 if none).
struct Best { std::string version; int64_t size; };
std::optional<Best> best(const std::string& feed);

// One HTTPS GET with a time limit: the body of a 200 answer, or none (another scheme, another
// status, a timeout, any error, a redirect to another host, a body over `limit` bytes or over
// the length the server announced, refused as it arrives). A download `byAnnounced` may be as
// long as the server announces; `limit` then holds only where it announces nothing. BRINEFOLD_FETCH_VIA (host:port) sends every connection there
// and BRINEFOLD_FETCH_CA names the only certificate authorities trusted: tests and the demo
// use them so that nothing leaves the machine; unset, fetches go where their address says.
constexpr int64_t feedLimit = 1'000'000;       // a feed or a lookup answer
constexpr int64_t archiveLimit = 500'000'000;  // a download whose size nothing announced
std::optional<std::string> fetch(const std::string& address, double seconds, int64_t limit = feedLimit,
                                 bool byAnnounced = false);

}  // namespace Updates
