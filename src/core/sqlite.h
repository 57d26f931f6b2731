#pragma once
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "core/paths.h"

// SQLite databases other programs keep, opened in process: one open database that closes
// itself and stops any statement running past its time limit, and one prepared statement.
namespace Sqlite {

// The URI of a database file: every character a URI reserves is escaped, so no file name can
// add parameters or end the path early.
inline std::string uri(const std::string& path, const std::string& parameters) {
    return "file://" + percentEncoded(path, "/-._~") + "?" + parameters;
}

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

}  // namespace Sqlite
