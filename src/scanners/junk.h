#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/values.h"

// The main cleaning scan: application caches, logs, broken-off downloads, installers of
// programs already installed, opened mail attachments and the Trash. Nothing is removed here;
// every removable entry is registered and its identifier travels in the rows. Each macOS place
// is read with its Linux twins (os::twins): ~/.cache (known caches chosen, unknown ones offered
// unchosen, folders of the user's own data never), each Flatpak application's cache and the
// cache folders of Chromium and Electron programs beside ~/Library/Caches; the session and X
// logs, *.log files under ~/.local/state, programs' logs folders and the user's crash reports
// beside ~/Library/Logs; Linux installers (os::installerKind) beside disk images. What the
// developer and messenger views offer is left to them.
namespace Junk {

// One removable entry before it becomes a row.
struct Candidate {
    std::string label;
    int64_t size;    // allocated bytes
    std::string id;  // finding identifier
    bool chosen = true;             // chosen beforehand; an unknown folder is offered, not chosen
    std::vector<std::string> also = {};  // further findings the row removes (a program's cache folders)
};

// Told once for each area when it is done: a tilde-form label and the area's size in GB.
using Progress = std::function<void(const std::string& label, double gb)>;

// {"cats": [...], "junk": GB without the Trash, "bin": GB of the Trash, "held": {gb, names, more}}
Value scan(const Progress& progress = {});

// Largest first (stable); beyond `keep`, one "ещё N" row carries the rest that is chosen, so
// nothing found is hidden, and what is not chosen beforehand follows with a row each.
// [label, GB, chosen 1/0, ids]; the "ещё N" row has a fifth value, the rows it folds, so the page
// can open it. The scan's rows go on with [.., where, why held, last change in seconds, rows of
// their several items].
Value rows(std::vector<Candidate> candidates, size_t keep = 9);

// A cache folder's name for people: the installed application's name, else "Player" for
// com.example.player; names without dots, with spaces or with a short last piece stay as they are.
std::string pretty(const std::string& name);

// Cache folders of developer tools: never offered here (the developer caches screen has them).
const std::set<std::string>& devCaches();

// Set at start when the self-check runs without full disk access: Downloads then counts as empty.
extern std::atomic<bool> cautious;

}  // namespace Junk
