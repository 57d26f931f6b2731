/*
 * Holds the file paths of the current drag until it is dropped, then builds their rows in a
 * background job and emits them to the page. A mutex guards the kept drag and its paths.
 */
#include "app/drop.h"

#include <mutex>

#include "app/navigation.h"
#include "bridge/bridge.h"
#include "core/work.h"
#include "removal/shredder.h"

namespace Drop {
namespace {

std::mutex lock;
const void* keptDrag = nullptr;
std::vector<std::string> kept;

}  // namespace

std::vector<std::string> paths(const std::vector<std::string>& uris) {
    std::vector<std::string> out;
    for (auto& uri : uris)
        if (auto path = Navigation::file(uri)) out.push_back(*path);
    return out;
}

// The view asks for the drag's data in several forms; one of them carries the files.
void keep(const void* drag, const std::vector<std::string>& uris) {
    std::lock_guard hold(lock);
    if (drag != keptDrag) kept.clear();
    keptDrag = drag;
    // The first form that yields paths wins; one without files leaves room for a later form.
    if (kept.empty()) kept = paths(uris);
}

bool commit(const void* drag) {
    std::vector<std::string> taken;
    {
        std::lock_guard hold(lock);
        // A drop from another drag leaves the kept paths untouched.
        if (drag != keptDrag) return false;
        taken = std::move(kept);
        kept.clear();
        keptDrag = nullptr;
    }
    if (taken.empty()) return false;
    dropped(taken);
    return true;
}

void dropped(const std::vector<std::string>& paths) {
    Work::submit([paths] { Bridge::emit("drop", Shredder::rows(paths)); });
}

}  // namespace Drop
