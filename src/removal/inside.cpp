#include "removal/inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/folders.h"
#include "core/modules.h"
#include "core/paths.h"
#include "platform/os.h"
#include "removal/guard.h"

namespace Inside {
namespace {

// The files SQLite keeps beside a database while it is open or after a crash.
const char* const companions[] = {"-wal", "-shm", "-journal"};

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::optional<struct stat> status(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool regular(const std::string& path) {
    auto st = status(path);
    return st && S_ISREG(st->st_mode);
}

// A companion that still holds something: a log not yet written into its database, a journal
// that may roll it back. An index (-shm) holds nothing SQLite cannot rebuild.
bool holding(const std::string& database) {
    for (auto end : {"-wal", "-journal"})
        if (auto st = status(database + end); st && st->st_size > 0) return true;
    return false;
}

void removeWithCompanions(const std::string& path) {
    unlink(path.c_str());
    for (auto end : companions) unlink((path + end).c_str());
}

bool synced(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

// What the file holds now, to know later whether anyone changed it: its length and a digest of
// its bytes.
std::optional<Value> stamp(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    XXH3_state_t* state = XXH3_createState();
    XXH3_128bits_reset(state);
    std::vector<char> buffer(1 << 20);
    int64_t length = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
        XXH3_128bits_update(state, buffer.data(), size_t(n));
        length += n;
    }
    close(fd);
    auto digest = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    if (n < 0) return std::nullopt;
    char hex[33];
    snprintf(hex, sizeof hex, "%016llx%016llx", (unsigned long long)digest.high64, (unsigned long long)digest.low64);
    return Value{{"size", length}, {"digest", hex}};
}

// The files whose traces are known, by name; the module sqlite knows how to clear a copy of each
// and how to add back into a changed file what the clearing removed.
struct Kind {
    const char* name;
    const char* unreturned;  // the reason an undo gives when it cannot complete the file
};

const Kind kinds[] = {
    {"places.sqlite", "История не вернулась: база {} изменилась с тех пор, и дополнить её безопасно нельзя. "
                      "Прежняя история лежит в корзине."},
    {"favicons.sqlite", "Значки страниц не вернулись: база {} изменилась с тех пор, и дополнить её безопасно "
                        "нельзя. Прежние значки лежат в корзине."},
    {"Web Data", "Данные форм не вернулись: база {} изменилась с тех пор, и дополнить её безопасно нельзя. "
                 "Прежние данные лежат в корзине."},
};

const Kind* kindOf(const std::string& path) {
    for (auto& k : kinds)
        if (nameOf(path) == k.name) return &k;
    return nullptr;
}

// ---- the crash-safe step ----------------------------------------------------------------------

std::string copyOf(const std::string& path) {
    return path + ".brinefold";
}

template <typename Entry> Entry sqlite(const char* name) {
    return reinterpret_cast<Entry>(Modules::find("sqlite", name));
}

// Opens the file for writing, so SQLite itself rolls back a journal a crash left and writes a
// log into it, and makes sure no other program holds it; then copies what it holds into a
// fresh file beside it. Answers the file's journal mode; none for a file that is no regular
// file (a pipe, a link), no database, or held.
std::optional<std::string> copied(const std::string& path, const std::string& copy) {
    using Entry = void (*)(const std::string&, const std::string&, std::string&);
    static auto entry = sqlite<Entry>("brinefold_sqlite_copy");
    if (!entry || !regular(path)) return std::nullopt;
    removeWithCompanions(copy);
    std::string mode;
    entry(path, copy, mode);
    if (mode.empty()) return std::nullopt;
    return mode;
}

// Changes the copy (clears it, or with an original adds back what the original holds), wipes
// the freed pages out of it and gives it the original's journal mode; closing it writes its
// log into it. True when the copy alone, flushed to the disk, is the whole changed database.
bool changed(const std::string& copy, const Kind& kind, const std::string& mode, const std::string& original) {
    using Entry = void (*)(const std::string&, const std::string&, const std::string&, const std::string&, bool&);
    static auto entry = sqlite<Entry>("brinefold_sqlite_change");
    bool ok = false;
    if (entry) entry(copy, kind.name, mode, original, ok);
    if (!ok || holding(copy)) return false;
    for (auto end : companions) unlink((copy + end).c_str());
    return synced(copy);
}

// The places in the Trash of the file (first) and of its companions, each after the protection
// rules; none, and nothing reserved, when one of them cannot go.
std::optional<std::vector<Journal::Move>> reserved(const std::string& path, std::string& why) {
    std::vector<Journal::Move> plan;
    std::vector<std::string> items = {path};
    for (auto end : companions)
        if (status(path + end)) items.push_back(path + end);
    for (auto& item : items) {
        auto refused = Guard::refuse({item, 0, Rule::trace, folderOf(item)});
        auto to = refused ? std::nullopt : os::reserve(item, why);
        if (refused) why = *refused;
        if (!to) {
            for (auto& m : plan) os::release(m.to);
            return std::nullopt;
        }
        plan.push_back({item, *to, true});
    }
    return plan;
}

// The file and its companions go to the Trash, then the copy takes the file's name in one
// rename. The file is linked into the Trash rather than moved, so its name never stands empty
// (a browser started then would begin a new, empty database); its companions hold nothing by
// now, and a copy beside them would not read them. With record, the moves are one deed of
// the journal, written before anything moves and held until it says what really moved.
// Answers the deed (0 without one) or why.
Cleared replace(const std::string& path, const std::string& copy, const Value& record) {
    std::string why;
    auto reservation = reserved(path, why);
    if (!reservation) return {0, why};
    auto& plan = *reservation;
    auto releaseAll = [&] {
        for (auto& m : plan) os::release(m.to);
    };
    int64_t op = 0;
    Journal::Hold hold;
    if (!record.is_null() && (op = Journal::add(plan, 0, &hold, record)) == 0) {
        releaseAll();
        return {0, "не удалось записать журнал отмены"};
    }
    auto forgetDeed = [&] {
        if (op) Journal::update(op, {}, 0);
    };
    if (link(path.c_str(), plan[0].to.c_str()) != 0) {
        releaseAll();
        forgetDeed();
        return {0, "не удалось переложить в Корзину"};
    }
    std::vector<Journal::Move> done = {plan[0]};
    for (size_t i = 1; i < plan.size(); i++)
        if (auto at = reach(plan[i].from); at && os::place(at->folder.get(), at->name, plan[i].to, why))
            done.push_back(plan[i]);
    if (rename(copy.c_str(), path.c_str()) != 0) {
        unlink(done[0].to.c_str());
        for (auto& m : done) {
            os::release(m.to);
            bool theirs = false;
            if (&m != &done[0]) os::restore(m.to, m.from, theirs);
        }
        forgetDeed();
        return {0, "не удалось заменить файл"};
    }
    synced(folderOf(path));
    if (op && done.size() != plan.size()) Journal::update(op, done, 0);
    return {op, ""};
}

// The one way a file kept inside is changed: a settled copy, changed and flushed, takes its place.
// Without an original the copy is cleared; with one, what the original holds is added back.
Cleared rewrite(const std::string& path, const Kind& kind, const std::string& original, Value record,
                const std::string& failed) {
    auto copy = copyOf(path);
    auto mode = copied(path, copy);
    bool ready = mode && changed(copy, kind, *mode, original);
    if (ready && !record.is_null()) {
        auto left = stamp(copy);
        if (left) record["left"] = *left;
        ready = left.has_value();
    }
    if (!ready) {
        removeWithCompanions(copy);
        return {0, failed};
    }
    auto done = replace(path, copy, record);
    if (!done.why.empty()) removeWithCompanions(copy);
    return done;
}

// ---- undo -------------------------------------------------------------------------------------

bool running(const Value& record) {
    if (!record.contains("programs") || !record["programs"].is_array()) return false;
    auto busy = os::programs();
    for (auto& id : os::runningFlatpaks()) busy.push_back(id);
    for (auto& p : record["programs"])
        if (p.is_string() && std::ranges::count(busy, p.get<std::string>())) return true;
    return false;
}

std::string keeperName(const Value& record) {
    if (record.contains("keeper") && record["keeper"].is_string()) return record["keeper"].get<std::string>();
    return "браузер";
}

std::string refusal(const Kind* kind, const Value& record) {
    std::string text = kind ? kind->unreturned
                            : "Данные не вернулись: база {} изменилась с тех пор, и дополнить её безопасно нельзя. "
                              "Прежние данные лежат в корзине.";
    return text.replace(text.find("{}"), 2, keeperName(record));
}

// left: how many items the deed keeps for another undo (all of them, or none: the file comes
// back with its companions or not at all).
Value answer(int n, int failed, const std::string& why, size_t left = 0) {
    Value out = {{"n", n}, {"failed", failed}, {"why", why}};
    if (left) out["left"] = left;
    return out;
}

// Still the cleared copy the clearing left, with no log or journal of a later change beside it.
bool untouched(const std::string& path, const Value& record) {
    if (!record.contains("left") || holding(path)) return false;
    auto now = stamp(path);
    return now && *now == record["left"];
}

// The original and its companions back, each in one rename over what stands in its place. The
// file first: until it is back nothing has changed, and the whole deed stays for another undo
// (but when its name in the Trash is another item's now, ours is gone for good). Once it is
// back the deed goes: a companion that does not follow held nothing the file needs (the log
// was written into the file and emptied before it moved, a journal rolled back, an index
// SQLite rebuilds), and stays in the Trash.
Value putBack(const Journal::Deed& deed) {
    auto size = deed.moves.size();
    auto& file = deed.moves[0];
    bool theirs = false;
    if (!os::restoreOver(file.to, file.from, theirs)) {
        if (!theirs) return answer(0, int(size), "", size);
        Journal::take(deed.id);
        return answer(0, int(size), "");
    }
    int n = 1, failed = 0;
    for (size_t i = 1; i < size; i++) {
        auto& m = deed.moves[i];
        if (!m.to.empty() && status(m.to) && os::restoreOver(m.to, m.from, theirs))
            n++;
        else
            failed++;
    }
    synced(folderOf(file.from));
    Journal::take(deed.id);
    return answer(n, failed, "");
}

// What the clearing removed, added back into the file as it is now.
Value completed(const Journal::Deed& deed, const Kind& kind, const Value& record) {
    auto& original = deed.moves[0];
    auto why = refusal(&kind, record);
    if (!rewrite(original.from, kind, original.to, nullptr, why).why.empty())
        return answer(0, int(deed.moves.size()), why, deed.moves.size());
    Journal::take(deed.id);
    return answer(1, 0, "");
}

}  // namespace

Cleared clear(const std::string& path, const Keeper& keeper) {
    auto kind = kindOf(path);
    if (!kind || !status(path)) return {0, ""};
    Value record = {{"keeper", keeper.name}, {"programs", keeper.programs}};
    return rewrite(path, *kind, "", record, "база занята или повреждена, ничего не изменилось");
}

Value undo(const Journal::Deed& deed) {
    auto record = deed.cleared.is_object() ? deed.cleared : Value::object();
    if (deed.moves.empty()) {
        Journal::take(deed.id);
        return answer(0, 0, "");
    }
    auto& original = deed.moves[0];
    auto size = deed.moves.size();
    if (running(record))
        return answer(0, int(size),
                      "Закройте " + keeperName(record) +
                          " и верните ещё раз: пока браузер открыт, его базу менять нельзя. Прежние данные лежат в корзине.",
                      size);
    if (original.to.empty() || !regular(original.to)) {
        Journal::take(deed.id);
        return answer(0, int(size), "");
    }
    if (!status(original.from) || untouched(original.from, record)) return putBack(deed);
    auto kind = kindOf(original.from);
    if (!kind) return answer(0, int(size), refusal(nullptr, record), size);
    return completed(deed, *kind, record);
}

}  // namespace Inside
