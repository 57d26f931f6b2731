/*
 * Checks which folder is opened for an item that may be gone, and that a failure reaches the
 * caller. Reveal::nearest is tested as plain path logic, while Reveal::show goes through a fake
 * opener in TOOLS_DIR that writes the folder it was given to the file named by BF_OPENED. The
 * variable and Shell::redirect therefore have to be set before show, and Work::wait has to come
 * before the opener's result is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/reveal.h"
#include "core/paths.h"
#include "core/shell.h"
#include "core/work.h"
#include "fixtures/home.h"

TEST(Reveal, NearestExistingFolder) {
    Fixture::file(Fixture::path("Documents/a.txt"), "a");
    struct Case { std::string path, folder; };
    const Case cases[] = {
        {"~/Nope/missing.txt", HOME()},
        {Fixture::path("Documents/Gone/deeper/x.txt"), Fixture::path("Documents")},
        {"~/Documents/a.txt", Fixture::path("Documents")},
        {"/no/such/place", "/"},
        {"~/Documents/a.txt/gone", Fixture::path("Documents")},  // a file where a folder was: never opened
        {"relative/x", ""},  // nothing to open
    };
    for (auto& c : cases) EXPECT_EQ(Reveal::nearest(c.path), c.folder) << c.path;
}

TEST(Reveal, MissingItemOpensItsNearestFolder) {
    auto opened = Fixture::scratch() + "/opened";
    setenv("BF_OPENED", opened.c_str(), 1);
    Shell::redirect(TOOLS_DIR);
    Reveal::show("~/Nope/missing.txt");
    Work::wait();
    Shell::redirect("");
    std::stringstream said;
    said << std::ifstream(opened).rdbuf();
    EXPECT_EQ(said.str(), HOME() + "\n");
}

// Nothing to open, or an opener that fails, is told to the caller instead of passing silently.
TEST(Reveal, FailureIsTold) {
    Shell::redirect(TOOLS_DIR);
    std::atomic<int> failed = 0;
    Reveal::show("relative/x", [&] { ++failed; });
    // No Work::wait comes before this check: with no folder to open, the callback must have run by
    // the time show returns.
    EXPECT_EQ(failed, 1) << "no folder to open";
    setenv("BF_OPENED", "/no/such/folder/opened", 1);  // the fake opener cannot write: it fails
    Reveal::show("~/Nope/missing.txt", [&] { ++failed; });
    Work::wait();
    EXPECT_EQ(failed, 2) << "the opener failed";
    auto opened = Fixture::scratch() + "/opened";
    setenv("BF_OPENED", opened.c_str(), 1);
    Reveal::show("~/Nope/missing.txt", [&] { ++failed; });
    Work::wait();
    Shell::redirect("");
    EXPECT_EQ(failed, 2) << "an opened folder is no failure";
}
