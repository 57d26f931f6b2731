#include "removal/bin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/folders.h"
#include "core/paths.h"
#include "core/shell.h"
#include "core/wording.h"
#include "platform/os.h"
#include "removal/guard.h"
#include "removal/inside.h"
#include "removal/journal.h"
#include "removal/registry.h"

namespace Bin {
namespace {

// Where the Trash cannot take an application, the file manager may still delete it.
bool finderDeletes(const std::string& path) {
    auto said = Shell::script("tell application \"Finder\" to delete (POSIX file \"" + Shell::quoted(path) + "\" as alias)");
    return said.ok && !exists(path);
}

const char* changed = "путь к объекту изменился, пока его убирали: ничего не тронуто";

// A file with several names frees its space only when its last name goes.
struct Named {
    nlink_t links;
    int moved;
    int64_t size;
};

struct Batch {
    std::vector<Journal::Move> moves;
    int64_t total = 0;
    int failed = 0;
    std::string why;
    std::map<std::pair<dev_t, ino_t>, Named> named;

    void done(const Found& f, const std::string& to) {
        moves.push_back({f.path, to});
        auto st = to.empty() ? std::nullopt : info(to);
        if (!st || S_ISDIR(st->st_mode) || st->st_nlink <= 1) {
            total += f.size;
            return;
        }
        named.try_emplace({st->st_dev, st->st_ino}, Named{st->st_nlink, 0, f.size}).first->second.moved++;
    }
    // The files whose every name went count once; answers how many moved names leave their
    // file in place under another name.
    int settle() {
        int kept = 0;
        for (auto& [inode, n] : named) {
            if (nlink_t(n.moved) >= n.links) total += n.size;
            else kept += n.moved;
        }
        named.clear();
        return kept;
    }
    void fail(const std::string& reason) {
        failed++;
        why = reason;
    }
};

// An item the Trash would not take: an application may still be deleted by the file manager.
void notTaken(const Found& f, const std::string& reason, Batch& batch) {
    if (!exists(f.path)) return;  // taken by another command at the same moment
    if (f.rule == Rule::app && finderDeletes(f.path)) return batch.done(f, "");
    batch.fail(reason);
}

// Moves the item from the folder it really lies in, opened without following a link and judged
// again as it is now: a folder swapped for a link since the item was judged moves nothing from
// where the link leads.
void place(const Found& f, const std::string& to, Batch& batch) {
    auto at = reach(f.path);
    if (!at || Guard::refuse({at->path, f.size, f.rule, f.under})) {
        os::release(to);
        if (!at && !exists(f.path)) return;  // taken by another command at the same moment
        return batch.fail(changed);
    }
    std::string reason;
    if (os::place(at->folder.get(), at->name, to, reason)) return batch.done(f, to);
    notTaken(f, reason, batch);
}

// What became of one item of a deed being undone.
enum class Fate { back, stays, gone };

// Home from the Trash, never over what has taken its place; an item that is no longer in the
// Trash, or whose name there has passed to another item, is gone for good.
Fate putBack(const Journal::Move& m) {
    if (m.to.empty() || !exists(m.to)) return Fate::gone;
    if (exists(m.from)) return Fate::stays;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(m.from).parent_path(), ec);
    bool theirs = false;
    if (!ec && os::restore(m.to, m.from, theirs)) return Fate::back;
    return theirs ? Fate::gone : Fate::stays;
}

}  // namespace

Value move(const std::vector<std::string>& ids) {
    // Every item that may go first gets its place in the Trash, and the deed is written with
    // all of them before anything moves: whenever the process stops, each moved item is in
    // the journal. Afterwards the deed is brought down to what really moved.
    Batch batch;
    std::vector<std::pair<Found, std::string>> planned;
    std::vector<Journal::Move> plan;
    int64_t planBytes = 0;
    for (auto& id : ids) {
        auto f = Registry::get(id);
        // Gone already: another command (or the user) removed it meanwhile.
        if (!f || !exists(f->path)) continue;
        if (auto refused = Guard::refuse(*f)) {
            batch.fail(*refused);
            continue;
        }
        std::string reason;
        auto to = os::reserve(f->path, reason);
        if (!to) {
            notTaken(*f, reason, batch);
            continue;
        }
        planned.push_back({*f, *to});
        plan.push_back({f->path, *to});
        planBytes += f->size;
    }
    Journal::Hold hold;  // until the deed says what really moved
    int64_t op = plan.empty() ? 0 : Journal::add(plan, planBytes, &hold);
    for (auto& [f, to] : planned) {
        if (op == 0) {
            os::release(to);
            batch.fail("не удалось записать журнал отмены");
            continue;
        }
        place(f, to, batch);
    }
    int kept = batch.settle();
    if (op != 0) Journal::update(op, batch.moves, batch.total);
    else if (!batch.moves.empty()) op = Journal::add(batch.moves, batch.total);
    if (batch.moves.empty()) op = 0;
    Value out = {{"op", op}, {"n", batch.moves.size()}, {"gb", GB(batch.total)}, {"failed", batch.failed}, {"why", batch.why}};
    if (kept) out["kept"] = kept;
    return out;
}

Value preview(const std::vector<std::string>& ids) {
    Value out = Value::array();
    for (auto& id : ids) {
        auto f = Registry::get(id);
        if (!f) continue;
        std::filesystem::path path(f->path);
        out.push_back({{"n", path.filename().string()}, {"s", GB(f->size)}, {"p", tilde(path.parent_path().string())}});
    }
    return out;
}

Value undo(int64_t op) {
    // The deed is held while its items come home, and afterwards keeps those still in the Trash
    // that could not come back (their place taken, a folder that could not be made), so a
    // second undo can finish it. Stopped midway, the whole deed is still there.
    Journal::Hold hold;
    auto deed = Journal::carry(op, hold);
    if (!deed) return {{"n", 0}, {"failed", 0}};
    if (deed->cleared.is_object() || std::ranges::any_of(deed->moves, [](auto& m) { return m.over; }))
        return Inside::undo(*deed);
    int n = 0, failed = 0;
    std::vector<Journal::Move> left;
    std::vector<std::string> resting;
    for (auto m = deed->moves.rbegin(); m != deed->moves.rend(); ++m) {
        auto fate = putBack(*m);
        if (fate == Fate::back) {
            n++;
            continue;
        }
        failed++;
        if (fate == Fate::gone) continue;
        left.insert(left.begin(), *m);
        resting.push_back(m->to);
    }
    int64_t bytes = 0;
    for (auto b : sizes(resting)) bytes += b;
    Journal::update(op, left, bytes);
    Value out = {{"n", n}, {"failed", failed}};
    if (!left.empty()) out["left"] = left.size();
    return out;
}

namespace {

// The items of the home Trash and of the user's Trash on the other mounted disks, through the
// folders emptying goes through: an item that is itself where another mount begins stays, so it
// is none. Nothing when a home Trash we may not read is known only through the journal.
struct Items {
    std::vector<os::Trash> trashes;
    std::vector<std::pair<size_t, std::string>> all;  // trash, name
};

std::optional<Items> items() {
    Items out{os::trashes(), {}};
    for (size_t k = 0; k < out.trashes.size(); k++) {
        auto& t = out.trashes[k];
        auto names = t.files ? listing(t.files.get()) : std::nullopt;
        // No Trash folder yet is an empty Trash, and one that is a link is none (emptying leaves
        // it, and says so); a home Trash we may not read is known only through the journal.
        if (!names && k == 0 && (t.files || (t.error != ENOENT && t.error != ELOOP && t.error != EPERM)))
            return std::nullopt;
        if (!names) continue;
        auto own = os::mountId(t.files.get(), "");
        for (auto& n : *names) {
            struct stat st;
            if (n == ".DS_Store") continue;
            bool link = fstatat(t.files.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (link || (own && os::mountId(t.files.get(), n) == own)) out.all.push_back({k, n});
        }
    }
    return out;
}

}  // namespace

// Sizes stop at mounts inside the Trash, and a file of several names counts once.
Size size() {
    auto found = items();
    if (!found) return Size{Journal::resting(), 0, false};
    std::vector<std::pair<int, std::string>> all;
    for (auto& [k, n] : found->all) all.push_back({found->trashes[k].files.get(), n});
    return {totalSize(all), int(all.size()), true};
}

Value contents() {
    auto found = items();
    if (!found) return {{"known", false}, {"items", Value::array()}};
    std::vector<std::map<std::string, std::string>> from;
    for (auto& t : found->trashes) from.push_back(os::trashedFrom(t));
    std::vector<std::pair<int64_t, Value>> listed;
    for (auto& [k, n] : found->all) {
        auto bytes = totalSize({{found->trashes[k].files.get(), n}});
        auto came = from[k].find(n);
        listed.push_back({bytes, {{"n", n}, {"s", GB(bytes)},
                                  {"from", came == from[k].end() ? "" : tilde(std::filesystem::path(came->second).parent_path().string())}}});
    }
    std::ranges::stable_sort(listed, std::greater{}, &std::pair<int64_t, Value>::first);
    Value out = Value::array();
    for (auto& [bytes, item] : listed) out.push_back(std::move(item));
    return {{"known", true}, {"items", out}};
}

Value empty() {
    auto before = size().bytes;
    auto emptied = os::emptyTrash();
    return {{"ok", emptied.ok}, {"gb", GB(before)}, {"freed", GB(emptied.freed)}, {"why", emptied.why}};
}

}  // namespace Bin
