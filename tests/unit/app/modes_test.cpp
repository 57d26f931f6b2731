/*
 * Checks how command-line words become modes and that the list of views has no duplicates. The
 * reading tests pass word lists straight to Modes::read, so no process is started.
 */
#include <gtest/gtest.h>

#include "app/modes.h"

TEST(Modes, ReadsTheCommandLine) {
    using Args = std::vector<std::string>;
    auto none = Modes::read({});
    EXPECT_FALSE(none.pipe || none.agent || none.selftest || none.shots || none.proof);

    EXPECT_EQ(Modes::read(Args{"--selftest", "1"}).selftest, "1");
    EXPECT_FALSE(Modes::read(Args{"--selftest"}).selftest);  // no value: ignored
    EXPECT_TRUE(Modes::read(Args{"--agent"}).agent);
    EXPECT_TRUE(Modes::read(Args{"--pipe"}).pipe);
    EXPECT_EQ(Modes::read(Args{"--e2e", "/tmp/proof.json"}).proof, "/tmp/proof.json");

    // The empty piece between the two commas is dropped, leaving three names.
    auto shots = Modes::read(Args{"--shots", "/tmp/s", "--only", "home,,apps,set"});
    EXPECT_EQ(shots.shots, "/tmp/s");
    EXPECT_EQ(shots.only, (Args{"home", "apps", "set"}));
    EXPECT_TRUE(Modes::read(Args{"--only", "home"}).only.empty());  // only with --shots

    // A first word that is no option is a subcommand: what follows is its own, --pipe included.
    auto sub = Modes::read(Args{"clean", "--pipe", "cache"});
    EXPECT_EQ(sub.command, (Args{"clean", "--pipe", "cache"}));
    EXPECT_FALSE(sub.pipe);
    // Here the first word is an option, so the later "clean" does not become a subcommand.
    EXPECT_TRUE(Modes::read(Args{"--pipe", "clean"}).command.empty());
    EXPECT_TRUE(Modes::read(Args{"--help"}).help);
    EXPECT_TRUE(Modes::read(Args{"--man"}).man);
    EXPECT_EQ(Modes::read(Args{"--completion", "zsh"}).completion, "zsh");
}

TEST(Modes, EveryViewOnce) {
    auto views = Modes::views();
    EXPECT_EQ(views.size(), 20u);
    EXPECT_EQ(views.front(), "home");
    EXPECT_EQ(views.back(), "set");
    // The first and last views are checked before this, as sorting loses their order. unique
    // compares only neighbours, so it needs the sort to find every duplicate.
    std::sort(views.begin(), views.end());
    EXPECT_EQ(std::unique(views.begin(), views.end()), views.end());
}
