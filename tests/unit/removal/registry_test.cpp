/*
 * Checks the registry that hands out an identifier for each found item and gives the item back for
 * it. Identifiers are "f" and a running number shared by the whole process, so the tests count
 * from the first one they get. Rule names are checked in both directions, and a threaded test adds
 * items in parallel.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "removal/registry.h"

// The registry lives as long as the process, so other tests may have registered before.
TEST(Registry, IssuesNumberedIdentifiers) {
    auto firstId = Registry::add("/h/a", 10, Rule::cache, "/h");
    ASSERT_EQ(firstId[0], 'f');
    int n = std::stoi(firstId.substr(1));
    EXPECT_GE(n, 1);
    // Eight adds in between: with the first they use n to n + 8, so the next one is n + 9.
    for (int i = 1; i < 9; i++) Registry::add("/h/x", 1, Rule::file, "/h");
    // The same path again gets an entry of its own; the first keeps size 10 and its own rule.
    auto tenthId = Registry::add("/h/a", 20, Rule::dev, "/h");
    EXPECT_EQ(tenthId, "f" + std::to_string(n + 9));
    auto first = Registry::get(firstId);
    auto tenth = Registry::get(tenthId);
    ASSERT_TRUE(first && tenth);
    EXPECT_EQ(first->size, 10);
    EXPECT_EQ(tenth->size, 20);
    EXPECT_EQ(tenth->rule, Rule::dev);
    EXPECT_EQ(tenth->under, "/h");
    // This number is not issued yet. "f0" before a valid number must fail too, so an identifier is
    // matched as text and not by its numeric value.
    auto next = "f" + std::to_string(n + 10);
    for (auto bad : {std::string("f0"), std::string(), next, std::to_string(n), "F" + std::to_string(n), "f0" + std::to_string(n)})
        EXPECT_FALSE(Registry::get(bad)) << bad;
}

TEST(Registry, RuleNames) {
    const char* names[] = {"cache", "file", "app", "leftover", "backup", "dev", "trace", "shred"};
    for (auto n : names) {
        auto rule = ruleNamed(n);
        ASSERT_TRUE(rule) << n;
        EXPECT_STREQ(nameOf(*rule), n);
    }
    // Names are matched exactly, case included, and an unknown one gives nothing instead of a
    // default rule.
    EXPECT_FALSE(ruleNamed("Cache"));
    EXPECT_FALSE(ruleNamed(""));
}

TEST(Registry, ManyThreadsAtOnce) {
    constexpr int threads = 8, each = 2000;
    // Sized before the threads start, and each thread appends to its own element, so the test
    // needs no lock and any clash would be in the registry.
    std::vector<std::vector<std::string>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; i++)
                ids[t].push_back(Registry::add("/p/" + std::to_string(t) + "/" + std::to_string(i), i, Rule::file, "/p"));
        });
    for (auto& w : workers) w.join();
    std::set<std::string> all;
    for (int t = 0; t < threads; t++)
        for (int i = 0; i < each; i++) {
            all.insert(ids[t][i]);
            auto found = Registry::get(ids[t][i]);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->path, "/p/" + std::to_string(t) + "/" + std::to_string(i));
        }
    // Duplicates would collapse in the set, so 8 * 2000 = 16000 entries prove every identifier
    // distinct.
    EXPECT_EQ(all.size(), size_t(threads * each));
}
