#include "updates/updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "fixtures/bundles.h"
#include "fixtures/home.h"
#include "fixtures/server.h"

namespace {

std::string sample(const std::string& name) {
    std::ifstream in(std::string(SAMPLES_DIR) + "/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void installed(const std::string& name, const std::string& id, const std::string& version,
               const std::string& feed = "", bool store = false) {
    Value info = {{"CFBundleIdentifier", id}, {"CFBundleShortVersionString", version}};
    if (!feed.empty()) info["SUFeedURL"] = feed;
    auto bundle = Fixture::bundle(Fixture::path("Applications/" + name + ".app"), info);
    if (store) Fixture::file(bundle + "/Contents/_MASReceipt/receipt", "receipt");
}

TEST(Updates, VersionParts) {
    EXPECT_EQ(Updates::parts("1.10.3"), (std::vector<int64_t>{1, 10, 3}));
    EXPECT_EQ(Updates::parts("2.0b4"), (std::vector<int64_t>{2, 0, 4}));
    EXPECT_EQ(Updates::parts("1.2 (345)"), (std::vector<int64_t>{1, 2, 345}));
    EXPECT_EQ(Updates::parts("v99999999999999999999.1"), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(Updates::parts(""), std::vector<int64_t>{});
}

TEST(Updates, Newer) {
    struct Case { const char* a; const char* than; bool newer; };
    const Case cases[] = {
        {"1.2.10", "1.2.9", true}, {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false}, {"2", "1.99", true},
        {"1.10", "1.9", true}, {"1.2.0", "1.9", false}, {"1.0.1", "1", true}, {"", "0", false},
    };
    for (auto& c : cases) EXPECT_EQ(Updates::newer(c.a, c.than), c.newer) << c.a << " vs " << c.than;
}

TEST(Updates, FeedValues) {
    const std::string item = R"(<title>T</title><sparkle:version>
        2.1 </sparkle:version><enclosure url="u" length="77" sparkle:shortVersionString="2.1.0"/>)";
    EXPECT_EQ(Updates::attr(item, "sparkle:shortVersionString"), "2.1.0");
    EXPECT_EQ(Updates::attr(item, "sparkle:version"), "2.1");  // the element, trimmed
    EXPECT_EQ(Updates::attr(item, "length"), "77");
    EXPECT_EQ(Updates::attr(item, "title"), "T");
    EXPECT_EQ(Updates::attr(item, "pubDate"), std::nullopt);
    EXPECT_EQ(Updates::attr(R"(length="12)", "length"), std::nullopt);
    EXPECT_EQ(Updates::attr("<title>open", "title"), std::nullopt);
}

// Real feeds: named channels are skipped, an empty channel element is no channel, and the
// newest remaining item wins whatever its place.
TEST(Updates, BestOfRealFeeds) {
    struct Case { const char* file; const char* version; int64_t size; };
    const Case cases[] = {
        {"appcasts/sparkle_testappcast_channels.xml", "7.0", 1346234},
        {"appcasts/sparkle_testappcast_phasedRollout.xml", "3.0", 0},
        {"appcasts/maccy_appcast.xml", "2.7.1", 0},
    };
    for (auto& c : cases) {
        auto best = Updates::best(sample(c.file));
        ASSERT_TRUE(best) << c.file;
        EXPECT_EQ(best->version, c.version) << c.file;
        EXPECT_EQ(best->size, c.size) << c.file;
    }
    auto beta = Updates::best("<rss><item><sparkle:version>9.0</sparkle:version><sparkle:channel>beta"
                              "</sparkle:channel></item><item><sparkle:version>1.5</sparkle:version></item>");
    EXPECT_EQ(beta->version, "1.5");
    EXPECT_FALSE(Updates::best("<rss><channel></channel></rss>"));
}

TEST(Updates, FetchesOnlyHttpsAnswersOf200) {
    Fixture::Server server;
    server.put("feeds.example/a.xml", "feed");
    server.put("feeds.example/gone.xml", "moved", 302);
    server.put("feeds.example/error.xml", "error page", 500);
    server.put("feeds.example/slow.xml", "late", 200, 4);
    EXPECT_EQ(Updates::fetch("https://feeds.example/a.xml", 5), "feed");
    EXPECT_EQ(Updates::fetch("https://feeds.example/missing.xml", 5), std::nullopt);
    EXPECT_EQ(Updates::fetch("https://feeds.example/error.xml", 5), std::nullopt);
    EXPECT_EQ(Updates::fetch("http://feeds.example/a.xml", 5), std::nullopt);
    EXPECT_EQ(Updates::fetch("file:///etc/passwd", 5), std::nullopt);
    EXPECT_EQ(Updates::fetch("not an address", 5), std::nullopt);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Updates::fetch("https://feeds.example/slow.xml", 1), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    auto asked = server.requests();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], "feeds.example /a.xml Brinefold");

    // Only the test authority is trusted, and a server it does not vouch for is not answered.
    setenv("BRINEFOLD_FETCH_CA", "/dev/null", 1);
    EXPECT_EQ(Updates::fetch("https://feeds.example/a.xml", 5), std::nullopt);
}

// A redirect is followed only on the host first asked: another host is never asked at all.
TEST(Updates, FollowsRedirectsOnlyOnTheSameHost) {
    Fixture::Server server;
    server.put("feeds.example/a.xml", "feed");
    server.put("elsewhere.example/a.xml", "someone else's feed");
    server.redirect("feeds.example/moved.xml", "https://feeds.example/a.xml", 301);
    server.redirect("feeds.example/here.xml", "/moved.xml");
    server.redirect("feeds.example/away.xml", "https://elsewhere.example/a.xml");
    server.redirect("feeds.example/port.xml", "https://feeds.example:8443/a.xml");
    server.redirect("feeds.example/plain.xml", "http://feeds.example/a.xml");
    server.redirect("feeds.example/loop.xml", "/loop.xml");
    EXPECT_EQ(Updates::fetch("https://feeds.example/moved.xml", 5), "feed");
    EXPECT_EQ(Updates::fetch("https://feeds.example:443/here.xml", 5), "feed");
    for (auto refused : {"away", "port", "plain", "loop"})
        EXPECT_EQ(Updates::fetch(std::string("https://feeds.example/") + refused + ".xml", 5), std::nullopt) << refused;
    for (auto& asked : server.requests()) EXPECT_FALSE(asked.starts_with("elsewhere.example")) << asked;
}

// A feed answer over 1 MB is refused, announced or not; a download may be as long as the server
// announces, and without an announced length no longer than its limit.
TEST(Updates, RefusesABodyOverItsLimitAsItArrives) {
    Fixture::Server server;
    std::string most(Updates::feedLimit, 'x');
    server.put("feeds.example/full.xml", most);
    server.put("feeds.example/over.xml", most + "x");
    server.put("feeds.example/endless.xml", most + "x");
    server.unannounced("feeds.example/endless.xml");
    EXPECT_EQ(Updates::fetch("https://feeds.example/full.xml", 10), most);
    EXPECT_EQ(Updates::fetch("https://feeds.example/over.xml", 10), std::nullopt);
    EXPECT_EQ(Updates::fetch("https://feeds.example/endless.xml", 10), std::nullopt);

    server.put("feeds.example/dl/announced.zip", std::string(2000, 'z'));
    server.put("feeds.example/dl/short.zip", std::string(1000, 'z'));
    server.put("feeds.example/dl/long.zip", std::string(1001, 'z'));
    server.unannounced("feeds.example/dl/short.zip");
    server.unannounced("feeds.example/dl/long.zip");
    EXPECT_EQ(Updates::fetch("https://feeds.example/dl/announced.zip", 10, 1000, true), std::string(2000, 'z'));
    EXPECT_EQ(Updates::fetch("https://feeds.example/dl/short.zip", 10, 1000, true), std::string(1000, 'z'));
    EXPECT_EQ(Updates::fetch("https://feeds.example/dl/long.zip", 10, 1000, true), std::nullopt);
}

TEST(Updates, ListsStoreAndFeedOffersByName) {
    Fixture::Server server;
    installed("Slack", "com.tinyspeck.slackmacgap", "3.0", "", true);
    installed("BBEdit", "com.barebones.bbedit", "13.1.3", "", true);  // the store has no newer one
    installed("Zeta", "org.zeta.app", "2.0", "https://feeds.example/channels.xml");
    installed("Alpha", "org.alpha.app", "1.0", "https://feeds.example/phased.xml");
    installed("Maccy", "org.p0deje.Maccy", "2.7.1", "https://feeds.example/maccy.xml");
    installed("Broken", "org.broken.app", "1.0", "https://feeds.example/none.xml");
    installed("Keynote", "com.apple.iWork.Keynote", "1.0", "https://feeds.example/channels.xml");
    auto lookup = Value::parse(sample("appstore-lookup/mas_slack-lookup.json"));
    lookup["results"].push_back(Value::parse(sample("appstore-lookup/mas_bbedit.json"))["results"][0]);
    server.put("itunes.apple.com/lookup", lookup.dump());
    server.put("feeds.example/channels.xml", sample("appcasts/sparkle_testappcast_channels.xml"));
    server.put("feeds.example/phased.xml", sample("appcasts/sparkle_testappcast_phasedRollout.xml"));
    server.put("feeds.example/maccy.xml", sample("appcasts/maccy_appcast.xml"));

    auto rows = Updates::list();
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    EXPECT_EQ(rows[0], Value::parse(R"({"id": "uorg.alpha.app", "l": "A", "n": "Alpha", "a": "1.0", "b": "3.0",
        "c": ")" + Apps::tint("Alpha") + R"(", "w": "обновляется сама", "how": "app"})"));
    EXPECT_EQ(rows[1]["n"], "Slack");
    EXPECT_EQ(rows[1]["b"], "3.3.3");
    EXPECT_EQ(rows[1]["w"], "74 МБ");
    EXPECT_EQ(rows[1]["how"], "store");
    EXPECT_EQ(rows[2]["n"], "Zeta");
    EXPECT_EQ(rows[2]["b"], "7.0");
    EXPECT_EQ(rows[2]["w"], "1 МБ");

    // One lookup for every store application; no request at all for the system's own.
    int lookups = 0;
    for (auto& r : server.requests()) {
        EXPECT_EQ(r.find("com.apple"), std::string::npos) << r;
        if (!r.starts_with("itunes.apple.com /lookup?")) continue;
        lookups++;
        // Both store applications in one request, in the order the folder lists them.
        bool both = r.find("bundleId=com.tinyspeck.slackmacgap%2Ccom.barebones.bbedit&country=") != std::string::npos ||
                    r.find("bundleId=com.barebones.bbedit%2Ccom.tinyspeck.slackmacgap&country=") != std::string::npos;
        EXPECT_TRUE(both) << r;
        EXPECT_NE(r.find("&entity=macSoftware&limit=200 Brinefold"), std::string::npos) << r;
    }
    EXPECT_EQ(lookups, 1);

    EXPECT_EQ(Updates::open("ucom.tinyspeck.slackmacgap"), Value::parse(R"({"ok": true, "how": "store"})"));
    EXPECT_EQ(Updates::open("uorg.alpha.app"), Value::parse(R"({"ok": true, "how": "app"})"));
    EXPECT_EQ(Updates::open("uorg.p0deje.Maccy"), Value::parse(R"({"ok": false})"));
}

TEST(Updates, AnOfferGoneFromTheLatestListCannotBeOpened) {
    Fixture::Server server;
    installed("Alpha", "org.alpha.app", "1.0", "https://feeds.example/phased.xml");
    server.put("feeds.example/phased.xml", sample("appcasts/sparkle_testappcast_phasedRollout.xml"));
    ASSERT_EQ(Updates::list().size(), 1u);
    server.put("feeds.example/phased.xml", "", 404);
    EXPECT_EQ(Updates::list(), Value::array());
    EXPECT_EQ(Updates::open("uorg.alpha.app"), Value::parse(R"({"ok": false})"));
}

TEST(Updates, TheBareStoreAnswerAndAnUnreachableStoreGiveNoOffers) {
    Fixture::Server server;
    installed("Things", "com.culturedcode.ThingsMac", "1.0", "", true);
    server.put("itunes.apple.com/lookup", sample("appstore-lookup/mas_things-lookup.json"));
    EXPECT_EQ(Updates::list(), Value::array());
    server.put("itunes.apple.com/lookup", "{}", 503);
    EXPECT_EQ(Updates::list(), Value::array());
}

}  // namespace
