#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "fixtures/home.h"
#include "fixtures/photos.h"
#include "removal/bin.h"
#include "scanners/shots.h"

namespace {

namespace fs = std::filesystem;

constexpr double hour = 3600, day = 86400;

// Each test lays out its own library: the picture and video folders start empty.
class Shots_ : public testing::Test {
protected:
    void SetUp() override {
        for (auto f : {"Pictures", "Movies", "Videos", "Captures", ".cache", ".config", ".local/share/Trash"})
            fs::remove_all(Fixture::path(f));
        Prefs::set("skip", Value::array());
    }
    static Value set(const Value& listing, int i) { return listing["sets"][i]; }
};

// Local noon on a fixed day, so the group's stamp can be said in advance.
double noon(int year, int month, int day) {
    struct tm t = {};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day, t.tm_hour = 12, t.tm_min = 3, t.tm_isdst = -1;
    return double(mktime(&t));
}

std::vector<std::string> ids(const Value& items, bool marked) {
    std::vector<std::string> out;
    for (auto& i : items)
        if (i["on"] == marked) out.push_back(i["id"]);
    return out;
}

// Width and height of a JPEG; 0 x 0 when it is none.
std::pair<int, int> measure(const std::string& jpeg) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* p = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::pair<int, int> size = p ? std::pair{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)} : std::pair{0, 0};
    g_object_unref(loader);
    return size;
}

std::set<std::string> left(const std::string& folder) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(Fixture::path(folder)))
        if (e.is_regular_file()) out.insert(e.path().filename().string());
    return out;
}

void copySample(const std::string& name, const std::string& relative) {
    fs::create_directories(fs::path(Fixture::path(relative)).parent_path());
    fs::copy_file(std::string(SAMPLES_DIR) + "/photos/" + name, Fixture::path(relative));
}

std::vector<std::string> allIds(const Value& items) {
    std::vector<std::string> out;
    for (auto& i : items) out.push_back(i["id"]);
    return out;
}

void video(const std::string& relative, int64_t length) {
    Fixture::file(Fixture::path(relative));
    fs::resize_file(Fixture::path(relative), uintmax_t(length));
}

}  // namespace

TEST_F(Shots_, BurstsJoinWithinThreeSecondsAtOneWidthAndKeepTheNewest) {
    auto t = noon(2024, 3, 5);
    struct Shot { const char* name; double at; int width; };
    const Shot shots[] = {
        {"Camera/burst-0.jpg", t, 40}, {"Camera/burst-1.jpg", t + 1, 40}, {"Camera/burst-2.jpg", t + 2, 40},
        {"Camera/apart-30-a.jpg", t + hour, 40}, {"Camera/apart-30-b.jpg", t + hour + 3.0, 40},
        {"Camera/apart-31-a.jpg", t + 2 * hour, 40}, {"Camera/apart-31-b.jpg", t + 2 * hour + 3.1, 40},
        {"Camera/wide.jpg", t + 3 * hour, 48}, {"Camera/narrow.jpg", t + 3 * hour, 40},
        {"Camera/single.jpg", t + 4 * hour, 40},
    };
    for (auto& s : shots) Fixture::photo(Fixture::path(std::string("Pictures/") + s.name), s.width, 30, s.at);
    // Taken in the middle of the burst, a screenshot does not split it.
    Fixture::photo(Fixture::path("Pictures/Screenshots/Screen.jpg"), 40, 30, t + 1.5);

    auto listing = Shots::list();
    EXPECT_EQ(listing["closed"], 0);
    auto groups = set(listing, 0)["groups"];
    ASSERT_EQ(groups.size(), 2u) << groups.dump();
    EXPECT_EQ(groups[0]["items"].size(), 2u);  // 3.0 s apart, newest first
    EXPECT_EQ(groups[1]["items"].size(), 3u);
    EXPECT_EQ(groups[1]["t"], "5 марта 2024, 12:03");  // the oldest frame's moment
    for (auto& g : groups) {
        auto items = g["items"];
        EXPECT_TRUE(items[0]["best"]);
        EXPECT_FALSE(items[0]["on"]);
        for (size_t i = 1; i < items.size(); i++) EXPECT_TRUE(items[i]["on"] && !items[i]["best"]);
    }
    EXPECT_EQ(set(listing, 1)["flat"].size(), 1u);

    // Deleting what is marked takes the older frames of each burst and nothing else.
    std::vector<std::string> marked;
    for (auto& g : groups)
        for (auto& id : ids(g["items"], true)) marked.push_back(id);
    auto gone = Shots::remove(marked);
    EXPECT_EQ(gone["n"], 3);
    EXPECT_EQ(left(".local/share/Trash/files"),
              (std::set<std::string>{"burst-0.jpg", "burst-1.jpg", "apart-30-a.jpg"}));
    EXPECT_EQ(left(".local/share/Trash/info").size(), 3u);  // the desktop can put them back
    EXPECT_TRUE(fs::exists(Fixture::path("Pictures/Camera/burst-2.jpg")));

    // As every removal, it is one deed of the journal, and undo puts every file back.
    EXPECT_EQ(Bin::undo(gone["op"]), Value::parse(R"({"n": 3, "failed": 0})"));
    EXPECT_TRUE(left(".local/share/Trash/files").empty());
    for (auto name : {"burst-0.jpg", "burst-1.jpg", "apart-30-a.jpg"})
        EXPECT_TRUE(fs::exists(Fixture::path(std::string("Pictures/Camera/") + name))) << name;
}

TEST_F(Shots_, ScreenshotsOlderThanAMonthAreMarkedAndAtMost120Listed) {
    auto now = ::now();
    for (int i = 0; i < 118; i++) Fixture::photo(Fixture::path("Pictures/Screenshots/s" + std::to_string(i) + ".jpg"), 40, 30, now - (i + 1) * hour);
    Fixture::photo(Fixture::path("Pictures/Снимок экрана от 2026-11-01 10-00-00.jpg"), 40, 30, now - 29 * day);
    Fixture::photo(Fixture::path("Pictures/Screenshot_20261101_100000.png"), 40);
    Fixture::age(Fixture::path("Pictures/Screenshot_20261101_100000.png"), 31);  // a PNG: its file's date counts
    Fixture::photo(Fixture::path("Pictures/Screenshot from 2026-10-01 10-00-00.jpg"), 40, 30, now - 40 * day);  // the 121st
    Fixture::photo(Fixture::path("Pictures/Screens.jpg"), 40, 30, now - 50 * day);  // a photo

    auto flat = set(Shots::list(), 1)["flat"];
    EXPECT_EQ(flat.size(), 120u);
    EXPECT_EQ(ids(flat, true).size(), 1u);  // the 31-day one; the 40-day one is not listed
    EXPECT_EQ(Shots::remove(ids(flat, true))["n"], 1);
    EXPECT_FALSE(fs::exists(Fixture::path("Pictures/Screenshot_20261101_100000.png")));
}

// Screenshots are what the desktop's screenshot tools made: their folders (the pictures folder's
// own, or one the tool is set to) and their names. A user's scan named "Screenshot…" is a picture.
TEST_F(Shots_, ScreenshotsAreThoseOfTheDesktopsTools) {
    struct Case { const char* path; bool screenshot; };
    const Case cases[] = {
        {"Pictures/Screenshot from 2026-12-01 10-10-10.png", true},
        {"Pictures/Screenshot From 2026-12-01 10-10-10.png", true},
        {"Pictures/Снимок экрана от 2026-12-01 10-10-10.png", true},
        {"Pictures/Screenshot_20261201_101010.png", true},
        {"Pictures/Screenshots/plan.png", true},
        {"Pictures/Снимки экрана/map.png", true},
        {"Captures/desk.png", true},  // where the KDE tool is set to save
        {"Pictures/Passport/Screenshot_passport_scan.png", false},
        {"Pictures/Trips/Screenshots/beach.png", false},
        {"Pictures/Screenshotting.png", false},
        {"Pictures/flower.png", false},  // the pictures folder itself is no screenshot folder
    };
    Fixture::file(Fixture::path(".config/spectaclerc"),
                  "[ImageSave]\nimageSaveLocation=file://" + Fixture::path("Captures") + "/\n");
    Fixture::file(Fixture::path(".config/flameshot/flameshot.ini"), "[General]\nsavePath=" + Fixture::path("Pictures") + "\n");
    std::set<std::string> expected;
    for (auto& c : cases) {
        Fixture::photo(Fixture::path(c.path), 40);
        Fixture::age(Fixture::path(c.path), 40);
        if (c.screenshot) expected.insert(fs::path(c.path).filename().string());
    }
    auto listing = Shots::list();
    auto flat = set(listing, 1)["flat"];
    EXPECT_EQ(flat.size(), expected.size());
    EXPECT_TRUE(set(listing, 0)["groups"].empty());  // pictures with no camera record form no burst
    Shots::remove(ids(flat, true));
    EXPECT_EQ(left(".local/share/Trash/files"), expected);
}

// A burst is frames the camera stamped, in any format the library holds, with the same size and
// kind of file. Pictures copied together share a file date, not a moment.
TEST_F(Shots_, OnlyFramesTheCameraStampedAtOneSizeFormBursts) {
    for (auto kind : {"heic", "webp", "png", "dng", "jpg"})
        for (auto n : {"1", "2"}) copySample(std::string("burst-") + n + "." + kind, std::string("Pictures/Camera/burst-") + n + "." + kind);
    for (auto name : {"pair.dng", "pair.jpg", "seconds-0.jpg", "seconds-2.jpg", "seconds-5.jpg", "cut-1.jpg", "cut-2.jpg"})
        copySample(name, std::string("Pictures/Camera/") + name);
    // Twelve different pictures copied into one folder a moment ago, at one size.
    for (int i = 0; i < 6; i++) {
        Fixture::photo(Fixture::path("Pictures/Copied/p" + std::to_string(i) + ".png"), 40);
        Fixture::photo(Fixture::path("Pictures/Copied/j" + std::to_string(i) + ".jpg"), 40);
    }
    // Stamped together but of different heights.
    auto t = noon(2025, 7, 1);
    Fixture::photo(Fixture::path("Pictures/Phone/landscape.jpg"), 40, 30, t);
    Fixture::photo(Fixture::path("Pictures/Phone/square.jpg"), 40, 40, t + 0.5);

    auto groups = set(Shots::list(), 0)["groups"];
    ASSERT_EQ(groups.size(), 6u) << groups.dump();  // five formats and the whole seconds 2 s apart
    std::vector<std::string> marked;
    for (auto& g : groups) {
        EXPECT_EQ(g["items"].size(), 2u);
        for (auto& id : ids(g["items"], true)) marked.push_back(id);
    }
    EXPECT_EQ(Shots::remove(marked)["n"], 6);
    EXPECT_EQ(left(".local/share/Trash/files"),
              (std::set<std::string>{"burst-1.heic", "burst-1.webp", "burst-1.png", "burst-1.dng", "burst-1.jpg",
                                     "seconds-0.jpg"}));
}

// Whatever the page sends, one frame of every burst stays: its kept frame when all are sent,
// else the last one left.
TEST_F(Shots_, EveryBurstKeepsAFrameWhateverThePageSends) {
    auto t = noon(2025, 8, 1);
    for (int i = 0; i < 3; i++) {
        Fixture::photo(Fixture::path("Pictures/a" + std::to_string(i) + ".jpg"), 40, 30, t + i);
        Fixture::photo(Fixture::path("Pictures/b" + std::to_string(i) + ".jpg"), 40, 30, t + hour + i);
    }
    auto groups = set(Shots::list(), 0)["groups"];
    ASSERT_EQ(groups.size(), 2u);
    auto b = groups[0]["items"], a = groups[1]["items"];
    std::vector<std::string> sent = allIds(a);
    sent.push_back(b[0]["id"]);  // b's kept frame and one more: b keeps its third
    sent.push_back(b[1]["id"]);
    auto answer = Shots::remove(sent);
    EXPECT_EQ(answer["n"], 4) << answer.dump();
    EXPECT_EQ(answer["held"], 1);
    EXPECT_EQ(left("Pictures"), (std::set<std::string>{"a2.jpg", "b0.jpg"}));

    auto again = allIds(a);
    for (auto& id : allIds(b)) again.push_back(id);
    EXPECT_EQ(Shots::remove(again)["n"], 0);
    EXPECT_EQ(left("Pictures").size(), 2u);
}

TEST_F(Shots_, NoGroupStartsOnce240FramesArePlaced) {
    // 39 bursts holding 239 frames, an older burst of 5 that still fits, one more that does not.
    auto t = noon(2023, 6, 1);
    int n = 0;
    auto burst = [&](int frames) {
        t -= hour;
        for (int i = 0; i < frames; i++) Fixture::photo(Fixture::path("Pictures/f" + std::to_string(n++) + ".jpg"), 20, 20, t - i);
    };
    for (int g = 0; g < 38; g++) burst(6);
    burst(11);
    burst(5);
    burst(2);
    auto groups = set(Shots::list(), 0)["groups"];
    ASSERT_EQ(groups.size(), 40u);
    size_t framed = 0;
    for (auto& g : groups) framed += g["items"].size();
    EXPECT_EQ(framed, 244u);
    EXPECT_EQ(groups[39]["items"].size(), 5u);
}

TEST_F(Shots_, TheFortyHeaviestVideosAreListedUnmarked) {
    // Videos from all three folders; a hidden folder and a library package are not the user's.
    for (int i = 0; i < 41; i++) {
        const char* folder = i % 3 == 0 ? "Pictures/Clips" : i % 3 == 1 ? "Movies" : "Videos";
        video(std::string(folder) + "/v" + std::to_string(i) + ".mp4", (i + 1) * 1'000'000);
    }
    video("Pictures/.hidden/huge.mov", 9'000'000'000);
    video("Pictures/Old.photoslibrary/originals/huge.mov", 9'000'000'000);
    Fixture::photo(Fixture::path("Movies/poster.jpg"), 40, 30, ::now());  // pictures count only in Pictures

    auto listing = Shots::list();
    auto flat = set(listing, 2)["flat"];
    ASSERT_EQ(flat.size(), 40u);
    EXPECT_EQ(flat[0]["mb"], 41.0);
    EXPECT_EQ(flat[39]["mb"], 2.0);  // the lightest, 1 MB, is the 41st
    EXPECT_TRUE(ids(flat, true).empty());
    EXPECT_TRUE(set(listing, 0)["groups"].empty());
    EXPECT_TRUE(set(listing, 1)["flat"].empty());
    auto keys = set(listing, 2);
    EXPECT_EQ(keys["n"], "Тяжёлые видео");
    EXPECT_EQ(keys["v"], 1);
}

TEST_F(Shots_, DeletesOnlyKnownItemsOutsideTheSkipList) {
    auto t = ::now() - 2 * day;
    Fixture::photo(Fixture::path("Pictures/a.jpg"), 40, 30, t);
    Fixture::photo(Fixture::path("Pictures/b.jpg"), 40, 30, t + 1);
    Fixture::photo(Fixture::path("Pictures/Keep/c.jpg"), 40, 30, t + 2);
    Prefs::set("skip", Value::array({Fixture::path("Pictures/Keep")}));
    auto items = set(Shots::list(), 0)["groups"][0]["items"];
    ASSERT_EQ(items.size(), 3u);

    EXPECT_EQ(Shots::remove({"nothing", "", "../a.jpg"}), Value::parse(R"({"op":0,"n":0,"gb":0.0,"failed":0,"why":""})"));
    EXPECT_EQ(left("Pictures").size(), 3u);

    std::vector<std::string> all = {items[0]["id"], items[1]["id"], items[2]["id"], items[1]["id"]};
    auto gone = Shots::remove(all);
    EXPECT_EQ(gone["n"], 2);
    EXPECT_EQ(gone["failed"], 1);
    EXPECT_EQ(gone["why"], "папка в исключениях");
    EXPECT_EQ(left("Pictures"), std::set<std::string>{"c.jpg"});
    gone = Shots::remove(all);  // the kept one is still refused
    EXPECT_EQ(gone["n"], 0);
    EXPECT_EQ(gone["op"], 0);

    // A file that left the library is unknown once the library is listed again.
    Prefs::set("skip", Value::array());
    fs::rename(Fixture::path("Pictures/Keep/c.jpg"), Fixture::path("c.jpg"));
    Shots::list();
    EXPECT_EQ(Shots::remove(all)["n"], 0);
    EXPECT_TRUE(fs::exists(Fixture::path("c.jpg")));
}

TEST_F(Shots_, ThumbnailsAreSquareJpegsOfKnownItems) {
    setenv("XDG_CACHE_HOME", Fixture::path(".cache").c_str(), 1);
    auto t = ::now() - day;
    Fixture::photo(Fixture::path("Pictures/Screenshots/wide.jpg"), 600, 200, t);
    Fixture::photo(Fixture::path("Pictures/Screenshots/tall.png"), 30, 90);
    copySample("burst-1.heic", "Pictures/Screenshots/phone.heic");
    copySample("burst-1.webp", "Pictures/Screenshots/phone.webp");
    copySample("preview.dng", "Pictures/Screenshots/camera.dng");
    video("Movies/cached.mp4", 5'000'000);
    video("Movies/stale.mp4", 4'000'000);
    video("Movies/bare.mp4", 3'000'000);
    // The desktop's cache holds frames of two of them; one was made before the file last changed.
    for (auto [name, shift] : {std::pair{"cached", 0}, {"stale", 60}}) {
        auto file = Fixture::path(std::string("Movies/") + name + ".mp4");
        gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        gchar* key = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
        fs::create_directories(Fixture::path(".cache/thumbnails/large"));
        GdkPixbuf* frame = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 256, 144);
        gdk_pixbuf_fill(frame, 0x204060ff);
        auto mtime = std::to_string(int64_t(*modified(file)) + shift);
        gdk_pixbuf_save(frame, Fixture::path(std::string(".cache/thumbnails/large/") + key + ".png").c_str(), "png",
                        nullptr, "tEXt::Thumb::URI", uri, "tEXt::Thumb::MTime", mtime.c_str(), nullptr);
        g_object_unref(frame);
        g_free(key);
        g_free(uri);
    }
    auto listing = Shots::list();
    auto videos = set(listing, 2)["flat"];
    ASSERT_EQ(videos.size(), 3u);
    auto stills = set(listing, 1)["flat"];
    ASSERT_EQ(stills.size(), 5u);

    // Pictures of any shape and format and the cached frame are cut to a square; a stale frame
    // or a video nothing can draw gives none.
    struct Case { std::string id; bool drawn; };
    std::vector<Case> cases = {{videos[0]["id"], true}, {videos[1]["id"], false}, {videos[2]["id"], false}, {"f1", false}};
    for (auto& s : stills) cases.push_back({s["id"], true});
    for (auto& c : cases) {
        auto jpeg = Shots::thumb(c.id);
        ASSERT_EQ(jpeg.has_value(), c.drawn) << c.id;
        if (jpeg) {
            EXPECT_EQ(measure(*jpeg), (std::pair{220, 220})) << c.id;
        }
    }

    // Without a cached frame, the frame grabber's picture serves, when it gives one.
    Shell::redirect(TOOLS_DIR);
    EXPECT_FALSE(Shots::thumb(videos[2]["id"]));
    Fixture::photo(Fixture::path("frame.png"), 320, 180);
    setenv("BF_FRAME", Fixture::path("frame.png").c_str(), 1);
    auto grabbed = Shots::thumb(videos[2]["id"]);
    ASSERT_TRUE(grabbed);
    EXPECT_EQ(measure(*grabbed), (std::pair{220, 220}));
    unsetenv("BF_FRAME");
    Shell::redirect("");
    unsetenv("XDG_CACHE_HOME");
}

namespace {

// A sample picture cut by `cut` of each edge, scaled by `scale`, lightened by `light` and saved
// as the name's kind (JPEG at `quality`, PNG or WebP) under the test home.
void copyOf(const std::string& sample, const std::string& relative, double scale = 1, double cut = 0,
            double light = 1, int quality = 90) {
    auto to = Fixture::path(relative);
    fs::create_directories(fs::path(to).parent_path());
    GdkPixbuf* whole = gdk_pixbuf_new_from_file((std::string(SAMPLES_DIR) + "/photos/" + sample).c_str(), nullptr);
    ASSERT_TRUE(whole);
    int w = gdk_pixbuf_get_width(whole), h = gdk_pixbuf_get_height(whole);
    int dx = int(w * cut), dy = int(h * cut);
    GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(whole, dx, dy, w - 2 * dx, h - 2 * dy);
    GdkPixbuf* p = gdk_pixbuf_scale_simple(part, int((w - 2 * dx) * scale), int((h - 2 * dy) * scale), GDK_INTERP_HYPER);
    guchar* px = gdk_pixbuf_get_pixels(p);
    for (size_t i = 0; i < size_t(gdk_pixbuf_get_rowstride(p)) * size_t(gdk_pixbuf_get_height(p)); i++)
        px[i] = guchar(std::min(255.0, px[i] * light));
    auto kind = fs::path(to).extension() == ".png" ? "png" : fs::path(to).extension() == ".webp" ? "webp" : "jpeg";
    auto q = std::to_string(quality);
    if (std::string(kind) == "png") gdk_pixbuf_save(p, to.c_str(), kind, nullptr, nullptr);
    else gdk_pixbuf_save(p, to.c_str(), kind, nullptr, "quality", q.c_str(), nullptr);
    for (auto o : {p, part, whole}) g_object_unref(o);
}

std::set<std::string> names(const Value& items) {
    std::set<std::string> out;
    for (auto& i : items) out.insert(i["name"].get<std::string>());
    return out;
}

void forgetLikenesses() {
    fs::remove(Fixture::path(".local/state/brinefold/likenesses"));
}

}  // namespace

// The copies a photo folder gathers of one picture are one group whatever their size, quality,
// format, a crop of a few per cent or a little more light; another picture, one design in
// another colour and the next frame of a pan are not copies. The largest picture is kept.
TEST_F(Shots_, CopiesOfOnePictureAreOneGroupThatKeepsTheLargest) {
    forgetLikenesses();
    fs::create_directories(Fixture::path("Pictures/Trip"));
    fs::copy_file(std::string(SAMPLES_DIR) + "/photos/ladybird.jpg", Fixture::path("Pictures/Trip/ladybird.jpg"));
    copyOf("ladybird.jpg", "Pictures/Chat/ladybird-small.jpg", 0.5, 0, 1, 60);
    copyOf("ladybird.jpg", "Pictures/Export/ladybird.png");
    copyOf("ladybird.jpg", "Pictures/Export/ladybird.webp", 1, 0, 1, 70);
    copyOf("ladybird.jpg", "Pictures/Phone/ladybird-poor.jpg", 1, 0, 1, 25);
    copyOf("ladybird.jpg", "Pictures/Edit/ladybird-cut.jpg", 1, 0.03);
    copyOf("ladybird.jpg", "Pictures/Edit/ladybird-light.jpg", 1, 0, 1.08);
    copyOf("flower.jpg", "Pictures/Other/flower.jpg");
    copyOf("edition-cold.jpg", "Pictures/Wallpapers/cold.jpg");
    copyOf("edition-warm.jpg", "Pictures/Wallpapers/warm.jpg");
    copyOf("flower.jpg", "Pictures/Other/flower-wide.jpg", 0.8);  // the flower at another size: a second group

    auto found = Shots::similar(Fixture::path("Pictures"), false);
    EXPECT_EQ(found["pictures"], 11);
    EXPECT_EQ(found["passed"], 0);
    auto groups = found["groups"];
    ASSERT_EQ(groups.size(), 2u) << groups.dump(1);
    EXPECT_EQ(names(groups[0]["items"]), (std::set<std::string>{"ladybird.jpg", "ladybird-small.jpg", "ladybird.png",
        "ladybird.webp", "ladybird-poor.jpg", "ladybird-cut.jpg", "ladybird-light.jpg"}));
    EXPECT_EQ(groups[0]["t"], "7 вариантов одного снимка");
    auto best = groups[0]["items"][0];
    EXPECT_EQ(best["name"], "ladybird.png");  // the most pixels, then the larger file
    EXPECT_EQ(best["dir"], "~/Pictures/Export");
    EXPECT_EQ(best["fmt"], "PNG");
    EXPECT_EQ(best["res"], "320 × 200");
    EXPECT_TRUE(best["best"] && !best["on"]);
    for (size_t i = 1; i < groups[0]["items"].size(); i++) EXPECT_TRUE(groups[0]["items"][i]["on"]);
    EXPECT_EQ(names(groups[1]["items"]), (std::set<std::string>{"flower.jpg", "flower-wide.jpg"}));

    // The softer measure joins at least as much, and still not the other editions.
    auto softer = Shots::similar(Fixture::path("Pictures"), true)["groups"];
    ASSERT_EQ(softer.size(), 2u);
    EXPECT_EQ(softer[0]["items"].size(), 7u);

    // Whatever the page sends, one copy stays: all seven sent, six go to the Trash.
    std::vector<std::string> all = allIds(groups[0]["items"]);
    auto gone = Shots::remove(all);
    EXPECT_EQ(gone["n"], 6);
    EXPECT_EQ(gone["held"], 1);
    EXPECT_EQ(gone["stays"], "один снимок из похожих остаётся");
    EXPECT_TRUE(fs::exists(Fixture::path("Pictures/Export/ladybird.png")));
    EXPECT_EQ(left(".local/share/Trash/files").size(), 6u);
}

// The desktop's thumbnail stands in for the picture only while it is this very file's: its
// recorded address and modification time are the file's. Then even a file our decoder could
// not read is compared.
TEST_F(Shots_, TheDesktopsOwnThumbnailStandsInForThePicture) {
    auto file = Fixture::path("Pictures/a.jpg");
    Fixture::file(file, "not a JPEG at all");
    copyOf("ladybird.jpg", "Pictures/b.jpg");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
    auto thumbnail = Fixture::path(std::string(".cache/thumbnails/normal/") + md5 + ".png");
    fs::create_directories(fs::path(thumbnail).parent_path());
    GdkPixbuf* sample = gdk_pixbuf_new_from_file((std::string(SAMPLES_DIR) + "/photos/ladybird.jpg").c_str(), nullptr);
    GdkPixbuf* small = gdk_pixbuf_scale_simple(sample, 128, 85, GDK_INTERP_BILINEAR);
    struct Case { std::string mtime, uri; size_t groups, passed; };
    const Case cases[] = {
        {std::to_string(st.st_mtime), uri, 1, 0},
        {std::to_string(st.st_mtime + 1), uri, 0, 1},        // the file changed since
        {std::to_string(st.st_mtime), "file:///elsewhere", 0, 1},  // another file's
    };
    for (auto& c : cases) {
        forgetLikenesses();
        gdk_pixbuf_save(small, thumbnail.c_str(), "png", nullptr, "tEXt::Thumb::URI", c.uri.c_str(),
                        "tEXt::Thumb::MTime", c.mtime.c_str(), nullptr);
        auto found = Shots::similar(Fixture::path("Pictures"), false);
        EXPECT_EQ(found["groups"].size(), c.groups) << c.mtime << " " << c.uri;
        EXPECT_EQ(found["passed"], c.passed) << c.mtime << " " << c.uri;
    }
    g_object_unref(small);
    g_object_unref(sample);
    g_free(md5);
    g_free(uri);
}

namespace {

uint32_t crc(const std::string& bytes) {
    uint32_t c = 0xffffffff;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

std::string bigEndian(uint32_t v) {
    return {char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
}

}  // namespace

// What cannot be a picture is passed by and counted, and nothing is changed: a file cut short,
// pictures whose few bytes declare a size of billions of pixels, a pipe and a link to a device
// named as pictures. None of them holds the search up.
TEST_F(Shots_, WhatIsNoPictureIsPassedAndCounted) {
    forgetLikenesses();
    auto sample = *contents(std::string(SAMPLES_DIR) + "/photos/ladybird.jpg", 1 << 20);
    Fixture::file(Fixture::path("Pictures/cut.jpg"), sample.substr(0, sample.size() / 2));
    // JPEG: the frame header (SOF0) after its marker and length holds precision, height, width.
    auto bomb = sample;
    auto sof = bomb.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    bomb[sof + 5] = bomb[sof + 7] = char(0xfa), bomb[sof + 6] = bomb[sof + 8] = 0;  // 64,000 x 64,000
    Fixture::file(Fixture::path("Pictures/bomb.jpg"), bomb);
    // PNG: a header chunk of 50,000 x 50,000 before a few bytes of data.
    auto ihdr = "IHDR" + bigEndian(50000) + bigEndian(50000) + std::string("\x08\x02\x00\x00\x00", 5);
    Fixture::file(Fixture::path("Pictures/bomb.png"), std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + ihdr +
                                                         bigEndian(crc(ihdr)) + bigEndian(0) + "IEND" + bigEndian(crc("IEND")));
    ASSERT_EQ(mkfifo(Fixture::path("Pictures/pipe.jpg").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", Fixture::path("Pictures/zero.png"));
    copyOf("ladybird.jpg", "Pictures/one.jpg");
    copyOf("ladybird.jpg", "Pictures/two.png");

    auto found = Shots::similar(Fixture::path("Pictures"), false);
    EXPECT_EQ(found["passed"], 5);
    EXPECT_EQ(found["pictures"], 2);
    ASSERT_EQ(found["groups"].size(), 1u);
    EXPECT_EQ(fs::file_size(Fixture::path("Pictures/bomb.jpg")), bomb.size());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Fixture::path("Pictures/pipe.jpg"))));
}

// Likenesses are kept by the file's identity: a second search over an unchanged folder reads no
// picture, and a changed or a new one is read alone.
TEST_F(Shots_, ASecondSearchReadsOnlyWhatChanged) {
    forgetLikenesses();
    copyOf("ladybird.jpg", "Pictures/one.jpg");
    copyOf("ladybird.jpg", "Pictures/two.png");
    copyOf("flower.jpg", "Pictures/three.jpg");
    auto first = Shots::similar(Fixture::path("Pictures"), false);
    EXPECT_EQ(first["read"], 3);
    auto second = Shots::similar(Fixture::path("Pictures"), false);
    EXPECT_EQ(second["read"], 0);
    EXPECT_EQ(second["groups"], first["groups"]);
    fs::last_write_time(Fixture::path("Pictures/three.jpg"), fs::file_time_type::clock::now() - std::chrono::hours(1));
    copyOf("flower.jpg", "Pictures/four.webp");
    auto third = Shots::similar(Fixture::path("Pictures"), false);
    EXPECT_EQ(third["read"], 2);
    EXPECT_EQ(third["groups"].size(), 2u);
}
