#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "bridge/commands.h"
#include "core/paths.h"
#include "disk/copies.h"
#include "disk/walk.h"
#include "fixtures/home.h"
#include "platform/os.h"
#include "removal/registry.h"

namespace {

constexpr int64_t MB = 1'000'000;

std::string noise(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(n, 0);
    for (auto& c : out) c = char(random());
    return out;
}

void write(const std::string& rel, const std::string& content, double days = 10) {
    Fixture::file(Fixture::path(rel), content);
    Fixture::age(Fixture::path(rel), days);
}

Walk& walked() {
    auto& walk = Walk::shared();
    walk.forget();
    walk.ensure();
    return walk;
}

// The sets as home-relative paths, in order; inside a set the file system's listing order
// decides, so the paths of a set are sorted.
std::vector<std::vector<std::string>> named(const std::vector<std::vector<Walk::File>>& sets) {
    std::vector<std::vector<std::string>> out;
    for (auto& set : sets) {
        out.emplace_back();
        for (auto& f : set) out.back().push_back(f.path.substr(Fixture::home().size() + 1));
        std::sort(out.back().begin(), out.back().end());
    }
    return out;
}

void changedAt(const std::string& rel, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, Fixture::path(rel).c_str(), times, 0);
}

// The walk's record of a file made by the test itself.
Walk::File record(const std::string& path, int64_t size) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {path, size, st.st_size, st.st_mtim.tv_sec, st.st_ino, false, st.st_dev, os::mountId(AT_FDCWD, path).value_or(0)};
}

// A file of that length that reads as zeros, without taking the disk.
std::string hollow(const std::string& rel, int64_t length) {
    auto path = Fixture::path(rel);
    Fixture::file(path);
    EXPECT_EQ(truncate(path.c_str(), length), 0);
    return path;
}

std::vector<std::string> places(const Value& row) {
    std::vector<std::string> out;
    for (auto& p : row["places"]) out.push_back(p["dir"].get<std::string>() + "/" + p["name"].get<std::string>());
    return out;
}

}  // namespace

TEST(Copies, OnlyWholeIdenticalContentMakesASet) {
    auto content = noise(5 * MB, 1);
    write("Documents/contract.pdf", content, 30);
    write("Downloads/contract.pdf", content, 5);
    // Same length, same first and last 64 KiB, another middle: a decoy.
    auto middle = content;
    middle[2 * MB] ^= 1;
    write("Documents/decoy.pdf", middle);
    // Near-copies of one another that differ from the first two only in the middle: a set of
    // their own.
    middle[4 * MB] ^= 1;
    write("Documents/near-a.pdf", middle);
    write("Documents/near-b.pdf", middle);
    auto three = noise(3 * MB, 2);
    write("Music/a.wav", three);
    write("Music/b.wav", three);
    write("Music/c.wav", three);
    write("Music/d.wav", noise(3 * MB, 3));
    write("Music/short.wav", noise(3 * MB - 1, 3));

    // Three copies of 3 MB free 6 MB, two of 5 MB free 5 MB.
    auto& walk = walked();
    auto sets = named(walk.copies(90));
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0], (std::vector<std::string>{"Music/a.wav", "Music/b.wav", "Music/c.wav"}));
    std::sort(sets.begin() + 1, sets.end());
    EXPECT_EQ(sets[1], (std::vector<std::string>{"Documents/contract.pdf", "Downloads/contract.pdf"}));
    EXPECT_EQ(sets[2], (std::vector<std::string>{"Documents/near-a.pdf", "Documents/near-b.pdf"}));
    auto rows = Files::copies();
    ASSERT_EQ(rows.size(), 3u);
    auto contract = rows[1]["n"] == "contract.pdf" ? rows[1] : rows[2];
    EXPECT_EQ(places(contract), (std::vector<std::string>{"~/Documents/contract.pdf", "~/Downloads/contract.pdf"}));
    EXPECT_EQ(contract["k"], 2);
}

// Files longer than what is read of them at once: two sets side by side in one size group,
// told apart only far in, and a file that differs from its set just before the last 64 KiB.
TEST(Copies, LongFilesAreComparedToTheirEnd) {
    auto content = noise(20 * MB, 4);
    auto far = content;
    far[17 * MB] ^= 1;
    auto late = far;
    late[20 * MB - 70'000] ^= 1;
    for (auto name : {"a", "b"}) {
        write(std::string("Videos/same-") + name, content);
        write(std::string("Videos/far-") + name, far);
    }
    write("Videos/late", late);
    auto sets = named(walked().copies(90));
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(sets, (std::vector<std::vector<std::string>>{{"Videos/far-a", "Videos/far-b"},
                                                           {"Videos/same-a", "Videos/same-b"}}));
}

// With no walk stored, the finder walks only where candidates come from, and finds what the
// whole walk finds; a stored whole walk is used as it is.
TEST(Copies, AFreshSearchWalksOnlyWhereCandidatesComeFrom) {
    auto content = noise(2 * MB, 5);
    for (auto rel : {"Documents/a.bin", "Documents/deep/b.bin", "c.bin", "Library/Caches/d.bin", ".cache/e.bin",
                     "Applications/f.bin", "Documents/Tool.app/g.bin"})
        write(rel, content);
    for (int i = 0; i < 50; i++) write("Library/Logs/" + std::to_string(i) + ".log", "x");
    auto& whole = Walk::shared();
    whole.forget();
    auto& own = Walk::candidates();
    own.forget();
    auto rows = Files::copies();
    EXPECT_EQ(whole.root, nullptr);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["k"], 3);
    whole.ensure();
    EXPECT_EQ(&Walk::forCopies(), &whole);
    EXPECT_EQ(named(own.copies(90)), named(whole.copies(90)));
    EXPECT_LT(own.files + 50, whole.files);
    own.forget();
}

TEST(Copies, RowsPutTheCopyToKeepFirstAndRegisterEveryCopy) {
    auto content = noise(2 * MB, 4);
    write("Downloads/report.pdf", content, 1);
    write("Desktop/report.pdf", content, 2);
    write("Documents/report (1).pdf", content, 300);
    write("Documents/report.pdf", content, 3);

    walked();
    auto rows = Files::copies();
    ASSERT_EQ(rows.size(), 1u);
    auto& row = rows[0];
    EXPECT_EQ(row["k"], 4);
    // The place and the name outweigh the age.
    EXPECT_EQ(places(row), (std::vector<std::string>{"~/Documents/report.pdf", "~/Documents/report (1).pdf",
                                                     "~/Desktop/report.pdf", "~/Downloads/report.pdf"}));
    EXPECT_EQ(row["n"], "report.pdf");
    EXPECT_EQ(row["kind"], "Документ");
    EXPECT_EQ(row["tone"], 3);
    // The ids are the duplicate finder's own: the plain "trash" takes none of them.
    for (auto& p : row["places"]) EXPECT_FALSE(Registry::get(p["id"])) << p["id"];
    Value all = Value::array();
    for (auto& p : row["places"]) all.push_back(p["id"]);
    EXPECT_EQ((*Commands::run("trash", {{"ids", all}}))["n"], 0);
}

TEST(Copies, RankByPlaceAndName) {
    struct Case { const char* rel; int rank; };
    const Case cases[] = {
        {"Downloads/a.mov", 3},          {"Desktop/a.mov", 2},
        {"Documents/report (1).pdf", 1}, {"Documents/report.pdf", 0},
        {"Documents/a copy.mov", 1},     {"Documents/a.mov", 0},
        {"Documents/Отчёт Копия.docx", 1}, {"Documents/(1)x.pdf", 0},
        {"Documents/Downloads/a.mov", 0}, {"Documents/copy.mov", 0},
    };
    for (auto& c : cases) EXPECT_EQ(Files::rank(Fixture::path(c.rel)), c.rank) << c.rel;
}

TEST(Copies, EqualRankGoesByAgeThenPathLength) {
    auto content = noise(MB, 5);
    write("Documents/longer-name.bin", content);
    write("Documents/b.bin", content);
    write("Music/x.bin", content);
    changedAt("Documents/longer-name.bin", 1'600'000'000);
    changedAt("Documents/b.bin", 1'600'000'001);
    changedAt("Music/x.bin", 1'600'000'000);
    walked();
    auto got = places(Files::copies()[0]);
    EXPECT_EQ(got, (std::vector<std::string>{"~/Music/x.bin", "~/Documents/longer-name.bin", "~/Documents/b.bin"}));
}

TEST(Copies, SetsGoByTheSpaceTheyFreeAndAtMost80ReachThePage) {
    auto& walk = walked();
    // Files full of holes read fast and take no disk; the walk's records give their sizes.
    walk.loose.clear();
    for (int i = 0; i < 81; i++)
        for (int copy = 0; copy < 2; copy++)
            walk.loose.push_back(record(hollow("Holes/" + std::to_string(i) + "-" + std::to_string(copy), MB + i), (i + 1) * MB));
    // Four copies of 1 MB free 3 MB; two of 2.5 MB free 2.5 MB.
    for (int copy = 0; copy < 4; copy++) walk.loose.push_back(record(hollow("Four/" + std::to_string(copy), 3 * MB), MB));
    auto sets = walk.copies(90);
    ASSERT_EQ(sets.size(), 82u);
    EXPECT_EQ(sets[0][0].length, MB + 80);
    EXPECT_EQ(sets[78][0].length, 3 * MB);   // 3 MB, after the pairs of 4 MB and more
    EXPECT_EQ(sets[79][0].length, MB + 2);  // 3 MB too: equal space keeps the order of the groups
    EXPECT_EQ(sets[80][0].length, MB + 1);
    auto rows = Files::copies();
    ASSERT_EQ(rows.size(), 80u);
    for (auto& row : rows)  // the two that free the least stay out
        for (auto& p : places(row)) EXPECT_FALSE(p.starts_with("~/Holes/0-") || p.starts_with("~/Holes/1-")) << p;
    walk.forget();
}

TEST(Copies, ProgressEvery20SizeGroups) {
    auto& walk = walked();
    walk.loose.clear();
    for (int i = 0; i < 90; i++) walk.loose.push_back({Fixture::path("gone/" + std::to_string(i)), MB, MB + i / 2, 0, 0, false});
    std::vector<std::pair<int64_t, int64_t>> calls;
    EXPECT_TRUE(walk.copies(90, [&](int64_t started, int64_t total) { calls.push_back({started, total}); }).empty());
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{20, 45}, {40, 45}}));
    walk.forget();
}

TEST(Copies, FilesGoneSinceTheWalkAreLeftOut) {
    auto content = noise(MB, 6);
    write("Documents/a.bin", content);
    write("Documents/b.bin", content);
    write("Music/c.bin", noise(MB, 7));
    write("Music/d.bin", noise(MB, 7));
    auto& walk = walked();
    unlink(Fixture::path("Documents/b.bin").c_str());
    EXPECT_EQ(named(walk.copies(90)), (std::vector<std::vector<std::string>>{{"Music/c.bin", "Music/d.bin"}}));
    // With no time left, no group is compared.
    EXPECT_TRUE(walk.copies(-1).empty());
}

namespace {

// The ids of every row, by the home-relative path of each copy.
std::map<std::string, std::string> idsByPlace(const Value& rows) {
    std::map<std::string, std::string> out;
    for (auto& row : rows)
        for (auto& p : row["places"]) out[p["dir"].get<std::string>().substr(2) + "/" + p["name"].get<std::string>()] = p["id"];
    return out;
}

// One byte of the middle changed in place.
void flip(const std::string& path) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(MB / 2);
    char c = char(f.get());
    f.seekp(MB / 2);
    f.put(char(c ^ 1));
}

std::map<std::string, std::string> stayed(const Value& answer) {
    std::map<std::string, std::string> out;
    for (auto& s : answer["stay"]) out[s["id"]] = s["why"];
    return out;
}

}  // namespace

TEST(Copies, EverySetKeepsACopyWhateverThePageSends) {
    auto content = noise(MB, 8);
    write("Documents/a.bin", content, 30);
    write("Downloads/a.bin", content, 5);
    write("Desktop/a.bin", content, 5);
    walked();
    auto ids = idsByPlace(Files::copies());
    Value all = Value::array({ids["Downloads/a.bin"], ids["Documents/a.bin"], ids["Desktop/a.bin"], ids["Documents/a.bin"]});
    EXPECT_EQ((*Commands::run("trash", {{"ids", all}}))["n"], 0);
    auto answer = *Commands::run("dup.trash", {{"ids", all}});
    EXPECT_EQ(answer["n"], 2);
    EXPECT_EQ(answer["failed"], 1);
    EXPECT_EQ(answer["why"], "одна копия остаётся");
    EXPECT_EQ(stayed(answer), (std::map<std::string, std::string>{{ids["Documents/a.bin"], "одна копия остаётся"}}));
    EXPECT_TRUE(exists(Fixture::path("Documents/a.bin")));
    EXPECT_FALSE(exists(Fixture::path("Downloads/a.bin")));
    // What stays is kept against a second try too.
    EXPECT_EQ((*Commands::run("dup.trash", {{"ids", all}}))["n"], 0);
    EXPECT_TRUE(exists(Fixture::path("Documents/a.bin")));
}

// Each chosen copy is the second of its own set, the first being the one kept.
TEST(Copies, EachCopyIsCheckedAgainJustBeforeItMoves) {
    struct Case { const char* name; std::function<void(const std::string& kept, const std::string& copy)> since; const char* why; };
    const Case cases[] = {
        {"untouched", [](auto&, auto&) {}, nullptr},
        {"edited", [](auto&, auto& copy) {
             flip(copy);
             Fixture::age(copy, 1);
         }, "файл изменился после поиска"},
        {"edited, time put back", [](auto&, auto& copy) {
             struct stat st;
             lstat(copy.c_str(), &st);
             flip(copy);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             utimensat(AT_FDCWD, copy.c_str(), times, AT_SYMLINK_NOFOLLOW);
         }, "копии больше не совпадают"},
        {"a folder now", [](auto&, auto& copy) {
             unlink(copy.c_str());
             Fixture::folder(copy);
         }, "на месте файла теперь папка или ссылка"},
        {"a link to the kept copy now", [](auto& kept, auto& copy) {
             unlink(copy.c_str());
             Fixture::link(kept, copy);
         }, "на месте файла теперь папка или ссылка"},
        {"kept copy gone", [](auto& kept, auto&) { unlink(kept.c_str()); }, "копии, которая остаётся, больше нет"},
        {"kept copy edited", [](auto& kept, auto&) {
             std::ofstream(kept, std::ios::app) << "more";
         }, "копии, которая остаётся, больше нет"},
    };
    for (int n = 0; n < int(std::size(cases)); n++) {
        auto content = noise(MB + n, 10 + n);
        write("Documents/" + std::to_string(n) + ".bin", content, 30);
        write("Downloads/" + std::to_string(n) + ".bin", content, 5);
    }
    walked();
    auto ids = idsByPlace(Files::copies());
    Value chosen = Value::array();
    int n = 0;
    for (auto& c : cases) {
        auto name = std::to_string(n++) + ".bin";
        c.since(Fixture::path("Documents/" + name), Fixture::path("Downloads/" + name));
        chosen.push_back(ids["Downloads/" + name]);
    }
    auto answer = *Commands::run("dup.trash", {{"ids", chosen}});
    auto stay = stayed(answer);
    EXPECT_EQ(answer["n"], 1);
    EXPECT_EQ(answer["failed"], int(std::size(cases)) - 1);
    n = 0;
    for (auto& c : cases) {
        auto id = ids["Downloads/" + std::to_string(n++) + ".bin"];
        EXPECT_EQ(stay.contains(id) ? stay[id] : "", c.why ? c.why : "") << c.name;
    }
    EXPECT_FALSE(exists(Fixture::path("Downloads/0.bin")));
    EXPECT_TRUE(exists(Fixture::path("Downloads/1.bin")));
}

TEST(Copies, OneFileReachedByTwoNamesIsNoCopyOfItself) {
    auto content = noise(MB, 20);
    write("Documents/a.bin", content);
    write("Documents/b.bin", content);
    write("Music/c.bin", content);
    write("Music/d.bin", noise(MB, 21));
    auto& walk = walked();
    // Since the walk, b became another name of a, and d shows c through a bind mount.
    ASSERT_EQ(unlink(Fixture::path("Documents/b.bin").c_str()), 0);
    ASSERT_EQ(link(Fixture::path("Documents/a.bin").c_str(), Fixture::path("Documents/b.bin").c_str()), 0);
    bool bound = mount(Fixture::path("Music/c.bin").c_str(), Fixture::path("Music/d.bin").c_str(), nullptr, MS_BIND, nullptr) == 0;
    auto sets = named(walk.copies(90));
    if (bound) umount2(Fixture::path("Music/d.bin").c_str(), MNT_DETACH);
    // a and c are still two files alike; neither is offered beside another name of itself.
    EXPECT_EQ(sets, (std::vector<std::vector<std::string>>{{"Documents/a.bin", "Music/c.bin"}}));
    if (!bound) return;
    // A walk over the bind mount meets c twice, as c and as d: still one file; a, now of two
    // names, is one candidate under its first name.
    ASSERT_EQ(mount(Fixture::path("Music/c.bin").c_str(), Fixture::path("Music/d.bin").c_str(), nullptr, MS_BIND, nullptr), 0);
    auto again = named(walked().copies(90));
    umount2(Fixture::path("Music/d.bin").c_str(), MNT_DETACH);
    EXPECT_EQ(again, (std::vector<std::vector<std::string>>{{"Documents/a.bin", "Music/c.bin"}}));
}

// What took a candidate's place since the walk is never read: a FIFO would wait for a writer
// for good, a device may never end.
TEST(Copies, ComparingNeverWaitsAndKeepsToTheBudget) {
    struct Case { const char* name; std::function<bool(const std::string&)> put; };
    const Case cases[] = {
        {"fifo", [](auto& p) { return mkfifo(p.c_str(), 0644) == 0; }},
        {"link to a fifo", [](auto& p) { return mkfifo((p + ".fifo").c_str(), 0644) == 0 && symlink((p + ".fifo").c_str(), p.c_str()) == 0; }},
        {"link to /dev/zero", [](auto& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
        {"device", [](auto& p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; }},
    };
    int64_t length = MB;
    std::vector<std::string> replaced;
    // Zeros, as a device gives them: the samples agree, and the whole files must decide.
    for (auto& c : cases) {
        write("Documents/" + std::string(c.name) + "-a", std::string(size_t(length), '\0'));
        write("Documents/" + std::string(c.name) + "-b", std::string(size_t(length++), '\0'));
    }
    write("Music/kept-a", std::string(size_t(length), '\0'));
    write("Music/kept-b", std::string(size_t(length), '\0'));
    auto& walk = walked();
    for (auto& c : cases) {
        auto path = Fixture::path("Documents/" + std::string(c.name) + "-b");
        unlink(path.c_str());
        if (c.put(path)) replaced.push_back(path);
    }
    auto done = std::make_shared<std::promise<std::vector<std::vector<std::string>>>>();
    auto result = done->get_future();
    std::thread([&walk, done] { done->set_value(named(walk.copies(5))); }).detach();
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Let a reader stuck on a FIFO go before failing.
        for (auto& p : replaced) close(open(p.c_str(), O_WRONLY | O_NONBLOCK));
        FAIL() << "the comparison waited past its budget";
    }
    EXPECT_EQ(result.get(), (std::vector<std::vector<std::string>>{{"Music/kept-a", "Music/kept-b"}}));
}

TEST(Copies, ABudgetRunningOutStopsEvenInsideOneComparison) {
    auto& walk = walked();
    walk.loose.clear();
    // Two files of holes read fast, but 64 GB of them take far longer than the budget.
    for (auto name : {"a", "b"}) walk.loose.push_back(record(hollow(std::string("Huge/") + name, 64'000 * MB), 0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(walk.copies(0.2).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    walk.forget();
}

// The size groups are started in order, so however early the budget runs out, what was
// compared is the groups that free the most.
TEST(Copies, UnderTheBudgetTheGroupsThatFreeTheMostGoFirst) {
    auto& walk = walked();
    walk.loose.clear();
    for (int i = 0; i < 40; i++)
        for (int copy = 0; copy < 2; copy++)
            walk.loose.push_back(record(hollow("Holes/" + std::to_string(i) + "-" + std::to_string(copy), MB + i), MB + i));
    std::vector<int64_t> calls;
    auto sets = walk.copies(1, [&](int64_t started, int64_t) {
        calls.push_back(started);
        if (started == 20) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    });
    EXPECT_EQ(calls, (std::vector<int64_t>{20}));
    ASSERT_GE(sets.size(), 19u);
    for (size_t i = 0; i < sets.size(); i++) EXPECT_EQ(sets[i][0].length, MB + 39 - int64_t(i)) << i;
    walk.forget();
}

// A file of several names is one candidate, its names listed together, and a separate copy of
// it is found. Moving one of its names to the Trash frees nothing while another remains.
TEST(Copies, AFileOfSeveralNamesIsOneCopyWithItsNames) {
    auto content = noise(2 * MB, 30);
    write("Documents/archive.zip", content, 40);
    Fixture::folder(Fixture::path("Desktop"));
    ASSERT_EQ(::link(Fixture::path("Documents/archive.zip").c_str(), Fixture::path("Desktop/archive-link.zip").c_str()), 0);
    write("Downloads/archive.zip", content, 5);
    write("Music/alone.bin", noise(2 * MB, 31));
    ASSERT_EQ(::link(Fixture::path("Music/alone.bin").c_str(), Fixture::path("Music/alone-link.bin").c_str()), 0);
    for (auto* walk : {&Walk::shared(), &Walk::candidates()}) {
        walk->forget();
        walk->ensure();
        auto sets = named(walk->copies(90));
        ASSERT_EQ(sets.size(), 1u);  // names of one file are never copies of each other
        EXPECT_TRUE(sets[0] == (std::vector<std::string>{"Documents/archive.zip", "Downloads/archive.zip"}) ||
                    sets[0] == (std::vector<std::string>{"Desktop/archive-link.zip", "Downloads/archive.zip"}));
    }
    Walk::candidates().forget();
    walked();
    auto rows = Files::copies();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["k"], 2);
    auto& linked = rows[0]["places"][0];
    EXPECT_EQ(linked["links"], 2);
    ASSERT_EQ(linked["also"].size(), 1u);
    auto names = std::set<std::string>{linked["dir"].get<std::string>() + "/" + linked["name"].get<std::string>(),
                                       linked["also"][0].get<std::string>()};
    EXPECT_EQ(names, (std::set<std::string>{"~/Documents/archive.zip", "~/Desktop/archive-link.zip"}));
    EXPECT_FALSE(rows[0]["places"][1].contains("links"));

    // The separate copy stays; the chosen name goes, and the file stays under its other name.
    auto answer = *Commands::run("dup.trash", {{"ids", Value::array({linked["id"]})}});
    EXPECT_EQ(answer["n"], 1);
    EXPECT_EQ(answer["kept"], 1);
    EXPECT_EQ(answer["gb"], 0);
    EXPECT_TRUE(exists(Fixture::path("Downloads/archive.zip")));
    EXPECT_NE(exists(Fixture::path("Documents/archive.zip")), exists(Fixture::path("Desktop/archive-link.zip")));
}
