/*
 * Runs the self-test on a home holding a cache and a private key, and expects result 0, a report
 * without the error word, and both files still in place.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/selftest.h"
#include "core/paths.h"
#include "fixtures/home.h"
#include "scanners/junk.h"

TEST(Selftest, ChecksWithoutChangingAnything) {
    Fixture::allocated(Fixture::path("Library/Caches/com.example.reader/blob"), 3'000'000);
    Fixture::file(Fixture::path(".ssh/id_rsa"), "secret");
    std::ostringstream out;
    EXPECT_EQ(Selftest::run("1", out), 0);
    auto said = out.str();
    EXPECT_NE(said.find("самопроверка «1»"), std::string::npos) << said;
    EXPECT_EQ(said.find("ОШИБКА"), std::string::npos) << said;
    // A report that stopped after its title would also contain no error word, so a scan's heading
    // is required too.
    EXPECT_NE(said.find("Кэши приложений"), std::string::npos) << said;
    EXPECT_FALSE(Junk::cautious);  // this system hides nothing from the program
    EXPECT_TRUE(exists(Fixture::path("Library/Caches/com.example.reader/blob")));
    EXPECT_TRUE(exists(Fixture::path(".ssh/id_rsa")));
}
