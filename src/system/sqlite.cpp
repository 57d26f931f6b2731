// The module `sqlite`: the browsers' and the system's databases, read and cleared in process.
// The rest of the program reaches it only through the entries at the end (from privacy.cpp);
// a mode that opens no database never maps SQLite. Every database is named by a file: URI.
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

bool hasTable(sqlite3* db, const std::string& name) {
    Statement s(db, "select count(*) from sqlite_master where type = 'table' and name = ?");
    return s.s && sqlite3_bind_text(s.s, 1, name.c_str(), -1, SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_step(s.s) == SQLITE_ROW && sqlite3_column_int(s.s, 0) > 0;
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

// Writes what the database's write-ahead log holds into the database itself, so that the file
// alone is the whole database; false when another program holds it.
extern "C" void brinefold_sqlite_settle(const std::string& uri, bool& ok) {
    Database d(uri, SQLITE_OPEN_READWRITE, 20);
    Statement s(d.db, "pragma wal_checkpoint(truncate)");
    ok = s.s && sqlite3_step(s.s) == SQLITE_ROW && sqlite3_column_int(s.s, 0) == 0;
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
