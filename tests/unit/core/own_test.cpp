#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/own.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "fixtures/home.h"
#include "removal/journal.h"

namespace {

namespace fs = std::filesystem;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string journal = R"([{"id":4,"at":1.5,"moves":[{"from":"/a","to":""}],"bytes":7}])";

// What an earlier version left: its settings, a store it once set aside, its journal and locks.
void earlierVersion() {
    auto old = Own::former();
    Fixture::file(old + "/settings.json", R"({"ask":false,"sched":1})");
    Fixture::file(old + "/settings.json.lock");
    Fixture::file(old + "/settings.json.damaged-1700000000", "{\"ask\": fal");
    Fixture::file(old + "/journal.json", journal);
    Fixture::file(old + "/journal.json.lock");
}

}  // namespace

// Nothing the program does in a Linux home makes a ~/Library: settings and journal live in the
// freedesktop folders.
TEST(Own, NoLibraryInALinuxHome) {
    EXPECT_TRUE(Prefs::set("ask", false));
    EXPECT_GT(Journal::add({{"/x", ""}}, 1), 0);
    EXPECT_TRUE(fs::exists(CONFIG() + "/settings.json"));
    EXPECT_TRUE(fs::exists(SUPPORT() + "/journal.json"));
    EXPECT_FALSE(fs::exists(Fixture::path("Library")));
}

// What an earlier version kept moves over whole, and ~/Library, which only it had made, goes.
TEST(Own, EarlierFilesMoveOverAndTheLibraryGoes) {
    earlierVersion();
    Own::settle();
    EXPECT_EQ(read(CONFIG() + "/settings.json"), R"({"ask":false,"sched":1})");
    EXPECT_EQ(read(CONFIG() + "/settings.json.damaged-1700000000"), "{\"ask\": fal");
    EXPECT_EQ(read(SUPPORT() + "/journal.json"), journal);
    EXPECT_FALSE(fs::exists(Fixture::path("Library")));
    EXPECT_FALSE(Prefs::flag("ask", true));
    EXPECT_EQ(Prefs::integer("sched"), 1);
    auto deed = Journal::take(4);
    ASSERT_TRUE(deed);  // the old batch can still be undone
    EXPECT_EQ(deed->bytes, 7);
}

// A file already at its new place is never replaced; the old one stays, and so does a Mac-style
// home's own Library.
TEST(Own, NeverOverwritesAndKeepsAMacLibrary) {
    earlierVersion();
    Fixture::folder(Fixture::path("Library/Caches/org.example"));
    Fixture::file(CONFIG() + "/settings.json", R"({"ask":true})");
    Own::settle();
    EXPECT_EQ(read(CONFIG() + "/settings.json"), R"({"ask":true})");
    EXPECT_EQ(read(Own::former() + "/settings.json"), R"({"ask":false,"sched":1})");
    EXPECT_EQ(read(SUPPORT() + "/journal.json"), journal);
    EXPECT_TRUE(fs::exists(Fixture::path("Library/Caches/org.example")));
    EXPECT_FALSE(fs::exists(Fixture::path("Library/Application Support/Brinefold/journal.json.lock")));
    EXPECT_TRUE(Prefs::flag("ask", false));
}

// Where the new folder cannot be made, the settings stay where they were and are used there.
TEST(Own, AFileThatCannotMoveIsUsedWhereItIs) {
    earlierVersion();
    Fixture::file(Fixture::path(".config"), "a file where the folder would be");
    Own::settle();
    EXPECT_EQ(Prefs::file(), Own::former() + "/settings.json");
    EXPECT_FALSE(Prefs::flag("ask", true));
    EXPECT_TRUE(Prefs::set("low", true));
    EXPECT_EQ(read(Own::former() + "/settings.json"), R"({"ask":false,"sched":1,"low":true})");
    EXPECT_EQ(read(SUPPORT() + "/journal.json"), journal);  // the journal could move
}
