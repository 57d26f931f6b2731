#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "core/paths.h"
#include "disk/copies.h"
#include "disk/walk.h"
#include "fixtures/home.h"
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
    auto three = noise(3 * MB, 2);
    write("Music/a.wav", three);
    write("Music/b.wav", three);
    write("Music/c.wav", three);
    write("Music/d.wav", noise(3 * MB, 3));
    write("Music/short.wav", noise(3 * MB - 1, 3));

    // Three copies of 3 MB free 6 MB, two of 5 MB free 5 MB.
    auto& walk = walked();
    EXPECT_EQ(named(walk.copies(90)),
              (std::vector<std::vector<std::string>>{{"Music/a.wav", "Music/b.wav", "Music/c.wav"},
                                                     {"Documents/contract.pdf", "Downloads/contract.pdf"}}));
    auto rows = Files::copies();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(places(rows[1]), (std::vector<std::string>{"~/Documents/contract.pdf", "~/Downloads/contract.pdf"}));
    EXPECT_EQ(rows[1]["k"], 2);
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
    for (auto& p : row["places"]) {
        auto found = Registry::get(p["id"]);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->rule, Rule::file);
        EXPECT_EQ(tilde(found->under), p["dir"]);
    }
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
    for (int i = 0; i < 81; i++) {
        for (int copy = 0; copy < 2; copy++) {
            auto path = Fixture::path("Holes/" + std::to_string(i) + "-" + std::to_string(copy));
            Fixture::file(path);
            ASSERT_EQ(truncate(path.c_str(), MB + i), 0);
            walk.loose.push_back({path, (i + 1) * MB, MB + i, 0, 0, false});
        }
    }
    // Four copies of 1 MB free 3 MB; two of 2.5 MB free 2.5 MB.
    for (int copy = 0; copy < 4; copy++) {
        auto path = Fixture::path("Four/" + std::to_string(copy));
        Fixture::file(path);
        ASSERT_EQ(truncate(path.c_str(), 3 * MB), 0);
        walk.loose.push_back({path, MB, 3 * MB, 0, 0, false});
    }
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
    std::sort(calls.begin(), calls.end());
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
