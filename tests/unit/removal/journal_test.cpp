#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <numeric>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "core/values.h"
#include "fixtures/home.h"
#include "removal/journal.h"

namespace {

std::string journalFile() {
    return SUPPORT() + "/journal.json";
}

// A file that is missing reads as an empty string, which ids() then rejects as not being a list.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ids of a journal file that holds a complete, well-formed list; none otherwise.
std::optional<std::vector<int64_t>> ids(const std::string& text) {
    // With exceptions turned off, broken text parses to a discarded value, which is not an array,
    // so a half-written file ends as nullopt and not as a throw.
    auto all = Value::parse(text, nullptr, false);
    if (!all.is_array()) return std::nullopt;
    std::vector<int64_t> out;
    for (auto& d : all) {
        // The size is tested before the fields because operator[] adds a null entry for a missing
        // key. A deed with four fields but no "id" then fails the type check on that null.
        bool whole = d.is_object() && d.size() == 4 && d["id"].is_number_integer() && d["at"].is_number() &&
                     d["moves"].is_array() && d["bytes"].is_number_integer();
        if (!whole) return std::nullopt;
        out.push_back(d["id"].get<int64_t>());
    }
    return out;
}

// Builds the two paths without creating either, so a test that needs the item to be in the Trash
// makes the file itself.
Journal::Move moved(const std::string& name) {
    return {Fixture::path("Library/Caches/" + name), Fixture::path(".local/share/Trash/files/" + name)};
}

}  // namespace

TEST(Journal, FirstDeedIsOneAndSavedCompactly) {
    EXPECT_EQ(Journal::add({moved("a")}, 10), 1);
    auto text = read(journalFile());
    // Compact means no line breaks and no space after a colon. The search covers the whole text,
    // so the paths used here must not contain ": ".
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    auto all = Value::parse(text);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["id"], 1);
    EXPECT_EQ(all[0]["bytes"], 10);
    EXPECT_EQ(all[0]["moves"][0]["from"], moved("a").from);
    EXPECT_EQ(all[0]["moves"][0]["to"], moved("a").to);
    EXPECT_NEAR(all[0]["at"].get<double>(), now(), 60);
}

TEST(Journal, KeepsTheSixtyNewest) {
    // Returned numbers keep rising while old deeds drop out: the 61st add pushes out deed 1 and
    // leaves 2 to 61.
    for (int i = 1; i <= 61; i++) EXPECT_EQ(Journal::add({moved("x")}, i), i);
    auto kept = ids(read(journalFile()));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 60u);
    EXPECT_EQ(kept->front(), 2);
    EXPECT_EQ(kept->back(), 61);
    EXPECT_FALSE(Journal::take(1));
}

// Trimming never drops a deed another command is still carrying out: here another process's
// move, whose items are not in the Trash yet, outlives any number of deeds added meanwhile.
// Once that process is gone, however it ended, the deed is trimmed as any other.
TEST(Journal, TrimmingPassesOverADeedBeingCarriedOut) {
    int ready[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Journal::Hold hold;
        int64_t id = Journal::add({moved("on its way")}, 1, &hold);
        char c;
        if (write(ready[1], &id, sizeof id) != sizeof id || read(finish[0], &c, 1) < 0) _exit(1);
        _exit(0);
    }
    int64_t carried = 0;
    ASSERT_EQ(read(ready[0], &carried, sizeof carried), ssize_t(sizeof carried));
    for (int i = 0; i < 70; i++) Journal::add({moved("x")}, 1);
    auto kept = ids(read(journalFile()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 60u);
    EXPECT_EQ(kept->front(), carried) << "the held deed and the 59 newest";

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    Journal::add({moved("y")}, 1);
    EXPECT_FALSE(Journal::find(carried));
    EXPECT_EQ(ids(read(journalFile()))->size(), 60u);
}

TEST(Journal, TakeAndNumbering) {
    EXPECT_EQ(Journal::add({moved("a")}, 1), 1);
    // Taking an unknown number must leave the file identical byte for byte, not merely equal in
    // content.
    auto before = read(journalFile());
    EXPECT_FALSE(Journal::take(7));
    EXPECT_EQ(read(journalFile()), before);

    auto deed = Journal::take(1);
    ASSERT_TRUE(deed);
    EXPECT_EQ(deed->moves.size(), 1u);
    EXPECT_EQ(deed->moves[0].from, moved("a").from);
    EXPECT_EQ(read(journalFile()), "[]");
    EXPECT_EQ(Journal::add({moved("b")}, 1), 1);  // numbers restart once the journal is empty

    // The next number is the highest one left plus one. After 3 is taken from 1, 2, 3 the next is
    // 3 again; after 2 is taken from 1, 2, 3 it is 4, because 3 is still there and the gap is not
    // filled.
    EXPECT_EQ(Journal::add({moved("c")}, 1), 2);
    EXPECT_EQ(Journal::add({moved("d")}, 1), 3);
    ASSERT_TRUE(Journal::take(3));
    EXPECT_EQ(Journal::add({moved("e")}, 1), 3);
    ASSERT_TRUE(Journal::take(2));
    EXPECT_EQ(Journal::add({moved("f")}, 1), 4);
}

TEST(Journal, RestingCountsDeedsStillInTheTrash) {
    auto there = moved("kept");
    Fixture::file(there.to, "x");
    // Three deeds: one with an empty destination, one with one of its two moves still in place,
    // one whose destination is gone. Only the second counts, and with its full 20 bytes, since one
    // surviving move is enough.
    Journal::add({{Fixture::path("a"), ""}}, 100);
    Journal::add({{Fixture::path("b"), Fixture::path("nowhere")}, there}, 20);
    Journal::add({{Fixture::path("c"), Fixture::path("gone")}}, 3);
    EXPECT_EQ(Journal::resting(), 20);
    // The journal is not touched here; the sum drops because resting looks at the disk on each
    // call.
    std::filesystem::remove(there.to);
    EXPECT_EQ(Journal::resting(), 0);
}

// A damaged or foreign file reads as an empty journal, stays as it is until the next save,
// and is then replaced by a complete list.
class DamagedJournal : public testing::TestWithParam<std::string> {};

TEST_P(DamagedJournal, ReadsAsEmpty) {
    Fixture::file(journalFile(), GetParam());
    EXPECT_EQ(Journal::resting(), 0);
    EXPECT_FALSE(Journal::take(1));
    // Neither resting nor take may rewrite a file they could not read.
    EXPECT_EQ(read(journalFile()), GetParam());
    // Nothing is salvaged: the file that is cut short holds a whole deed 1 before the break, yet
    // the new deed is 1 and stands alone.
    EXPECT_EQ(Journal::add({moved("a")}, 5), 1);
    EXPECT_EQ(ids(read(journalFile())), std::vector<int64_t>{1});
}

// The suffix must be made of letters, digits or underscores, which the JSON texts are not, so
// cases are named by index, as in "case3".
INSTANTIATE_TEST_SUITE_P(Journal, DamagedJournal, testing::Values(
    "[]",
    R"([{"id":1,"at":1.5,"moves":[{"from":"/a","to":"/b"}]}])",                        // no bytes
    R"([{"id":1,"at":1.5,"moves":[{"from":"/a","to":"/b"}],"bytes":1},{"id":2,"at":2.5,"mo)",  // cut short
    R"([{"id":"1","at":1.5,"moves":[],"bytes":1}])",
    R"([{"id":1,"at":1.5,"moves":[{"from":"/a"}],"bytes":1}])",
    R"([{"id":1,"at":1.5,"moves":[{"from":"/a","to":"/b"}],"bytes":1.5}])",
    R"({"deeds":[]})",
    "",
    "\x89PNG\r\n"),
    [](const testing::TestParamInfo<std::string>& info) { return "case" + std::to_string(info.index); });

TEST(Journal, ReadsAnEarlierRunsDeeds) {
    Fixture::file(journalFile(), R"([{"id":4,"at":1.5,"moves":[{"from":"/a","to":"/b"}],"bytes":7}])");
    // Numbering continues from the file, 4 + 1 = 5, and the old deed is kept beside the new one.
    EXPECT_EQ(Journal::add({moved("a")}, 5), 5);
    auto earlier = Journal::take(4);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->bytes, 7);
    EXPECT_EQ(earlier->at, 1.5);
    ASSERT_EQ(earlier->moves.size(), 1u);
    EXPECT_EQ(earlier->moves[0].to, "/b");
}

// A file written out of order, or by someone who used the last number, never makes a new
// deed share a number with an earlier one, whose undo it would otherwise take.
TEST(Journal, ANewDeedsNumberIsAboveEveryOther) {
    Fixture::file(journalFile(), R"([{"id":4,"at":1.5,"moves":[{"from":"/a","to":"/b"}],"bytes":7},)"
                                 R"({"id":2,"at":2.5,"moves":[{"from":"/c","to":"/d"}],"bytes":1}])");
    EXPECT_EQ(Journal::add({moved("a")}, 5), 5);
    EXPECT_EQ(Journal::take(4)->moves[0].to, "/b");
    EXPECT_EQ(Journal::take(5)->moves[0].from, moved("a").from);

    std::string full = R"([{"id":9223372036854775807,"at":1.5,"moves":[{"from":"/a","to":"/b"}],"bytes":7}])";
    Fixture::file(journalFile(), full);
    EXPECT_EQ(Journal::add({moved("b")}, 5), 0) << "no number is left";
    EXPECT_EQ(read(journalFile()), full);
}

// Killed at any moment, the process leaves a journal that is a complete list.
TEST(Journal, SurvivesBeingKilledMidSave) {
    for (int round = 0; round < 15; round++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Four hundred moves make each save large, so a kill is likelier to land inside one.
            // The child never leaves its loop and never returns to the test framework.
            std::vector<Journal::Move> many(400, moved("a rather long name, so that every save takes a while"));
            for (;;) Journal::add(many, 1);
        }
        // Waits up to 500 * 10 ms = 5 s for the first save, since a kill before it would leave no
        // file to judge. From the second round on the file exists and the wait ends at once.
        for (int wait = 0; wait < 500 && !exists(journalFile()); wait++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The delay grows from 5 ms to 5 + 14 * 7 = 103 ms, so the kills fall at different points
        // of a save.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
        kill(pid, SIGKILL);
        // Once the child is reaped, nothing writes to the file while it is read.
        waitpid(pid, nullptr, 0);
        auto kept = ids(read(journalFile()));
        ASSERT_TRUE(kept) << "round " << round;
        EXPECT_FALSE(kept->empty());
    }
}

// Paths are kept byte for byte: a name that is not UTF-8 is written in the escape form, and
// the journal read back gives the very same bytes; every other path is written as it always was.
TEST(Journal, KeepsTheExactBytesOfEveryPath) {
    const std::string odd = "/h/caf\xe9/\xff\xfe", plain = "/h/кафе";
    auto id = Journal::add({{odd, plain}}, 1);
    auto saved = Value::parse(read(journalFile()));
    // The escape form is a zero byte, then every byte of the path in hex: "/h/" becomes 2f682f and
    // \xe9 becomes e9. No path can contain a zero byte, so the marker cannot be mistaken for a
    // name. It is built with an explicit length because "\0" as a C string would be empty.
    EXPECT_EQ(saved[0]["moves"][0]["from"], std::string("\0", 1) + "2f682f636166e92ffffe");
    // The choice is made per path: Cyrillic is valid UTF-8 and stays readable even beside an
    // escaped neighbour.
    EXPECT_EQ(saved[0]["moves"][0]["to"], plain);
    auto deed = Journal::take(id);
    ASSERT_TRUE(deed);
    EXPECT_EQ(deed->moves[0].from, odd);
    EXPECT_EQ(deed->moves[0].to, plain);
}

// Two processes of the program add deeds at once: every deed survives with a number of its own.
TEST(Journal, SharedByProcesses) {
    std::vector<pid_t> children;
    for (int who = 0; who < 2; who++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child reports through its exit code, with 0 from add taken as a failure. _exit
            // keeps it from running the parent's test teardown.
            for (int i = 0; i < 25; i++)
                if (Journal::add({moved("p" + std::to_string(who))}, 1) == 0) _exit(1);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (auto pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    }
    auto kept = ids(read(journalFile()));
    ASSERT_TRUE(kept);
    // Two times 25 deeds stay below the limit of 60, so none is trimmed. A lost update or a shared
    // number would break the exact run 1 to 50.
    std::vector<int64_t> all(50);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(*kept, all);
    EXPECT_EQ(Journal::add({moved("after")}, 1), 51);
}
