#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/paths.h"
#include "fixtures/databases.h"
#include "fixtures/home.h"
#include "removal/bin.h"
#include "removal/inside.h"
#include "removal/journal.h"

using namespace Fixture;

namespace {

const std::string webData = "chrome_Web_Data_chromium_version_120.sql";

std::optional<int64_t> number(const std::string& db, const std::string& sql) {
    sqlite3* h = nullptr;
    std::optional<int64_t> out;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return out;
}

// A browser that crashed: what it wrote last is only in the database's log, never written into
// the file itself.
void crashedWriting(const std::string& db, const std::string& sql) {
    pid_t pid = fork();
    if (pid == 0) {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_exec(h, ("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; " + sql).c_str(), nullptr, nullptr, nullptr);
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
}

const Inside::Keeper chrome{"Chrome", {"chrome"}};

}  // namespace

// What the crashed browser left in the log is part of the database: the clearing keeps it, no
// log is left beside the cleared copy, and undo brings it back with the file.
TEST(Inside, ClearsWhatTheLogHoldsAndUndoBringsItBack) {
    auto db = path(".config/google-chrome/Default/Web Data");
    database(db, webData, "INSERT INTO autofill(name, value, value_lower) VALUES ('q', 'old', 'old');\n");
    crashedWriting(db, "INSERT INTO autofill(name, value, value_lower) VALUES ('q', 'late', 'late');"
                       "INSERT INTO credit_cards(guid, name_on_card) VALUES ('c1', 'ANNA');");
    ASSERT_GT(std::filesystem::file_size(db + "-wal"), 0u);

    auto cleared = Inside::clear(db, chrome);
    ASSERT_GT(cleared.op, 0) << cleared.why;
    for (auto end : {"-wal", "-journal"}) EXPECT_FALSE(std::filesystem::exists(db + end)) << end;
    EXPECT_EQ(number(db, "select count(*) from autofill"), 0);
    EXPECT_EQ(number(db, "select count(*) from credit_cards"), 1) << "the card the log held is kept";
    EXPECT_EQ(Bin::undo(cleared.op)["failed"], 0);
    EXPECT_EQ(number(db, "select count(*) from autofill where value = 'late'"), 1);
}

// A companion the database keeps when closed (Chromium leaves an empty journal beside Web Data)
// goes to the Trash with the file as one deed and comes back with it.
TEST(Inside, CompanionsGoAndComeBackWithTheFile) {
    auto db = path(".config/google-chrome/Default/Web Data");
    database(db, webData, "INSERT INTO autofill(name, value, value_lower) VALUES ('q', 'old', 'old');\n");
    file(db + "-journal");
    auto cleared = Inside::clear(db, chrome);
    ASSERT_GT(cleared.op, 0) << cleared.why;
    auto deed = Journal::find(cleared.op);
    ASSERT_TRUE(deed);
    std::vector<std::string> from;
    for (auto& m : deed->moves) from.push_back(m.from);
    EXPECT_EQ(from, (std::vector<std::string>{db, db + "-journal"}));
    EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
    EXPECT_EQ(Bin::undo(cleared.op), (Value{{"n", 2}, {"failed", 0}, {"why", ""}}));
    EXPECT_TRUE(std::filesystem::exists(db + "-journal"));
    EXPECT_EQ(number(db, "select count(*) from autofill"), 1);
}

// Form entries typed since the clearing stay beside the ones undo brings back.
TEST(Inside, UndoAddsClearedFormEntriesToNewOnes) {
    auto db = path(".config/google-chrome/Default/Web Data");
    database(db, webData, "INSERT INTO autofill(name, value, value_lower) VALUES ('q', 'old', 'old'), ('e', 'a@b', 'a@b');\n");
    auto cleared = Inside::clear(db, chrome);
    ASSERT_GT(cleared.op, 0);
    execute(db, "INSERT INTO autofill(name, value, value_lower) VALUES ('q', 'new', 'new'), ('e', 'a@b', 'a@b');");
    EXPECT_EQ(Bin::undo(cleared.op)["n"], 1);
    EXPECT_EQ(number(db, "select count(*) from autofill"), 3);
}

// Only a regular file is cleared inside: a link in a database's place, or a database that is no
// database, is left as it is.
TEST(Inside, LeavesWhatIsNoDatabaseFileAlone) {
    auto real = path("elsewhere/Web Data");
    database(real, webData, "INSERT INTO autofill(name, value, value_lower) VALUES ('q', 'x', 'x');\n");
    auto linked = path(".config/google-chrome/Default/Web Data");
    link(real, linked);
    auto damaged = path(".config/google-chrome/Profile 1/Web Data");
    file(damaged, "not a database");
    for (auto& db : {linked, damaged}) {
        auto cleared = Inside::clear(db, chrome);
        EXPECT_EQ(cleared.op, 0) << db;
        EXPECT_FALSE(cleared.why.empty()) << db;
    }
    EXPECT_EQ(number(real, "select count(*) from autofill"), 1);
    EXPECT_EQ(*contents(damaged, 100), "not a database");
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
}
