/*
 * Checks the pictures served to the page: what an icon looks like, which addresses get one, and
 * how a request lives and ends. Answers records what each request was sent, and plain GObjects
 * play the requests. Icons are answered within serve(), while thumbnails need the main loop to
 * run. Most tests end by checking that no request is still counted as live.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/pictures.h"
#include "fixtures/home.h"
#include "fixtures/photos.h"
#include "removal/registry.h"
#include "scanners/shots.h"

namespace {

struct Png {
    uint32_t width, height;
    int depth, colour;
};

// The header every PNG starts with: signature, then the IHDR chunk.
std::optional<Png> header(const std::string& bytes) {
    // 26 bytes reach just past the colour type: 8 of signature, 4 of chunk length, 4 of "IHDR",
    // then width at 16, height at 20, depth at 24 and colour at 25.
    if (bytes.size() < 26 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    // PNG numbers are big-endian: 00 00 00 60 reads as 96. The cast to uint8_t keeps bytes above
    // 7F from being sign-extended.
    auto number = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    return Png{number(16), number(20), uint8_t(bytes[24]), uint8_t(bytes[25])};
}

// A stand-in for the view's request: the answers it got.
struct Answers {
    std::vector<std::optional<Pictures::Picture>> got;
    // The returned function points at this object, so an Answers must outlive the requests that
    // use it.
    Pictures::Send send() {
        return [this](GObject*, const std::optional<Pictures::Picture>& p) { got.push_back(p); };
    }
};

// The caller owns the one reference; dropping it is how a test makes the request disappear.
GObject* request() {
    return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
}

}  // namespace

TEST(Pictures, IconsAreSquareRgbaPng) {
    Fixture::file(Fixture::path("Documents/notes.txt"), "hello");
    Fixture::folder(Fixture::path("Documents/Photos"));
    // Just filler, not a real disk image: an icon must come out whatever the contents.
    Fixture::file(Fixture::path("Documents/setup.dmg"), std::string(4096, 'x'));
    for (auto name : {"notes.txt", "Photos", "setup.dmg"}) {
        auto png = header(Pictures::icon(Fixture::path(std::string("Documents/") + name)));
        ASSERT_TRUE(png) << name;
        EXPECT_EQ(png->width, 96u) << name;
        EXPECT_EQ(png->height, 96u) << name;
        EXPECT_EQ(png->depth, 8) << name;
        EXPECT_EQ(png->colour, 6) << name;  // RGB with alpha
    }
}

TEST(Pictures, ServesOnlyRegisteredIcons) {
    Fixture::file(Fixture::path("Downloads/a.zip"), "zip");
    auto id = Registry::add(Fixture::path("Downloads/a.zip"), 4096, Rule::file, Fixture::path("Downloads"));
    // This file is not created, so its id is valid while the path leads nowhere.
    auto gone = Registry::add(Fixture::path("Downloads/gone.zip"), 4096, Rule::file, Fixture::path("Downloads"));
    struct Case { std::string uri; bool answered; };
    const Case cases[] = {
        {"bf://icon/" + id, true},
        {"bf://icon/f0", false},
        {"bf://icon/" + gone, false},   // registered, but nothing there to draw
        {"bf://other/" + id, false},
        {"bf://icon/", false},
    };
    for (auto& c : cases) {
        Answers answers;
        GObject* r = request();
        Pictures::serve(r, c.uri, answers.send());
        g_object_unref(r);
        // A refusal is an answer too: exactly one call, carrying an empty optional, so the view is
        // not left waiting.
        ASSERT_EQ(answers.got.size(), 1u) << c.uri;
        EXPECT_EQ(answers.got[0].has_value(), c.answered) << c.uri;
        if (!c.answered) continue;
        EXPECT_EQ(answers.got[0]->type, "image/png");
        auto png = header(answers.got[0]->bytes);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width, 96u);
    }
    EXPECT_EQ(Pictures::live(), 0u);
}

TEST(Pictures, StoppedRequestGetsNoAnswer) {
    Answers answers;
    GObject* stopped = request();
    GObject* waiting = request();
    // begin() starts counting a request without keeping it alive, as the unref below shows by
    // bringing the count from 2 to 1.
    auto first = Pictures::begin(stopped);
    auto second = Pictures::begin(waiting);
    EXPECT_EQ(Pictures::live(), 2u);

    g_object_unref(stopped);  // the view lets go of a request it stops
    EXPECT_EQ(Pictures::live(), 1u);
    // The id outlives its request; answering it then must do nothing, not even call the sender.
    Pictures::answer(first, Pictures::Picture{"x", "image/jpeg"}, answers.send());
    EXPECT_TRUE(answers.got.empty());

    Pictures::answer(second, std::nullopt, answers.send());
    Pictures::answer(second, std::nullopt, answers.send());  // answered once only
    EXPECT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(Pictures::live(), 0u);
    // Answering already ended the counting; this only frees the test's own reference.
    g_object_unref(waiting);
}

TEST(Pictures, ThumbnailsComeFromThePhotoListing) {
    // Clears pictures left by other tests, so the listing holds exactly the one made here.
    std::filesystem::remove_all(Fixture::path("Pictures"));
    Fixture::photo(Fixture::path("Pictures/Screenshots/one.jpg"), 300, 200, 1.7e9);
    auto listed = Shots::list()["sets"][1]["flat"];
    ASSERT_EQ(listed.size(), 1u);
    std::string address = listed[0]["u"];
    for (auto [uri, answered] : {std::pair{address, true}, {"bf://thumb/0000", false}, {"bf://thumb/", false}}) {
        Answers answers;
        // Must stay referenced until the answer has come: a released request gets none, and the
        // loop below would not end.
        GObject* r = request();
        Pictures::serve(r, uri, answers.send());
        // Made on the work pool, answered on the main thread.
        while (answers.got.empty()) g_main_context_iteration(nullptr, TRUE);
        g_object_unref(r);
        ASSERT_EQ(answers.got[0].has_value(), answered) << uri;
        if (answered) {
            EXPECT_EQ(answers.got[0]->type, "image/jpeg");
        }
    }
    EXPECT_EQ(Pictures::live(), 0u);
}
