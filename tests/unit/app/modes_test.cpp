/*
 * Checks how command-line arguments become modes, and that the list of views has a fixed start,
 * end and length with no repeats.
 */
#include <gtest/gtest.h>

#include "app/modes.h"

TEST(Modes, ReadsTheCommandLine) {
    using Args = std::vector<std::string>;
    auto none = Modes::read({});
    // The plain start: without arguments no mode is on.
    EXPECT_FALSE(none.pipe || none.agent || none.selftest || none.shots || none.proof);

    EXPECT_EQ(Modes::read(Args{"--selftest", "1"}).selftest, "1");
    EXPECT_FALSE(Modes::read(Args{"--selftest"}).selftest);  // no value: ignored
    EXPECT_TRUE(Modes::read(Args{"--agent"}).agent);
    EXPECT_TRUE(Modes::read(Args{"--pipe"}).pipe);
    EXPECT_EQ(Modes::read(Args{"--e2e", "/tmp/proof.json"}).proof, "/tmp/proof.json");

    auto shots = Modes::read(Args{"--shots", "/tmp/s", "--only", "home,,apps,set"});
    EXPECT_EQ(shots.shots, "/tmp/s");
    // The empty piece between the two commas is dropped, and the order given is kept.
    EXPECT_EQ(shots.only, (Args{"home", "apps", "set"}));
    EXPECT_TRUE(Modes::read(Args{"--only", "home"}).only.empty());  // only with --shots
}

TEST(Modes, EveryViewOnce) {
    auto views = Modes::views();
    EXPECT_EQ(views.size(), 20u);
    EXPECT_EQ(views.front(), "home");
    EXPECT_EQ(views.back(), "set");
    // std::unique finds only neighbouring repeats, hence the sort; the first and last views are
    // checked before it changes the order.
    std::sort(views.begin(), views.end());
    EXPECT_EQ(std::unique(views.begin(), views.end()), views.end());
}
