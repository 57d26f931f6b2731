#include "removal/inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "core/folders.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "platform/os.h"
#include "removal/guard.h"

namespace Inside {
namespace {

using Sqlite::Database;
using Sqlite::Statement;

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

bool hasTable(sqlite3* db, const std::string& schema, const std::string& table) {
    Statement s(db, "select count(*) from " + schema + ".sqlite_master where type = 'table' and name = ?");
    return s.s && sqlite3_bind_text(s.s, 1, table.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_step(s.s) == SQLITE_ROW && sqlite3_column_int(s.s, 0) > 0;
}

// The columns a table has in both the file (main) and the original (old), but those left out.
std::string shared(sqlite3* db, const std::string& table, std::vector<std::string> leftOut, const std::string& prefix = "") {
    auto names = [&](const std::string& schema) {
        std::vector<std::string> out;
        Statement s(db, "select name from pragma_table_info(?, ?)");
        if (!s.s) return out;
        sqlite3_bind_text(s.s, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s.s, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s.s) == SQLITE_ROW) out.push_back(s.text(0));
        return out;
    };
    auto old = names("old");
    std::string out;
    for (auto& c : names("main"))
        if (std::ranges::count(old, c) && !std::ranges::count(leftOut, c)) out += (out.empty() ? "" : ", ") + prefix + c;
    return out;
}

bool steps(Database& d, const std::vector<std::string>& all) {
    if (!d.run("begin immediate")) return false;
    for (auto& step : all)
        if (!d.run(step)) {
            d.run("rollback");
            return false;
        }
    return d.run("commit");
}

// ---- what each file keeps as traces ---------------------------------------------------------

// Firefox's history, as its own clearing removes it (History.sys.mjs, clear()): every visit,
// what was typed to reach a page, the pages no bookmark or keyword names, their annotations,
// origins and page metadata; bookmarked pages stay, their visits forgotten.
bool forgetPlaces(Database& d, const std::string&) {
    std::vector<std::string> all = {
        "delete from moz_historyvisits",
        "delete from moz_inputhistory",
        "delete from moz_places where id not in (select fk from moz_bookmarks where fk is not null) and id not in "
        "(select place_id from moz_keywords where place_id is not null)",
        "update moz_places set visit_count = 0, last_visit_date = null, typed = 0",
        "delete from moz_annos where place_id not in (select id from moz_places)",
        "delete from moz_origins where id not in (select origin_id from moz_places where origin_id is not null)",
    };
    for (auto table : {"moz_places_metadata", "moz_places_metadata_search_queries"})
        if (hasTable(d.db, "main", table)) all.push_back(std::string("delete from ") + table);
    return steps(d, all);
}

// favicons.sqlite lists every page Firefox showed an icon for: pages the cleared places.sqlite
// beside it no longer has go, then the icons no page uses, as Firefox's clearing does
// (moz_orphan_icons: a site's own /favicon.ico stays while its origin does).
bool forgetIcons(Database& d, const std::string& path) {
    auto places = folderOf(path) + "/places.sqlite";
    if (!regular(places) || !d.run("attach '" + Sqlite::uri(places, "immutable=1") + "' as places")) return false;
    return steps(d, {
        "delete from moz_pages_w_icons where page_url_hash not in (select url_hash from places.moz_places)",
        "delete from moz_icons_to_pages where page_id not in (select id from moz_pages_w_icons)",
        "delete from moz_icons where id not in (select icon_id from moz_icons_to_pages) and (root = 0 or icon_url "
        "not in (select prefix || host || '/favicon.ico' from places.moz_origins))",
    }) && d.run("detach places");
}

bool forgetForms(Database& d, const std::string&) {
    return steps(d, {"delete from autofill"});
}

// Puts back into the file (main) what the original (old) held and the file lacks, matched by
// what identifies a row rather than by its number, which the browser has since given again.
// Running it twice adds nothing the second time.
bool mergePlaces(Database& d) {
    auto db = d.db;
    Statement last(db, "select coalesce(max(id), 0) from main.moz_historyvisits");
    if (!last.s || sqlite3_step(last.s) != SQLITE_ROW) return false;
    auto offset = std::to_string(sqlite3_column_int64(last.s, 0));
    auto mapped = [](const std::string& column) {
        return "(select new from temp.place_map where old = o." + column + ")";
    };
    auto has = [&](const std::string& table, const std::string& column) {
        return (", " + shared(db, table, {}) + ",").find(", " + column + ",") != std::string::npos;
    };
    auto visits = shared(db, "moz_historyvisits", {"id", "from_visit", "place_id", "triggeringPlaceId"});
    std::string triggering = has("moz_historyvisits", "triggeringPlaceId") ? ", triggeringPlaceId" : "";
    std::vector<std::string> all = {
        "insert into main.moz_origins(" + shared(db, "moz_origins", {"id"}) + ") select " +
            shared(db, "moz_origins", {"id"}, "o.") + " from old.moz_origins o where not exists "
            "(select 1 from main.moz_origins c where c.prefix = o.prefix and c.host = o.host)",
        "create temp table origin_map as select o.id as old, c.id as new from old.moz_origins o join main.moz_origins c "
        "on c.prefix = o.prefix and c.host = o.host",
        "insert into main.moz_places(" + shared(db, "moz_places", {"id", "origin_id"}) + ", origin_id) select " +
            shared(db, "moz_places", {"id", "origin_id"}, "o.") +
            ", (select new from temp.origin_map where old = o.origin_id) from old.moz_places o where not exists "
            "(select 1 from main.moz_places c where c.url_hash = o.url_hash and c.url = o.url)",
        "create temp table place_map(old integer primary key, new integer)",
        "insert into temp.place_map select o.id, c.id from old.moz_places o join main.moz_places c "
        "on c.url_hash = o.url_hash and c.url = o.url",
        // Numbered above every visit there is, so a visit's link to the one it came from holds.
        "insert into main.moz_historyvisits(id, from_visit, place_id" + triggering + ", " + visits +
            ") select o.id + " + offset + ", case when o.from_visit > 0 then o.from_visit + " + offset +
            " else 0 end, m.new" + (triggering.empty() ? "" : ", " + mapped("triggeringPlaceId")) + ", " +
            shared(db, "moz_historyvisits", {"id", "from_visit", "place_id", "triggeringPlaceId"}, "o.") +
            " from old.moz_historyvisits o join temp.place_map m on m.old = o.place_id where not exists "
            "(select 1 from main.moz_historyvisits c where c.place_id = m.new and c.visit_date = o.visit_date)",
        // Counted as Firefox counts them (nsPlacesTriggers.h, EXCLUDED_VISIT_TYPES).
        "update main.moz_places set visit_count = (select count(*) from main.moz_historyvisits v where v.place_id = "
        "moz_places.id and v.visit_type not in (0, 4, 7, 8, 9)), last_visit_date = (select max(visit_date) from "
        "main.moz_historyvisits v where v.place_id = moz_places.id), typed = max(typed, (select o.typed from "
        "old.moz_places o join temp.place_map m on m.old = o.id where m.new = moz_places.id)) "
        "where id in (select new from temp.place_map)",
        "insert or ignore into main.moz_inputhistory(place_id, input, use_count) select m.new, o.input, o.use_count "
        "from old.moz_inputhistory o join temp.place_map m on m.old = o.place_id",
        "insert or ignore into main.moz_anno_attributes(name) select name from old.moz_anno_attributes",
        "insert or ignore into main.moz_annos(place_id, anno_attribute_id, " +
            shared(db, "moz_annos", {"id", "place_id", "anno_attribute_id"}) + ") select m.new, (select c.id from "
            "main.moz_anno_attributes c join old.moz_anno_attributes a on a.name = c.name where a.id = "
            "o.anno_attribute_id), " + shared(db, "moz_annos", {"id", "place_id", "anno_attribute_id"}, "o.") +
            " from old.moz_annos o join temp.place_map m on m.old = o.place_id",
    };
    if (has("moz_places", "recalc_frecency"))
        all.push_back("update main.moz_places set recalc_frecency = 1 where id in (select new from temp.place_map)");
    if (hasTable(db, "main", "moz_places_metadata_search_queries") && hasTable(db, "old", "moz_places_metadata_search_queries"))
        all.push_back("insert or ignore into main.moz_places_metadata_search_queries(terms) select terms from "
                      "old.moz_places_metadata_search_queries");
    if (hasTable(db, "main", "moz_places_metadata") && hasTable(db, "old", "moz_places_metadata")) {
        std::vector<std::string> ids = {"id", "place_id", "referrer_place_id", "search_query_id"};
        all.push_back("insert into main.moz_places_metadata(place_id, referrer_place_id, search_query_id, " +
                      shared(db, "moz_places_metadata", ids) + ") select m.new, " + mapped("referrer_place_id") +
                      ", (select c.id from main.moz_places_metadata_search_queries c join "
                      "old.moz_places_metadata_search_queries q on q.terms = c.terms where q.id = o.search_query_id), " +
                      shared(db, "moz_places_metadata", ids, "o.") +
                      " from old.moz_places_metadata o join temp.place_map m on m.old = o.place_id where not exists "
                      "(select 1 from main.moz_places_metadata c where c.place_id = m.new and c.created_at = o.created_at)");
    }
    return steps(d, all);
}

bool mergeIcons(Database& d) {
    auto db = d.db;
    return steps(d, {
        "insert into main.moz_icons(" + shared(db, "moz_icons", {"id"}) + ") select " +
            shared(db, "moz_icons", {"id"}, "o.") + " from old.moz_icons o where not exists (select 1 from "
            "main.moz_icons c where c.fixed_icon_url_hash = o.fixed_icon_url_hash and c.icon_url = o.icon_url and "
            "c.width = o.width)",
        "insert into main.moz_pages_w_icons(page_url, page_url_hash) select page_url, page_url_hash from "
        "old.moz_pages_w_icons o where not exists (select 1 from main.moz_pages_w_icons c where c.page_url_hash = "
        "o.page_url_hash and c.page_url = o.page_url)",
        "insert or ignore into main.moz_icons_to_pages(page_id, icon_id, " +
            shared(db, "moz_icons_to_pages", {"page_id", "icon_id"}) + ") select pc.id, ic.id, " +
            shared(db, "moz_icons_to_pages", {"page_id", "icon_id"}, "r.") +
            " from old.moz_icons_to_pages r join old.moz_pages_w_icons po on po.id = r.page_id join "
            "main.moz_pages_w_icons pc on pc.page_url_hash = po.page_url_hash and pc.page_url = po.page_url join "
            "old.moz_icons io on io.id = r.icon_id join main.moz_icons ic on ic.fixed_icon_url_hash = "
            "io.fixed_icon_url_hash and ic.icon_url = io.icon_url and ic.width = io.width",
    });
}

bool mergeForms(Database& d) {
    return steps(d, {"insert or ignore into main.autofill(" + shared(d.db, "autofill", {}) + ") select " +
                         shared(d.db, "autofill", {}) + " from old.autofill"});
}

// The files whose traces are known, by name: how to clear a copy, how to add back into a
// changed file what the clearing removed.
struct Kind {
    const char* name;
    bool (*forget)(Database&, const std::string& path);
    bool (*merge)(Database&);
    const char* unreturned;  // the reason an undo gives when it cannot complete the file
};

const Kind kinds[] = {
    {"places.sqlite", forgetPlaces, mergePlaces, "История не вернулась: база {} изменилась с тех пор, и дополнить её "
                                                 "безопасно нельзя. Прежняя история лежит в корзине."},
    {"favicons.sqlite", forgetIcons, mergeIcons, "Значки страниц не вернулись: база {} изменилась с тех пор, и "
                                                 "дополнить её безопасно нельзя. Прежние значки лежат в корзине."},
    {"Web Data", forgetForms, mergeForms, "Данные форм не вернулись: база {} изменилась с тех пор, и дополнить её "
                                          "безопасно нельзя. Прежние данные лежат в корзине."},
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

// Opens the file for writing, so SQLite itself rolls back a journal a crash left and writes a
// log into it, and makes sure no other program holds it; then copies what it holds into a
// fresh file beside it. Answers the file's journal mode; none for a file that is no regular
// file (a pipe, a link), no database, or held.
std::optional<std::string> copied(const std::string& path, const std::string& copy) {
    if (!regular(path)) return std::nullopt;
    Database d(Sqlite::uri(path, "mode=rw"), SQLITE_OPEN_READWRITE, 120);
    std::string mode;
    {
        Statement m(d.db, "pragma journal_mode");
        if (!m.s || sqlite3_step(m.s) != SQLITE_ROW) return std::nullopt;
        mode = m.text(0);
    }
    if (mode == "wal") {
        Statement s(d.db, "pragma wal_checkpoint(truncate)");
        if (!s.s || sqlite3_step(s.s) != SQLITE_ROW || sqlite3_column_int(s.s, 0) != 0) return std::nullopt;
    } else if (!d.run("begin immediate") || !d.run("rollback")) {
        return std::nullopt;
    }
    removeWithCompanions(copy);
    Statement v(d.db, "vacuum into ?");
    if (!v.s || sqlite3_bind_text(v.s, 1, copy.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(v.s) != SQLITE_DONE)
        return std::nullopt;
    return mode;
}

// Changes the copy, wipes the freed pages out of it and gives it the original's journal mode;
// closing it writes its log into it. True when the copy alone, flushed to the disk, is the
// whole changed database.
bool changed(const std::string& copy, const std::string& mode, const std::function<bool(Database&)>& change) {
    {
        Database d(Sqlite::uri(copy, "mode=rw"), SQLITE_OPEN_READWRITE, 300);
        if (!d.db || !change(d) || !d.run("vacuum")) return false;
        if (mode == "wal" && !d.run("pragma main.journal_mode = wal")) return false;
    }
    if (holding(copy)) return false;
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
// the journal, written before anything moves. Answers the deed (0 without one) or why.
Cleared replace(const std::string& path, const std::string& copy, const Value& record) {
    std::string why;
    auto reservation = reserved(path, why);
    if (!reservation) return {0, why};
    auto& plan = *reservation;
    auto releaseAll = [&] {
        for (auto& m : plan) os::release(m.to);
    };
    int64_t op = 0;
    if (!record.is_null() && (op = Journal::add(plan, 0, record)) == 0) {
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
            if (&m != &done[0]) os::restore(m.to, m.from);
        }
        forgetDeed();
        return {0, "не удалось заменить файл"};
    }
    synced(folderOf(path));
    if (op && done.size() != plan.size()) Journal::update(op, done, 0);
    return {op, ""};
}

// The one way a file kept inside is changed: a settled copy, changed and flushed, takes its place.
Cleared rewrite(const std::string& path, const std::function<bool(Database&)>& change, Value record,
                const std::string& failed) {
    auto copy = copyOf(path);
    auto mode = copied(path, copy);
    bool ready = mode && changed(copy, *mode, change);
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

Value answer(int n, int failed, const std::string& why) {
    return {{"n", n}, {"failed", failed}, {"why", why}};
}

// Still the cleared copy the clearing left, with no log or journal of a later change beside it.
bool untouched(const std::string& path, const Value& record) {
    if (!record.contains("left") || holding(path)) return false;
    auto now = stamp(path);
    return now && *now == record["left"];
}

// The original and its companions back, each in one rename over what stands in its place.
Value putBack(const Journal::Deed& deed) {
    int n = 0, failed = 0;
    for (auto& m : deed.moves) {
        if (m.to.empty() || !status(m.to) || !os::restoreOver(m.to, m.from)) {
            failed++;
            continue;
        }
        n++;
    }
    synced(folderOf(deed.moves[0].from));
    Journal::take(deed.id);
    return answer(n, failed, "");
}

// What the clearing removed, added back into the file as it is now.
Value completed(const Journal::Deed& deed, const Kind& kind, const Value& record) {
    auto& original = deed.moves[0];
    auto merge = [&](Database& d) {
        return d.run("attach '" + Sqlite::uri(original.to, "immutable=1") + "' as old") && kind.merge(d) &&
               d.run("detach old");
    };
    auto why = refusal(&kind, record);
    if (!rewrite(original.from, merge, nullptr, why).why.empty()) return answer(0, int(deed.moves.size()), why);
    Journal::take(deed.id);
    return answer(1, 0, "");
}

}  // namespace

Cleared clear(const std::string& path, const Keeper& keeper) {
    auto kind = kindOf(path);
    if (!kind || !status(path)) return {0, ""};
    Value record = {{"keeper", keeper.name}, {"programs", keeper.programs}};
    return rewrite(path, [&](Database& d) { return kind->forget(d, path); }, record,
                   "база занята или повреждена, ничего не изменилось");
}

Value undo(const Journal::Deed& deed) {
    auto record = deed.cleared.is_object() ? deed.cleared : Value::object();
    if (deed.moves.empty()) {
        Journal::take(deed.id);
        return answer(0, 0, "");
    }
    auto& original = deed.moves[0];
    if (running(record))
        return answer(0, int(deed.moves.size()),
                      "Закройте " + keeperName(record) +
                          " и верните ещё раз: пока браузер открыт, его базу менять нельзя. Прежние данные лежат в корзине.");
    if (original.to.empty() || !regular(original.to)) {
        Journal::take(deed.id);
        return answer(0, int(deed.moves.size()), "");
    }
    if (!status(original.from) || untouched(original.from, record)) return putBack(deed);
    auto kind = kindOf(original.from);
    if (!kind) return answer(0, int(deed.moves.size()), refusal(nullptr, record));
    return completed(deed, *kind, record);
}

}  // namespace Inside
