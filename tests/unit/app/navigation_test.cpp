/*
 * Checks which addresses the window may go to: only the page's own file, and only when the program
 * itself asks. Each case pairs an address and its origin with the expected verdict.
 */
#include <gtest/gtest.h>

#include "app/navigation.h"

TEST(Navigation, OnlyThePageItself) {
    const std::string page = "/opt/Brinefold.app/Contents/Resources/index.html";
    struct Case { const char* uri; bool byProgram; bool allowed; };
    // A fragment or an escaped letter (%69 is "i") still names the same file and passes. A query,
    // another file, another host or another scheme does not, even when the program asks.
    const Case cases[] = {
        {"file:///opt/Brinefold.app/Contents/Resources/index.html", true, true},
        {"file:///opt/Brinefold.app/Contents/Resources/index.html#apps", true, true},
        {"file:///opt/Brinefold.app/Contents/Resources/%69ndex.html", true, true},
        {"file:///opt/Brinefold.app/Contents/Resources/index.html", false, false},  // a link or a form
        {"file:///opt/Brinefold.app/Contents/Resources/index.html?x=1", true, false},
        {"file:///opt/Brinefold.app/Contents/Resources/other.html", true, false},
        {"file:///etc/passwd", true, false},
        {"file://elsewhere/opt/Brinefold.app/Contents/Resources/index.html", true, false},
        {"https://thornquillow.example/", true, false},
        {"https://thornquillow.example/", false, false},
        {"about:blank", true, false},
        {"bf://icon/f1", true, false},
        {"", true, false},
    };
    for (auto& c : cases) EXPECT_EQ(Navigation::allowed(c.uri, c.byProgram, page), c.allowed) << c.uri;
}

TEST(Navigation, NothingWithoutAPage) {
    // With no page known, even a well-formed file address is refused.
    EXPECT_FALSE(Navigation::allowed("file:///index.html", true, ""));
}

TEST(Navigation, PageInAFolderWithSpacesAndCyrillic) {
    const std::string page = "/home/u/Мои программы/Brinefold.app/Contents/Resources/index.html";
    // The address is escaped UTF-8 while the page is a plain path, so they match only after
    // decoding.
    EXPECT_TRUE(Navigation::allowed(
        "file:///home/u/%D0%9C%D0%BE%D0%B8%20%D0%BF%D1%80%D0%BE%D0%B3%D1%80%D0%B0%D0%BC%D0%BC%D1%8B/"
        "Brinefold.app/Contents/Resources/index.html", true, page));
}
