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
