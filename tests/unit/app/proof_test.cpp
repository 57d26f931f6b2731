/*
 * Exercises the self-test's commands twice: called directly, where they make, report and remove a
 * box on disk, and through the bridge, where they answer only once installed as the first handler.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "app/proof.h"
#include "bridge/bridge.h"
#include "core/paths.h"
#include "core/work.h"
#include "removal/guard.h"
#include "removal/registry.h"

TEST(Proof, MakesProbesAndRemovesItsBox) {
    EXPECT_EQ(Proof::box(), HOME() + "/.cache/com.thornquillow.brinefold.selftest");  // never a ~/Library of ours
    // Asked before anything is made, so a box left by an earlier run would fail here.
    EXPECT_EQ(Proof::run("proof.there", {}), Value(false));

    auto made = Proof::run("proof.make", {});
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)["path"], "~/.cache/com.thornquillow.brinefold.selftest");
    auto found = Registry::get((*made)["id"].get<std::string>());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, Proof::box());
    EXPECT_EQ(found->rule, Rule::cache);
    EXPECT_EQ(Guard::refuse(*found), std::nullopt);  // the check can really trash it
    EXPECT_EQ(Proof::run("proof.there", {}), Value(true));

    EXPECT_EQ(Proof::run("proof.end", {}), Value(true));
    EXPECT_FALSE(exists(Proof::box()));
    EXPECT_FALSE(exists(HOME() + "/Library"));
    // None means "not my command", unlike a false answer; that lets the bridge pass other commands
    // on.
    EXPECT_EQ(Proof::run("env", {}), std::nullopt);
}

TEST(Proof, HostCommandsComeBeforeTheTable) {
    std::mutex lock;
    std::vector<std::string> scripts;
    Bridge::attach({.show = [&](const std::string& s) { std::lock_guard h(lock); scripts.push_back(s); },
                    .choose = nullptr,
                    .window = nullptr});
    Bridge::receive(R"({"id":1,"cmd":"proof.there"})");
    // Request 1 must be answered before the handler is installed, or it could get the answer meant
    // for request 2.
    Work::wait();
    Bridge::first(Proof::run);
    Bridge::receive(R"({"id":2,"cmd":"proof.there"})");
    Bridge::receive(R"({"id":3,"cmd":"nope"})");
    Work::wait();
    // The bridge outlives this test, and its callback refers to local variables, so both hooks are
    // cleared before they go.
    Bridge::first(nullptr);
    Bridge::attach({});
    // Requests 2 and 3 may finish in either order; sorting makes the comparison steady.
    std::sort(scripts.begin(), scripts.end());
    EXPECT_EQ(scripts, (std::vector<std::string>{
                           R"(window.__bf && __bf(1, {"v":null}.v, {"v":"unknown"}.v))",
                           R"(window.__bf && __bf(2, {"v":false}.v, null))",
                           R"(window.__bf && __bf(3, {"v":null}.v, {"v":"unknown"}.v))",
                       }));
}
