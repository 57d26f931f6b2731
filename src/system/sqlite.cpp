// The module `sqlite`: the browsers' and the system's databases, read and cleared in process.
// The rest of the program reaches it only through the entries at the end (from privacy.cpp,
// usage.cpp and removal/inside.cpp); a mode that opens no database never maps SQLite. Every
// database is named by a file: URI.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sqlite.h"

namespace {

// One open database that closes itself; a statement taking longer than the limit is stopped.
struct Database {
    sqlite3* db = nullptr;
    std::chrono::steady_clock::time_point until;

    Database(const std::string& uri, int flags, double seconds)
        : until(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                      std::chrono::duration<double>(seconds))) {
        if (sqlite3_open_v2(uri.c_str(), &db, flags | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) return;
        sqlite3_busy_timeout(db, int(seconds * 1000));
        sqlite3_progress_handler(db, 1000, [](void* self) {
            return std::chrono::steady_clock::now() > static_cast<Database*>(self)->until ? 1 : 0;
        }, this);
    }
    ~Database() { sqlite3_close(db); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool run(const std::string& sql) const {
        return db && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
};

struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const std::string& sql) {
        if (db) sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s, nullptr);
    }
    ~Statement() { sqlite3_finalize(s); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    std::string text(int column) {
        auto t = sqlite3_column_text(s, column);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
};

bool hasTable(sqlite3* db, const std::string& name, const std::string& schema = "main") {
    Statement s(db, "select count(*) from " + schema + ".sqlite_master where type = 'table' and name = ?");
    return s.s && sqlite3_bind_text(s.s, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
           sqlite3_step(s.s) == SQLITE_ROW && sqlite3_column_int(s.s, 0) > 0;
}

// ---- files cleared inside (removal/inside) ---------------------------------------------------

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
        if (hasTable(d.db, table)) all.push_back(std::string("delete from ") + table);
    return steps(d, all);
}

// favicons.sqlite lists every page Firefox showed an icon for: pages the cleared places.sqlite
// beside it no longer has go, then the icons no page uses, as Firefox's clearing does
// (moz_orphan_icons: a site's own /favicon.ico stays while its origin does).
bool forgetIcons(Database& d, const std::string& path) {
    auto places = path.substr(0, path.rfind('/')) + "/places.sqlite";
    struct stat st;
    if (lstat(places.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!d.run("attach '" + Sqlite::uri(places, "immutable=1") + "' as places")) return false;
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
    if (hasTable(db, "moz_places_metadata_search_queries") && hasTable(db, "moz_places_metadata_search_queries", "old"))
        all.push_back("insert or ignore into main.moz_places_metadata_search_queries(terms) select terms from "
                      "old.moz_places_metadata_search_queries");
    if (hasTable(db, "moz_places_metadata") && hasTable(db, "moz_places_metadata", "old")) {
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


// The files whose traces are known, by name (Inside's kinds): how to clear a copy, how to add
// back into a changed file what the clearing removed.
struct Kind {
    const char* name;
    bool (*forget)(Database&, const std::string& path);
    bool (*merge)(Database&);
};

const Kind kinds[] = {
    {"places.sqlite", forgetPlaces, mergePlaces},
    {"favicons.sqlite", forgetIcons, mergeIcons},
    {"Web Data", forgetForms, mergeForms},
};

const Kind* kindOf(const std::string& name) {
    for (auto& k : kinds)
        if (name == k.name) return &k;
    return nullptr;
}

}  // namespace

// The single whole number a query answers, read from a database left as it is.
extern "C" void brinefold_sqlite_count(const std::string& uri, const std::string& sql, std::optional<int64_t>& out) {
    Database d(uri, SQLITE_OPEN_READONLY, 10);
    Statement s(d.db, sql);
    out.reset();
    if (s.s && sqlite3_step(s.s) == SQLITE_ROW && sqlite3_column_type(s.s, 0) == SQLITE_INTEGER)
        out = sqlite3_column_int64(s.s, 0);
}

// The first two columns of every row of the first query the database knows (a newer layout's
// query before an older one's).
extern "C" void brinefold_sqlite_pairs(const std::string& uri, const std::vector<std::string>& queries,
                                       std::vector<std::pair<std::string, std::string>>& rows) {
    Database d(uri, SQLITE_OPEN_READONLY, 10);
    for (auto& q : queries) {
        Statement s(d.db, q);
        if (!s.s) continue;
        while (sqlite3_step(s.s) == SQLITE_ROW) rows.emplace_back(s.text(0), s.text(1));
        return;
    }
}

// The steps in one transaction, each (statement, table) run only where its table exists when
// one is named; then the freed pages are wiped out of the file.
extern "C" void brinefold_sqlite_clear(const std::string& uri, double seconds,
                                       const std::vector<std::pair<std::string, std::string>>& steps, bool& ok) {
    Database d(uri, SQLITE_OPEN_READWRITE, seconds);
    ok = false;
    if (!d.db || sqlite3_exec(d.db, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    for (auto& [step, table] : steps) {
        if (!table.empty() && !hasTable(d.db, table)) continue;
        if (sqlite3_exec(d.db, step.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) continue;
        sqlite3_exec(d.db, "rollback", nullptr, nullptr, nullptr);
        return;
    }
    ok = sqlite3_exec(d.db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(d.db, "vacuum", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens the database for writing, so SQLite itself rolls back a journal a crash left and writes
// a log into it, and makes sure no other program holds it; then copies what it holds into the
// fresh file copy. mode: the database's journal mode, "" when it is no database or is held.
extern "C" void brinefold_sqlite_copy(const std::string& path, const std::string& copy, std::string& mode) {
    mode.clear();
    Database d(Sqlite::uri(path, "mode=rw"), SQLITE_OPEN_READWRITE, 120);
    std::string found;
    {
        Statement m(d.db, "pragma journal_mode");
        if (!m.s || sqlite3_step(m.s) != SQLITE_ROW) return;
        found = m.text(0);
    }
    if (found == "wal") {
        Statement s(d.db, "pragma wal_checkpoint(truncate)");
        if (!s.s || sqlite3_step(s.s) != SQLITE_ROW || sqlite3_column_int(s.s, 0) != 0) return;
    } else if (!d.run("begin immediate") || !d.run("rollback")) {
        return;
    }
    Statement v(d.db, "vacuum into ?");
    if (!v.s || sqlite3_bind_text(v.s, 1, copy.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_step(v.s) != SQLITE_DONE)
        return;
    mode = found;
}

// Changes the copy of a file of the kind (its name), wipes the freed pages out of it and gives
// it the journal mode; closing it writes its log into it. Without an original, the traces are
// cleared; with one, what the original (read as it is) holds and the copy lacks is added back.
extern "C" void brinefold_sqlite_change(const std::string& copy, const std::string& kind, const std::string& mode,
                                        const std::string& original, bool& ok) {
    ok = false;
    auto k = kindOf(kind);
    if (!k) return;
    Database d(Sqlite::uri(copy, "mode=rw"), SQLITE_OPEN_READWRITE, 300);
    if (!d.db) return;
    bool changed = original.empty()
                       ? k->forget(d, copy)
                       : d.run("attach '" + Sqlite::uri(original, "immutable=1") + "' as old") && k->merge(d) &&
                             d.run("detach old");
    if (!changed || !d.run("vacuum")) return;
    ok = mode != "wal" || d.run("pragma main.journal_mode = wal");
}
