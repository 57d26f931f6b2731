/*
 * Drives Junk::scan over homes laid out by the fixtures and checks the answer it returns: the
 * categories with their rows, the totals, and what is held back. Files get sizes in whole blocks
 * so that a threshold can be met exactly. The rows are then read by position, and the identifiers
 * in them are looked up in Registry to see which path and rule stand behind each. Cases that share
 * one test's home have to undo the layout or settings of the case before. Some tests go past the
 * scan itself: they move files to the Trash, start real processes, or send the command through
 * Bridge.
 */
#include "scanners/junk.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "bridge/bridge.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "core/wording.h"
#include "core/work.h"
#include "fixtures/bundles.h"
#include "fixtures/cleaning.h"
#include "fixtures/home.h"
#include "fixtures/unprivileged.h"
#include "platform/os.h"
#include "removal/bin.h"
#include "removal/registry.h"

namespace fs = std::filesystem;

namespace {

using Fixture::atMost;
using Fixture::block;

using Fixture::category;
using Fixture::labels;

// Passes on whatever category finds, null included, so a caller can ask about a category the scan
// left out and get false.
bool listed(const Value& result, const std::string& key, const std::string& label) {
    // Needs a name of its own: the iterator found and end() must come from the same vector, and
    // std::ranges::find on a temporary gives back no usable iterator.
    auto all = labels(category(result, key));
    return std::ranges::find(all, label) != all.end();
}

// Every area the scan looks at, emptied between cases that share one home.
void clearHome() {
    // remove_all accepts a path that does not exist, so this also works before the first case has
    // built anything.
    for (auto rel : {"Library", "Downloads", "Applications"}) fs::remove_all(Fixture::path(rel));
    fs::remove_all(os::trashFolder());
}

std::string trashed(const std::string& name) {
    return os::trashFolder() + "/" + name;
}

// A bundle whose executable is a real program, so the system sees the application running.
std::string running(const std::string& name, const std::string& id) {
    // The path returned is that of the executable, not of the bundle, ready to be handed to
    // Processes::start. The copied program is sleep, which stays alive for as long as its argument
    // says.
    auto path = Fixture::app(Fixture::path("Applications/" + name + ".app"), id);
    // Without overwrite_existing the copy fails if the bundle already has an executable of that
    // name.
    fs::copy_file("/bin/sleep", path + "/Contents/MacOS/" + name, fs::copy_options::overwrite_existing);
    return path + "/Contents/MacOS/" + name;
}

// Owns the child processes it starts. The destructor stops them too, so an assertion that leaves
// the test early does not leave programs running that later scans would take for open
// applications.
struct Processes {
    std::vector<pid_t> pids;
    void start(std::string exe) {
        // argv wants writable char pointers, hence exe taken by value and the const_cast. The 120
        // seconds are an upper bound: a child that is never stopped still ends by itself.
        char* argv[] = {exe.data(), const_cast<char*>("120"), nullptr};
        pid_t pid;
        // A failed ASSERT returns from start() only, not from the test that called it. It also
        // skips the push below, so stop() never signals a pid that was not set.
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        pids.push_back(pid);
    }
    void stop() {
        for (auto pid : pids) {
            kill(pid, SIGKILL);
            // Reaps the killed child. Until that is done it stays in the process table as a
            // zombie, and a scan made right after stop() could still come across it.
            waitpid(pid, nullptr, 0);
        }
        // An explicit stop() is followed by the destructor's. With the list emptied, the second
        // one cannot signal a pid the system has since given to another process.
        pids.clear();
    }
    ~Processes() { stop(); }
};

// Records the progress a scan reports, in order. The callback holds a pointer to this object, so
// it must outlive the scan it is passed to.
struct Told {
    std::vector<std::pair<std::string, double>> reports;
    Junk::Progress progress() {
        return [this](const std::string& label, double gb) { reports.emplace_back(label, gb); };
    }
};

}  // namespace

// Rows come largest first. Eleven candidates give nine rows and one summary, ten in all, and the
// summary carries the identifiers of the two smallest, c1 and c2. Nine candidates fit without a
// summary, so the last row is the smallest, c1.
TEST(Junk, RowsKeepNineAndSumUpTheRest) {
    struct Case { int count; size_t rows; const char* last; size_t lastIds; };
    const Case cases[] = {
        {11, 10, "ещё 2", 2},
        {9, 9, "c1", 1},
        {1, 1, "c1", 1},
        {0, 0, nullptr, 0},
    };
    for (auto& c : cases) {
        std::vector<Junk::Candidate> list;
        for (int i = 1; i <= c.count; i++)  // listed smallest first, identifiers against their order
            list.push_back({"c" + std::to_string(i), int64_t(1000 * i), "f" + std::to_string(20 - i)});
        auto rows = Junk::rows(list);
        ASSERT_EQ(rows.size(), c.rows) << c.count;
        // An empty list gives no rows, and back() on an empty array is not allowed.
        if (!c.last) continue;
        EXPECT_EQ(rows.back()[0], c.last) << c.count;
        EXPECT_EQ(rows.back()[2], 1);
        auto ids = rows.back()[3].get<std::vector<std::string>>();
        EXPECT_EQ(ids.size(), c.lastIds) << c.count;
        EXPECT_TRUE(std::ranges::is_sorted(ids)) << c.count;
    }
    // With a limit of 2, b and d stay and the other three fold: 5 + 5 + 1 bytes is 11, or 1.1e-8
    // GB. Equal sizes keep b before d and a before c. The summary's identifiers are sorted, and
    // its fifth field holds the folded rows themselves.
    auto five = Junk::rows({{"a", 5, "f1"}, {"b", 9, "f2"}, {"c", 5, "f3"}, {"d", 9, "f4"}, {"e", 1, "f5"}}, 2);
    EXPECT_EQ(five, Value::parse(R"([["b", 9e-9, 1, ["f2"]], ["d", 9e-9, 1, ["f4"]],
                                       ["ещё 3", 1.1e-8, 1, ["f1", "f3", "f5"],
                                        [["a", 5e-9, 1, ["f1"]], ["c", 5e-9, 1, ["f3"]], ["e", 1e-9, 1, ["f5"]]]]])"));
}

// A row not chosen beforehand (an unknown folder) keeps a row of its own beyond the nine: folded
// into the summary it would either be chosen unasked or keep the whole summary unchosen.
TEST(Junk, RowsNeverFoldWhatIsNotChosen) {
    Junk::Candidate unknown{"u", 6, "f9", false};
    // The limit is 1, so a stays and d, b and c fold: 8 + 5 + 1 bytes is 1.4e-8 GB. The label
    // counts candidates, not identifiers: d brings two, so "ещё 3" carries four. The unchosen u
    // comes after the summary although it is larger than b and c.
    auto rows = Junk::rows({{"a", 9, "f1"}, unknown, {"b", 5, "f2"}, {"c", 1, "f3"}, {"d", 8, "f4", true, {"f5"}}}, 1);
    EXPECT_EQ(rows, Value::parse(R"([["a", 9e-9, 1, ["f1"]], ["ещё 3", 1.4e-8, 1, ["f2", "f3", "f4", "f5"],
                                       [["d", 8e-9, 1, ["f4", "f5"]], ["b", 5e-9, 1, ["f2"]], ["c", 1e-9, 1, ["f3"]]]],
                                      ["u", 6e-9, 0, ["f9"]]])"));
}

TEST(Junk, PrettyNamesForPeople) {
    // Installed so that its identifier can be shown under the application's own name:
    // com.example.deck becomes "Tune Deck" rather than "Deck".
    Fixture::app(Fixture::path("Applications/Tune Deck.app"), "com.example.deck");
    const std::pair<const char*, const char*> cases[] = {
        {"Spotify", "Spotify"},
        {"com.example.player", "Player"},
        {"com.example.deck", "Tune Deck"},
        {"com.example.io", "com.example.io"},
        {"My Cache.v2", "My Cache.v2"},
        {"..org..tool.", "Tool"},
        {"ru.example.ёлка", "Ёлка"},
        {"...", "..."},
    };
    // An identifier with no installed application is shown by its last piece, capitalised, in
    // Cyrillic as well. Empty pieces between dots are skipped, so "..org..tool." gives "Tool". A
    // last piece as short as "io" leaves the whole identifier standing, and a name of dots alone
    // comes back unchanged.
    for (auto& [name, shown] : cases) EXPECT_EQ(Junk::pretty(name), shown) << name;
}

TEST(Junk, DevCachesAreExactNames) {
    // The count is pinned, so adding or removing a name means changing this number as well. The
    // match is case-sensitive: "homebrew" is an ordinary cache.
    EXPECT_EQ(Junk::devCaches().size(), 17u);
    EXPECT_TRUE(Junk::devCaches().contains("Homebrew"));
    EXPECT_TRUE(Junk::devCaches().contains("org.carthage.CarthageKit"));
    EXPECT_FALSE(Junk::devCaches().contains("homebrew"));
}

TEST(Junk, EmptyHomeStillAnswersEveryKey) {
    Told told;
    auto result = Junk::scan(told.progress());
    EXPECT_EQ(result, Value::parse(R"({"cats": [], "junk": 0.0, "bin": 0.0,
                                       "held": {"gb": 0.0, "names": [], "more": 0}})"));
    using Report = std::pair<std::string, double>;
    // Caches and logs are reported even at zero, while the other areas stay silent in an empty
    // home.
    EXPECT_EQ(told.reports, (std::vector<Report>{{"~/Library/Caches", 0}, {"~/Library/Logs", 0}}));
}

// Each case is built twice: at the largest whole-block size its threshold still excludes (and,
// for downloads, 23 hours old), then one block larger (25 hours old). Only the second is shown.
TEST(Junk, ThresholdsAreStrict) {
    // The first size and age belong to the run that must stay hidden, the second to the run that
    // must be shown. The default of 48 hours keeps age out of the cases that are about size.
    struct Item { std::string path; int64_t at, over; double hoursAt = 48, hoursOver = 48; };
    struct Case { const char* what; std::vector<Item> items; const char* key; const char* label; };
    // With blocks of 4096 bytes, for example, a limit of 1'000'000 becomes 999'424, which is 244
    // blocks.
    auto B = block(), mega = atMost(1'000'000), log = atMost(100'000);
    std::vector<Item> mail;
    for (int i = 0; i < 40; i++) {  // 40 attachments whose blocks add up to the threshold
        // The blocks are dealt out evenly and the remainder goes to the first files. With 244
        // blocks, each of the 40 files gets 6 and the first four get one more: 240 + 4. In the
        // second run only the first file grows, so the total passes the threshold by a single
        // block.
        auto bytes = mega / B / 40 * B + (i < mega / B % 40 ? B : 0);
        mail.push_back({Fixture::path("Library/Containers/com.apple.mail/Data/Library/Mail Downloads/a" +
                                      std::to_string(i)), bytes, bytes + (i == 0 ? B : 0)});
    }
    // A null label asks about the category as a whole. The log entry case adds a big log so that
    // the category appears in both runs and only quill.log's own row is in question. In the total
    // case both logs are large enough to be listed, and their sizes add up to mega, then to mega +
    // B. The download keeps its size and changes only its age.
    const Case cases[] = {
        {"a cache entry", {{Fixture::path("Library/Caches/Quillcache"), mega, mega + B}}, "cache", "Quillcache"},
        {"a log entry",
         {{Fixture::path("Library/Logs/quill.log"), log, log + B}, {Fixture::path("Library/Logs/big"), 2 * mega, 2 * mega}},
         "logs", "quill.log"},
        {"the logs' total",
         {{Fixture::path("Library/Logs/a.log"), log + B, log + B},
          {Fixture::path("Library/Logs/b.log"), mega - log - B, mega - log}},
         "logs", nullptr},
        {"a broken-off download",
         {{Fixture::path("Downloads/film.CRDOWNLOAD"), B, B, 23, 25}}, "part", "film.CRDOWNLOAD"},
        {"mail attachments", mail, "mail", "открытые вложения · 40"},
        {"the Trash", {{trashed("old"), mega, mega + B}}, "bin", nullptr},
    };
    for (auto& c : cases) {
        for (bool over : {false, true}) {
            clearHome();
            for (auto& item : c.items) {
                Fixture::allocated(item.path, over ? item.over : item.at);
                // Confirms that the file really takes up the intended blocks; otherwise a case
                // meant to sit on the threshold would test some other size.
                ASSERT_EQ(treeSize(item.path), over ? item.over : item.at) << c.what;
                // Fixture::age takes days, and the hours are doubles, so 23 / 24 stays a fraction.
                // It has to follow the writing, which would set a fresh modification time.
                Fixture::age(item.path, (over ? item.hoursOver : item.hoursAt) / 24);
            }
            auto result = Junk::scan();
            auto shown = c.label ? listed(result, c.key, c.label) : category(result, c.key) != nullptr;
            EXPECT_EQ(shown, over) << c.what << (over ? ", one block over" : ", at the threshold");
            // The total leaves the Trash out and is compared exactly, with no tolerance for
            // rounding.
            double junk = 0;
            for (auto& cat : result["cats"])
                if (cat["key"] != "bin") junk += cat["s"].get<double>();
            EXPECT_EQ(result["junk"], junk) << c.what;
        }
    }
}

TEST(Junk, TrashSizeIsKnownEvenWhenNotShown) {
    // One block short of the limit plus one block lands exactly on it: too small for a category,
    // yet the "bin" figure must still give the size.
    Fixture::allocated(trashed("a"), atMost(1'000'000) - block());
    Fixture::allocated(trashed("b"), block());
    auto small = Junk::scan();
    EXPECT_EQ(category(small, "bin"), nullptr);
    EXPECT_EQ(small["bin"], GB(atMost(1'000'000)));

    Fixture::allocated(trashed("c"), block());
    auto big = Junk::scan();
    auto bin = category(big, "bin");
    ASSERT_NE(bin, nullptr);
    // The size is spliced in through dump(), so that parsing yields the same double the scan
    // computed. The Trash is never chosen beforehand ("on" is 0).
    EXPECT_EQ(*bin, Value::parse(R"({"key": "bin", "n": "Корзина", "d": "3 объекта. Удаляется насовсем",
                                      "s": )" + Value(GB(atMost(1'000'000) + block())).dump() +
                                 R"(, "on": 0, "forever": 1})"));
    // What lies in the Trash is not part of the junk total.
    EXPECT_EQ(big["junk"], 0.0);
}

// Without leave to list the Trash, its size is what this program moved there and could put back.
TEST(Junk, UnreadableTrashCountsWhatWasMovedThere) {
    auto caches = Fixture::path("Library/Caches");
    // The registered size is what gets counted here, not the one block each file takes on disk.
    // The first deed brings the sum to 1'000'000, which is not over the threshold; the second adds
    // 1 byte and crosses it.
    struct Case { const char* name; int64_t registered; bool shown; };
    const Case cases[] = {{"a", 1'000'000, false}, {"b", 1, true}};  // the deeds add up
    int64_t resting = 0;
    fs::create_directories(os::trashFolder());
    for (auto& c : cases) {
        Fixture::allocated(caches + "/" + c.name, block());
        // The previous round left the folder without read permission, so full access is given back
        // before the next move.
        fs::permissions(os::trashFolder(), fs::perms::owner_all, fs::perm_options::add);
        auto moved = Bin::move({Registry::add(caches + "/" + c.name, c.registered, Rule::cache, caches)});
        ASSERT_EQ(moved["n"], 1) << moved;
        resting += c.registered;
        Fixture::giveAway(Fixture::home());
        // Write and execute without read: entries can be reached by name, but the folder cannot be
        // listed. Root ignores these bits, which is why the scan below runs unprivileged.
        fs::permissions(os::trashFolder(), fs::perms::owner_write | fs::perms::owner_exec);
        auto said = Fixture::unprivileged([] { return Junk::scan().dump(); });
        // Parsing without exceptions gives a discarded value for bad text, so the assertion below
        // can print what came back instead of the test ending in a throw.
        auto result = Value::parse(said, nullptr, false);
        ASSERT_TRUE(result.is_object()) << said;
        EXPECT_EQ(result["bin"], GB(resting)) << c.name;
        auto bin = category(result, "bin");
        ASSERT_EQ(bin != nullptr, c.shown) << c.name;
        if (bin) EXPECT_EQ((*bin)["d"], "то, что убрано этой программой. Удаляется насовсем");
    }
}

TEST(Junk, MailIsOneRowAndEveryAttachmentIsRegistered) {
    auto folder = Fixture::path("Library/Containers/com.apple.mail/Data/Library/Mail Downloads");
    // Each file is small, but 40 of 50'000 bytes come to 2'000'000, enough for the category, whose
    // threshold applies to the sum.
    for (int i = 0; i < 40; i++) Fixture::allocated(folder + "/" + std::to_string(i) + ".pdf", 50'000);
    Told told;
    auto result = Junk::scan(told.progress());
    auto mail = category(result, "mail");
    ASSERT_NE(mail, nullptr);
    ASSERT_EQ((*mail)["sub"].size(), 1u);
    auto& row = (*mail)["sub"][0];
    EXPECT_EQ(row[0], "открытые вложения · 40");
    EXPECT_EQ(row[1], (*mail)["s"]);
    auto ids = row[3].get<std::vector<std::string>>();
    ASSERT_EQ(ids.size(), 40u);
    for (auto& id : ids) {
        auto found = Registry::get(id);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->rule, Rule::cache);
        EXPECT_EQ(found->under, folder);
        EXPECT_EQ(fs::path(found->path).parent_path(), folder);
    }
    // Mail is the last area reported here, and its figure is the same as the category's.
    EXPECT_EQ(told.reports.back(), std::make_pair(std::string("~/Library/Mail  ·  вложения"), (*mail)["s"].get<double>()));
}

TEST(Junk, CacheCategoryExplainsItself) {
    struct Case { int count; const char* d; size_t rows; };
    const Case cases[] = {
        {1, "c01", 1},
        {2, "c02, c01", 2},
        {3, "c03, c02 и ещё 1", 3},
        {9, "c09, c08 и ещё 7", 9},
        {11, "c11, c10 и ещё 9", 10},
    };
    // The description names the two largest and counts the others, whatever the rows do: eleven
    // caches read "c11, c10 и ещё 9" although they fold into ten rows. Sizes grow with the number,
    // so c11 is the largest.
    for (auto& c : cases) {
        clearHome();
        for (int i = 1; i <= c.count; i++) {
            char name[8];
            snprintf(name, sizeof name, "c%02d", i);
            Fixture::allocated(Fixture::path("Library/Caches/") + name, atMost(1'000'000) + i * block());
        }
        auto result = Junk::scan();
        auto cache = category(result, "cache");
        ASSERT_NE(cache, nullptr) << c.count;
        EXPECT_EQ((*cache)["d"], c.d) << c.count;
        EXPECT_EQ((*cache)["sub"].size(), c.rows) << c.count;
        EXPECT_EQ((*cache)["on"], 1);
    }
}

TEST(Junk, PassesOverSystemOwnAndDeveloperCaches) {
    for (auto name : {"com.apple.Safari", ".hidden", "com.thornquillow.brinefold", "Homebrew", "CloudKit",
                      "com.crashlytics.data", "Metadata2"})
        Fixture::allocated(Fixture::path("Library/Caches/") + name, 3'000'000);
    // Smaller than Metadata2, so it comes second in the expected labels.
    Fixture::allocated(Fixture::path("Library/Caches/homebrew"), 2'000'000);
    auto result = Junk::scan();
    EXPECT_EQ(labels(category(result, "cache")), (std::vector<std::string>{"Metadata2", "homebrew"}));
    // Passed over is not the same as held: these folders appear neither among the rows nor in the
    // held figure.
    EXPECT_EQ(result["held"]["gb"], 0.0);
    auto caches = Fixture::path("Library/Caches");
    for (auto& row : (*category(result, "cache"))["sub"]) {
        auto found = Registry::get(row[3][0]);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->rule, Rule::cache);
        EXPECT_EQ(found->under, caches);
    }
}

// A folder the skip list keeps is shown held with its reason, never chosen, and counted in no
// total: the cleaning never touches it, so no figure may promise it.
TEST(Junk, RowsSayWhereTheyLieAndHoldWhatTheRulesRefuse) {
    Fixture::allocated(Fixture::path("Library/Caches/com.example.kept/blob"), 3'000'000);
    Fixture::allocated(Fixture::path("Library/Caches/com.example.gone/blob"), 2'000'000);
    auto mail = Fixture::path("Library/Containers/com.apple.mail/Data/Library/Mail Downloads");
    // The attachments counted are the entries directly in the folder, here a and b, not the files
    // inside them. Together they pass the threshold of the mail category.
    for (auto name : {"a/1.pdf", "b/2.pdf"}) Fixture::allocated(mail + "/" + name, 600'000);
    Prefs::set("skip", Value::array({Fixture::path("Library/Caches/com.example.kept")}));
    auto result = Junk::scan();
    auto cache = category(result, "cache");
    // Taken back before the first assertion, so that a failure cannot leave the exclusion in force
    // for later tests.
    Prefs::remove("skip");
    // Rows are read by position: 2 is whether it is chosen, 3 the identifiers, 4 the place, 5 the
    // reason it is held, 7 the parts it opens to.
    auto& rows = (*cache)["sub"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][2], 0);  // held: never chosen beforehand
    EXPECT_EQ(rows[0][4], "~/Library/Caches/com.example.kept");
    EXPECT_EQ(rows[0][5], "папка в исключениях");
    EXPECT_EQ(rows[1][2], 1);
    EXPECT_EQ(rows[1][4], "~/Library/Caches/com.example.gone");
    EXPECT_EQ(rows[1][5], "");
    EXPECT_NEAR((*cache)["s"].get<double>(), GB(treeSize(Fixture::path("Library/Caches/com.example.gone"))), 1e-9);
    auto& attachments = (*category(result, "mail"))["sub"][0];  // a row of many: the folder they lie in
    EXPECT_EQ(attachments[4], "~/Library/Containers/com.apple.mail/Data/Library/Mail Downloads");
    ASSERT_EQ(attachments[7].size(), 2u);  // and opens to each of them
    std::vector<std::string> each;
    for (auto& part : attachments[7]) each.push_back(part[4]);
    // Both parts have the same size, so the test does not rely on their order.
    std::ranges::sort(each);
    EXPECT_EQ(each, (std::vector<std::string>{tilde(mail + "/a"), tilde(mail + "/b")}));
}

// The "ещё N" row opens: each folded row with its own place, the ~/.cache ones under ~/.cache
// and none under the macOS folder; the row itself names no one folder, as they lie apart.
TEST(Junk, FoldedRowOpensToItsItemsWhereTheyLie) {
    clearHome();
    fs::remove_all(Fixture::path(".cache"));
    // Twelve caches in all. c10 down to c2 take the nine rows; c1 and the two smaller ones under
    // ~/.cache are left for the summary, which is therefore at index 9.
    for (int i = 1; i <= 10; i++)
        Fixture::allocated(Fixture::path("Library/Caches/c" + std::to_string(i)), 3'000'000 + i * block());
    Fixture::allocated(Fixture::path(".cache/fontconfig/blob"), 1'500'000);
    Fixture::allocated(Fixture::path(".cache/mesa_shader_cache/blob"), 1'200'000);
    auto result = Junk::scan();
    // clearHome does not empty this folder, so the test removes it itself once the scan is done.
    fs::remove_all(Fixture::path(".cache"));
    auto& sub = (*category(result, "cache"))["sub"];
    auto& folded = sub[9];
    ASSERT_EQ(folded[0], "ещё 3");
    EXPECT_EQ(folded[4], "");
    ASSERT_EQ(folded.size(), 8u);
    EXPECT_GT(folded[6].get<int64_t>(), 0);
    std::vector<std::string> ids, places;
    for (auto& part : folded[7]) {
        ASSERT_EQ(part[3].size(), 1u);
        ids.push_back(part[3][0]);
        places.push_back(part[4]);
        EXPECT_EQ(part[4], tilde(Registry::get(part[3][0])->path));
    }
    // The parts are ordered by size, the summary's identifiers by name, so they can be compared
    // only after sorting.
    std::ranges::sort(ids);
    EXPECT_EQ(ids, folded[3].get<std::vector<std::string>>());
    EXPECT_EQ(places, (std::vector<std::string>{"~/Library/Caches/c1", "~/.cache/fontconfig", "~/.cache/mesa_shader_cache"}));
    // A row that stands for a single folder has no eighth field, since there is nothing to open.
    for (auto& row : sub) EXPECT_FALSE(row[0] != "ещё 3" && row.size() > 7) << row[0];
}

TEST(Junk, InstallersOnlyOfInstalledPrograms) {
    Fixture::app(Fixture::path("Applications/Firefox.app"), "org.mozilla.firefox");
    // A null key means the file must appear in neither category. Setup.pkg names no installed
    // program, a zip is not taken for an installer, and a name starting with a dot is passed over.
    // Letter case does not matter, in the program's name or in the extension.
    struct Case { const char* name; const char* key; };
    const Case cases[] = {
        {"Firefox 120.0.dmg", "setup"},
        {"firefox-setup.PKG", "setup"},
        {"Setup.pkg", nullptr},
        {"Firefox.zip", nullptr},
        {".Firefox.dmg", nullptr},
        {"notes.part", "part"},
        {"Safari.download", "part"},
    };
    for (auto& c : cases) {
        // Three blocks are enough, as neither category of downloads waits for a megabyte.
        Fixture::allocated(Fixture::path("Downloads/") + c.name, 3 * block());
        // Two days old, because a broken-off download less than a day old is not offered.
        Fixture::age(Fixture::path("Downloads/") + c.name, 2);
    }
    Told told;
    auto result = Junk::scan(told.progress());
    for (auto& c : cases) {
        for (auto key : {"setup", "part"})
            EXPECT_EQ(listed(result, key, c.name), c.key && std::string(c.key) == key) << c.name << " in " << key;
    }
    auto id = (*category(result, "setup"))["sub"][0][3][0].get<std::string>();
    EXPECT_EQ(Registry::get(id)->rule, Rule::file);
    EXPECT_EQ(Registry::get(id)->under, Fixture::path("Downloads"));
    std::vector<std::string> said;
    for (auto& [label, gb] : told.reports) said.push_back(label);
    EXPECT_EQ(said, (std::vector<std::string>{"~/Library/Caches", "~/Library/Logs", "~/Downloads  ·  недокачанное",
                                              "~/Downloads  ·  установщики"}));

    // A global switch, set back right after the scan so that no failing check can leave it on. The
    // files are still in place, yet both categories of downloads disappear.
    Junk::cautious = true;
    auto careful = Junk::scan();
    Junk::cautious = false;
    EXPECT_EQ(category(careful, "setup"), nullptr);
    EXPECT_EQ(category(careful, "part"), nullptr);
}

// Real programs run from bundles; their caches must stay while they run, and be offered once they end.
TEST(Junk, CachesOfRunningProgramsAreHeld) {
    Processes programs;
    programs.start(running("Quillplayer", "org.ex.quillplayer"));
    programs.start(running("Homebrew Quill", "org.quillbox.client"));
    // Programs are named in the held figure only above 20'000'000 bytes, so one size sits on that
    // limit and the other a block over it.
    auto over = atMost(20'000'000) + block(), at = atMost(20'000'000);
    struct Case { const char* name; int64_t bytes; bool held; };
    const Case cases[] = {
        {"ORG.EX.QUILLPLAYER", over, true},           // the identifier in other letter case
        {"Quillbox", over + block(), true},           // a piece of an identifier between dots
        {"quillplayer", at, true},                    // the identifier's last piece; too small to name
        {"Quill", 2'000'000, true},                   // the start of a running program's name
        {"homebrew quill cache", 2'000'000, true},    // starts with a running program's name
        {"homebrew", 2'000'000, true},
        {"Homebrew", over, false},                    // a developer cache: passed over, not held
        {"ex", 2'000'000, false},                     // two letters match an identifier exactly or not at all
        {"quillbox.client.cache", 2'000'000, false},  // dotted: only the exact identifier
    };
    for (auto& c : cases) Fixture::allocated(Fixture::path("Library/Caches/") + c.name, c.bytes);

    auto result = Junk::scan();
    auto cache = category(result, "cache");
    ASSERT_NE(cache, nullptr);
    for (auto& c : cases)
        EXPECT_EQ(listed(result, "cache", Junk::pretty(c.name)), !c.held && c.name != std::string("Homebrew")) << c.name;
    // All six held caches are counted here, whatever their size.
    EXPECT_TRUE((*cache)["d"].get<std::string>().ends_with(". Работающие программы пропущены: 6"));
    // Only the two caches over the limit make up this figure: over for the identifier in capitals
    // and over + block for Quillbox, which is larger and so named first. The one exactly on the
    // limit and the small ones are left out, and "more" stays 0.
    EXPECT_EQ(result["held"], Value::parse(R"({"gb": )" + Value(GB(2 * over + block())).dump() +
                                           R"(, "names": ["Quillbox", "QUILLPLAYER"], "more": 0})"));

    // Returns only once the processes are reaped, so the next scan sees them as ended.
    programs.stop();
    auto after = Junk::scan();
    EXPECT_TRUE(listed(after, "cache", "QUILLPLAYER"));
    EXPECT_TRUE(listed(after, "cache", "Quillbox"));
    EXPECT_EQ(after["held"]["names"], Value::array());
}

// The page sees each area's size as it is measured, then the answer; the scan's time is kept.
TEST(Junk, BridgeReportsProgressBeforeAnswering) {
    Fixture::allocated(Fixture::path("Library/Caches/Quillcache"), 2'000'000);
    // Guards the list because scripts may be shown from the thread that does the work.
    std::mutex lock;
    std::vector<std::string> shown;
    Bridge::attach({.show = [&](const std::string& script) {
        std::lock_guard hold(lock);
        shown.push_back(script);
    }});
    auto before = now();
    Bridge::receive(R"({"id": 4, "cmd": "junk"})");
    // The command is answered in the background, so the list is complete only after this.
    Work::wait();
    // The callback refers to the test's own locals and must be detached before they go.
    Bridge::attach({});
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], Bridge::eventScript("found", Value::array({"~/Library/Caches", GB(treeSize(
                                                             Fixture::path("Library/Caches/Quillcache")))})));
    EXPECT_EQ(shown[1], Bridge::eventScript("found", Value::array({"~/Library/Logs", 0.0})));
    EXPECT_TRUE(shown[2].starts_with("window.__bf && __bf(4, {\"v\":{\"cats\":[{\"key\":\"cache\"")) << shown[2];
    // The stored time has to fall between the moment before the command and now, which shows that
    // this scan wrote it.
    EXPECT_GE(Prefs::real("lastScan"), before);
    EXPECT_LE(Prefs::real("lastScan"), now());
}
