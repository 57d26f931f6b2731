#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/values.h"

// What the computer remembers about its user (browsing histories, cookies, recent documents,
// the download log, the preview cache, the clipboard) and which applications hold the camera,
// the microphone, screen recording and full disk access. Traces that are files go to the Trash
// through the journal and can be put back; the others are cleared by an action, for good.
namespace Privacy {

struct Trace {
    std::string key, name, what;
    int on;                              // chosen at first: 0 for cookies and the clipboard
    std::string warn;                    // "" for none
    std::vector<std::string> files;      // what clearing moves to the Trash
    std::vector<std::string> apps;       // bundle identifiers that must not be running
    std::function<bool()> act;           // clears a trace that is not files; true on success
    // Databases that also keep what the user keeps (Firefox's bookmarks beside its history,
    // Chromium's saved cards and addresses beside its form entries), in the order they are
    // cleared inside (Inside::clear), so undo brings the history back.
    std::vector<std::string> inside = {};
};

// The traces found now, in listing order. Where the Mac's own place of a trace is missing its
// Linux counterpart stands in: Chromium profiles under ~/.config and in Flatpaks, the desktop's
// recently-used list, the freedesktop thumbnail cache. Linux adds Firefox and its forks (each
// profile of each profiles.ini Mozilla::roots finds, one history a browser:
// history cleared inside places.sqlite, cookies, form history, the session),
// Chromium's form entries (cleared inside Web Data), the
// histories of shells and interpreters, and the browsers' open tabs. Passwords, keys and
// bookmarks are never traces.
std::vector<Trace> build();

// "priv": {"traces": [{"key", "n", "d", "on", "warn"}], "perms": grants(), "sandbox": sandboxGrants(),
// "closed": 0 or 1}.
// Replaces the traces that wipe acts on.
Value list();

// "priv.wipe": clears the traces of the last listing with these keys, in order, unless an
// application they need closed runs. {"done": keys cleared, "busy": names of the applications
// that kept one, "ops": journal deeds of the moves}.
Value wipe(const std::vector<std::string>& keys);

// Who holds which permission: [name, camera, microphone, screen, all files, client] rows,
// sorted by name in lower case.
Value grants();

// "priv.revoke": takes one permission (0 to 3) back from one bundle identifier. {"ok"}.
Value revoke(const std::string& client, int64_t right);

// The grants Linux keeps, by application (see os::portalGrants, os::flatpakGrants):
// {"apps": [{"id", "n", "rights": [{"k", "n"}]}] sorted by name in lower case, "portal": whether
// the portal's permission store answered, "flatpak": whether Flatpak applications were read}.
Value sandboxGrants();
// "priv.revoke" with a grant key ("portal:camera", "flatpak:home"): {"ok", "why"}.
Value withdraw(const std::string& app, const std::string& right);

// The number a counting query gives on an SQLite database, read as an unchangeable file;
// none when the database is missing or the query gives no integer.
std::optional<int64_t> count(const std::string& database, const std::string& query);

// The window clears the clipboard on its main thread; without a window there is no clipboard
// and no clipboard trace.
void clipboard(std::function<void()> clear);

}  // namespace Privacy
