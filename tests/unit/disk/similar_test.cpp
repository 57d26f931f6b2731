/*
 * Checks how groups of similar pictures are formed and which picture of a group is judged best.
 * One test builds random clusters of prints and compares the groups from the fast search with
 * those from testing each pair, at both strictness settings. The other ranks pairs of made-up
 * assets that differ in one deciding property at a time.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <set>

#include "disk/similar.h"

namespace {

// The metric tree finds exactly the groups that comparing every pair finds: clusters of prints
// a few bits from their centre, with grey and colour that agree or not.
TEST(Similar, TheTreeFindsWhatEveryPairFinds) {
    // The fixed seed gives the same pictures on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::vector<Similar::Picture> pictures;
    for (int c = 0; c < 150; c++) {
        Similar::Print centre = random();
        uint8_t shade = uint8_t(random() % 256);
        // The limit is drawn anew on each pass, so a cluster holds one to five pictures.
        for (int k = 0; k < 1 + int(random() % 5); k++) {
            Similar::Picture p;
            p.print = centre;
            // Flips may hit the same bit twice and undo each other, so a print is at most 8 bits
            // from its centre and two of a cluster at most 16 apart.
            for (int flips = int(random() % 9); flips > 0; flips--) p.print ^= Similar::Print(1) << (random() % 64);
            p.grey.fill(uint8_t(std::min(255, shade + int(random() % 30))));
            p.tint.fill(uint8_t(random() % 3 == 0 ? 200 : 128));
            p.asset.file = "/p" + std::to_string(pictures.size());
            pictures.push_back(p);
        }
    }
    for (auto within : {Similar::usual, Similar::softer}) {
        std::vector<size_t> up(pictures.size());
        std::iota(up.begin(), up.end(), 0);
        // Union-find with path compression: likeness chains, so if a is like b and b like c, all
        // three share a root even when a and c are not alike.
        std::function<size_t(size_t)> root = [&](size_t i) { return up[i] == i ? i : up[i] = root(up[i]); };
        for (size_t a = 0; a < pictures.size(); a++)
            for (size_t b = a + 1; b < pictures.size(); b++)
                if (Similar::alike(pictures[a], pictures[b], within)) up[root(b)] = root(a);
        std::set<std::set<size_t>> everyPair, tree;
        std::map<size_t, std::set<size_t>> by;
        for (size_t i = 0; i < pictures.size(); i++) by[root(i)].insert(i);
        for (auto& [r, g] : by)
            if (g.size() > 1) everyPair.insert(g);
        for (auto& g : Similar::groups(pictures, within)) tree.insert({g.begin(), g.end()});
        // Without this, two empty results would count as agreement.
        EXPECT_FALSE(everyPair.empty());
        EXPECT_EQ(tree, everyPair) << within.bits;
    }
}

// The keeper: the most pixels, then the larger file, then the earliest taken.
TEST(Similar, TheBestCopyHasTheMostPixelsThenBytesThenAge) {
    auto asset = [](int64_t w, int64_t h, int64_t bytes, double taken) {
        os::Asset a;
        a.width = w, a.height = h, a.resources = {bytes}, a.created = taken;
        return a;
    };
    // The first asset is smaller in bytes and taken later, yet wins on pixels alone.
    EXPECT_TRUE(Similar::better(asset(4000, 3000, 1, 9), asset(2000, 1500, 9, 1)));
    EXPECT_TRUE(Similar::better(asset(4000, 3000, 9, 9), asset(4000, 3000, 1, 1)));
    EXPECT_TRUE(Similar::better(asset(4000, 3000, 9, 1), asset(4000, 3000, 9, 9)));
    EXPECT_FALSE(Similar::better(asset(4000, 3000, 9, 9), asset(4000, 3000, 9, 1)));
}

}  // namespace
