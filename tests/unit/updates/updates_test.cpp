#include "updates/updates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "core/shell.h"
#include "fixtures/bundles.h"
#include "fixtures/bus.h"
#include "fixtures/home.h"
#include "fixtures/server.h"
#include "fixtures/tools.h"

namespace {

// Package sources of this test only: a private system bus (PackageKit when served) and the fake
// flatpak when it is among the tools; the desktop opens the store's links when the store is named.
struct Sources {
    // Declared ahead of the constructor's work, so the log and the bus already exist when the
    // tools are redirected, and they outlive the destructor body that undoes it.
    Fixture::ToolLog log;
    Fixture::PrivateBus bus;
    // A given list replaces the default, so Sources({"flatpak"}) has no xdg-open, while xdg-mime
    // is added in every case.
    explicit Sources(std::vector<std::string> tools = {"xdg-open"}, bool storeOpens = true) {
        tools.push_back("xdg-mime");
        Shell::redirect(Fixture::tools(tools));
        if (storeOpens) setenv("BF_HANDLERS", "x-scheme-handler/macappstore", 1);
    }
    // Environment variables last as long as the process. This list therefore also covers the
    // FLATPAK_ ones that single tests set; a new variable needs adding here or it leaks into later
    // tests.
    ~Sources() {
        Shell::redirect("");
        for (auto v : {"BF_HANDLERS", "FLATPAK_LIST", "FLATPAK_UPDATES", "FLATPAK_REMOTE_EXIT", "FLATPAK_EXIT", "FLATPAK_SAYS"})
            unsetenv(v);
    }
};

// Read in binary so the bytes stay as stored. A file that cannot be opened yields an empty string
// rather than an error, so a mistyped name only shows up later as a failed parse or expectation.
std::string sample(const std::string& name) {
    std::ifstream in(std::string(SAMPLES_DIR) + "/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Writes a bundle into the Applications folder of the fixture home. The feed key is left out, not
// written empty, when no feed is given.
void installed(const std::string& name, const std::string& id, const std::string& version,
               const std::string& feed = "", bool store = false) {
    Value info = {{"CFBundleIdentifier", id}, {"CFBundleShortVersionString", version}};
    if (!feed.empty()) info["SUFeedURL"] = feed;
    auto bundle = Fixture::bundle(Fixture::path("Applications/" + name + ".app"), info);
    // The receipt holds just a placeholder word; what makes the later tests treat the application
    // as coming from the store is that this file exists.
    if (store) Fixture::file(bundle + "/Contents/_MASReceipt/receipt", "receipt");
}

TEST(Updates, VersionParts) {
    // Each run of digits becomes one number and whatever stands between runs separates them, so
    // the "b" in 2.0b4 splits 0 from 4 just as a dot would.
    EXPECT_EQ(Updates::parts("1.10.3"), (std::vector<int64_t>{1, 10, 3}));
    EXPECT_EQ(Updates::parts("2.0b4"), (std::vector<int64_t>{2, 0, 4}));
    EXPECT_EQ(Updates::parts("1.2 (345)"), (std::vector<int64_t>{1, 2, 345}));
    // A number too large for int64_t (above about 9.2e18) becomes 0 instead of wrapping, and keeps
    // its place so the parts after it stay aligned.
    EXPECT_EQ(Updates::parts("v99999999999999999999.1"), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(Updates::parts(""), std::vector<int64_t>{});
}

TEST(Updates, Newer) {
    struct Case { const char* a; const char* than; bool newer; };
    // Parts are compared as numbers from the left: 1.2.10 beats 1.2.9 because 10 > 9, although as
    // text it would lose. Missing parts count as 0, so 1.2 and 1.2.0 are equal, neither is newer,
    // and an empty version equals 0.
    const Case cases[] = {
        {"1.2.10", "1.2.9", true}, {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false}, {"2", "1.99", true},
        {"1.10", "1.9", true}, {"1.2.0", "1.9", false}, {"1.0.1", "1", true}, {"", "0", false},
    };
    for (auto& c : cases) EXPECT_EQ(Updates::newer(c.a, c.than), c.newer) << c.a << " vs " << c.than;
}

TEST(Updates, FeedValues) {
    // The version is given as an element padded with a line break and spaces, the short version as
    // an attribute of enclosure: attr() has to find a value in either form.
    const std::string item = R"(<title>T</title><sparkle:version>
        2.1 </sparkle:version><enclosure url="u" length="77" sparkle:shortVersionString="2.1.0"/>)";
    EXPECT_EQ(Updates::attr(item, "sparkle:shortVersionString"), "2.1.0");
    EXPECT_EQ(Updates::attr(item, "sparkle:version"), "2.1");  // the element, trimmed
    EXPECT_EQ(Updates::attr(item, "length"), "77");
    EXPECT_EQ(Updates::attr(item, "title"), "T");
    EXPECT_EQ(Updates::attr(item, "pubDate"), std::nullopt);
    // An unclosed quote here, and an unclosed element below, give no value, not the rest of the
    // text.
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
        // ASSERT, not EXPECT, because the next lines dereference the result.
        ASSERT_TRUE(best) << c.file;
        EXPECT_EQ(best->version, c.version) << c.file;
        EXPECT_EQ(best->size, c.size) << c.file;
    }
    // 9.0 is the higher version but sits in a named channel, so 1.5 wins; despite its name, the
    // variable ends up holding the item without a channel.
    auto beta = Updates::best("<rss><item><sparkle:version>9.0</sparkle:version><sparkle:channel>beta"
                              "</sparkle:channel></item><item><sparkle:version>1.5</sparkle:version></item>");
    EXPECT_EQ(beta->version, "1.5");
    // A feed without items gives an empty result, not an item with an empty version.
    EXPECT_FALSE(Updates::best("<rss><channel></channel></rss>"));
}

TEST(Updates, FetchesOnlyHttpsAnswersOf200) {
    Fixture::Server server;
    server.put("feeds.example/a.xml", "feed");
    server.put("feeds.example/gone.xml", "moved", 302);
    server.put("feeds.example/error.xml", "error page", 500);
    server.put("feeds.example/slow.xml", "late", 200, 4);
    EXPECT_EQ(Updates::fetch("https://feeds.example/a.xml", 5), "feed");
    // This path was never put on the server, unlike error.xml, whose 500 answer has a body that
    // must not be returned as a feed.
    EXPECT_EQ(Updates::fetch("https://feeds.example/missing.xml", 5), std::nullopt);
    EXPECT_EQ(Updates::fetch("https://feeds.example/error.xml", 5), std::nullopt);
    // The same host and path succeed over https above, so the scheme alone accounts for the
    // refusal.
    EXPECT_EQ(Updates::fetch("http://feeds.example/a.xml", 5), std::nullopt);
    EXPECT_EQ(Updates::fetch("file:///etc/passwd", 5), std::nullopt);
    EXPECT_EQ(Updates::fetch("not an address", 5), std::nullopt);
    // The steady clock is not moved by changes to the system time. The 3 second bound leaves slack
    // over the 1 second allowed to fetch(), yet fails if the limit is not kept.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Updates::fetch("https://feeds.example/slow.xml", 1), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    auto asked = server.requests();
    ASSERT_FALSE(asked.empty());
    // A logged request reads as host, path and a closing "Brinefold"; a.xml comes first because it
    // was fetched first.
    EXPECT_EQ(asked[0], "feeds.example /a.xml Brinefold");

    // Only the test authority is trusted, and a server it does not vouch for is not answered.
    setenv("BRINEFOLD_FETCH_CA", "/dev/null", 1);
    // This address returned "feed" earlier in the test, so only the changed authority can explain
    // the empty result. It also shows that the variable takes effect after earlier fetches.
    EXPECT_EQ(Updates::fetch("https://feeds.example/a.xml", 5), std::nullopt);
}

// A redirect is followed only on the host first asked: another host is never asked at all.
TEST(Updates, FollowsRedirectsOnlyOnTheSameHost) {
    Fixture::Server server;
    server.put("feeds.example/a.xml", "feed");
    // The other host has a good answer ready, so a wrongly followed redirect would return text
    // instead of failing unnoticed.
    server.put("elsewhere.example/a.xml", "someone else's feed");
    server.redirect("feeds.example/moved.xml", "https://feeds.example/a.xml", 301);
    server.redirect("feeds.example/here.xml", "/moved.xml");
    server.redirect("feeds.example/away.xml", "https://elsewhere.example/a.xml");
    server.redirect("feeds.example/port.xml", "https://feeds.example:8443/a.xml");
    server.redirect("feeds.example/plain.xml", "http://feeds.example/a.xml");
    server.redirect("feeds.example/loop.xml", "/loop.xml");
    EXPECT_EQ(Updates::fetch("https://feeds.example/moved.xml", 5), "feed");
    // Two hops: here.xml leads to the relative /moved.xml, which leads to a.xml. The explicit :443
    // is the https default and must count as the same place as an address without a port.
    EXPECT_EQ(Updates::fetch("https://feeds.example:443/here.xml", 5), "feed");
    // Each is refused for its own reason: another host, another port on the same host, a step down
    // to http, and a redirect that never ends.
    for (auto refused : {"away", "port", "plain", "loop"})
        EXPECT_EQ(Updates::fetch(std::string("https://feeds.example/") + refused + ".xml", 5), std::nullopt) << refused;
    // An empty result alone would not show that the other host was left alone, since its answer
    // could have been fetched and dropped; the server's log settles it.
    for (auto& asked : server.requests()) EXPECT_FALSE(asked.starts_with("elsewhere.example")) << asked;
}

// A feed answer over 1 MB is refused, announced or not; a download may be as long as the server
// announces, and without an announced length no longer than its limit.
TEST(Updates, RefusesABodyOverItsLimitAsItArrives) {
    Fixture::Server server;
    // Exactly the limit, so the tests pin the boundary: this length is accepted and one byte more
    // is refused.
    std::string most(Updates::feedLimit, 'x');
    server.put("feeds.example/full.xml", most);
    server.put("feeds.example/over.xml", most + "x");
    server.put("feeds.example/endless.xml", most + "x");
    // With no announced length the excess can only be noticed by counting the body as it arrives.
    server.unannounced("feeds.example/endless.xml");
    EXPECT_EQ(Updates::fetch("https://feeds.example/full.xml", 10), most);
    EXPECT_EQ(Updates::fetch("https://feeds.example/over.xml", 10), std::nullopt);
    EXPECT_EQ(Updates::fetch("https://feeds.example/endless.xml", 10), std::nullopt);

    server.put("feeds.example/dl/announced.zip", std::string(2000, 'z'));
    server.put("feeds.example/dl/short.zip", std::string(1000, 'z'));
    server.put("feeds.example/dl/long.zip", std::string(1001, 'z'));
    server.unannounced("feeds.example/dl/short.zip");
    server.unannounced("feeds.example/dl/long.zip");
    // 2000 bytes pass a limit of 1000 because the length was announced and the last argument is
    // true. Unannounced, 1000 bytes still pass and 1001 do not.
    EXPECT_EQ(Updates::fetch("https://feeds.example/dl/announced.zip", 10, 1000, true), std::string(2000, 'z'));
    EXPECT_EQ(Updates::fetch("https://feeds.example/dl/short.zip", 10, 1000, true), std::string(1000, 'z'));
    EXPECT_EQ(Updates::fetch("https://feeds.example/dl/long.zip", 10, 1000, true), std::nullopt);
}

TEST(Updates, ListsStoreAndFeedOffersByName) {
    Fixture::Server server;
    Sources sources;
    installed("Slack", "com.tinyspeck.slackmacgap", "3.0", "", true);
    installed("BBEdit", "com.barebones.bbedit", "13.1.3", "", true);  // the store has no newer one
    installed("Zeta", "org.zeta.app", "2.0", "https://feeds.example/channels.xml");
    installed("Alpha", "org.alpha.app", "1.0", "https://feeds.example/phased.xml");
    // Equal to the newest version in its feed, so no row is expected for it.
    installed("Maccy", "org.p0deje.Maccy", "2.7.1", "https://feeds.example/maccy.xml");
    installed("Broken", "org.broken.app", "1.0", "https://feeds.example/none.xml");
    // The feed offers 7.0 against 1.0 here, so the missing row comes from the com.apple identifier
    // and not from the versions.
    installed("Keynote", "com.apple.iWork.Keynote", "1.0", "https://feeds.example/channels.xml");
    auto lookup = Value::parse(sample("appstore-lookup/mas_slack-lookup.json"));
    // Both store applications are asked about in one lookup, so the two recorded answers are
    // merged into one list of results.
    lookup["results"].push_back(Value::parse(sample("appstore-lookup/mas_bbedit.json"))["results"][0]);
    server.put("itunes.apple.com/lookup", lookup.dump());
    server.put("feeds.example/channels.xml", sample("appcasts/sparkle_testappcast_channels.xml"));
    server.put("feeds.example/phased.xml", sample("appcasts/sparkle_testappcast_phasedRollout.xml"));
    server.put("feeds.example/maccy.xml", sample("appcasts/maccy_appcast.xml"));

    auto answer = Updates::list();
    auto rows = answer["rows"];
    // Three of the seven remain: BBEdit and Maccy are current, Keynote is skipped and Broken has
    // no answer. The check must stop the test, as the rows are indexed below.
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    EXPECT_EQ(answer["asked"], Value::parse(R"(["магазин приложений", "сами программы"])"));
    EXPECT_EQ(answer["failed"], Value::parse(R"(["Не ответили ленты обновлений: Broken"])"));
    // The id is "u" plus the bundle identifier. This feed's best item has size 0, so "w" carries a
    // phrase instead of a size. The tint is computed because it derives from the name.
    EXPECT_EQ(rows[0], Value::parse(R"({"id": "uorg.alpha.app", "l": "A", "n": "Alpha", "a": "1.0", "b": "3.0",
        "c": ")" + Apps::tint("Alpha") + R"(", "w": "обновляется сама", "how": "app"})"));
    EXPECT_EQ(rows[1]["n"], "Slack");
    EXPECT_EQ(rows[1]["b"], "3.3.3");
    EXPECT_EQ(rows[1]["w"], "74 МБ");
    EXPECT_EQ(rows[1]["how"], "store");
    EXPECT_EQ(rows[2]["n"], "Zeta");
    EXPECT_EQ(rows[2]["b"], "7.0");
    // The 1346234 bytes of the feed's item, shown in whole megabytes.
    EXPECT_EQ(rows[2]["w"], "1 МБ");

    // One lookup for every store application; no request at all for the system's own.
    int lookups = 0;
    for (auto& r : server.requests()) {
        // The store's own host does not trip this check: in itunes.apple.com the two words stand
        // the other way round.
        EXPECT_EQ(r.find("com.apple"), std::string::npos) << r;
        if (!r.starts_with("itunes.apple.com /lookup?")) continue;
        lookups++;
        // Both store applications in one request, in the order the folder lists them.
        bool both = r.find("bundleId=com.tinyspeck.slackmacgap%2Ccom.barebones.bbedit&country=") != std::string::npos ||
                    r.find("bundleId=com.barebones.bbedit%2Ccom.tinyspeck.slackmacgap&country=") != std::string::npos;
        // %2C is the encoded comma between identifiers. Either order passes because a folder's
        // listing order is not fixed, and the country's value is left unchecked.
        EXPECT_TRUE(both) << r;
        EXPECT_NE(r.find("&entity=macSoftware&limit=200 Brinefold"), std::string::npos) << r;
    }
    EXPECT_EQ(lookups, 1);

    EXPECT_EQ(Updates::open("ucom.tinyspeck.slackmacgap"), Value::parse(R"({"ok": true, "how": "store"})"));
    EXPECT_EQ(Updates::open("uorg.alpha.app"), Value::parse(R"({"ok": true, "how": "app"})"));
    // Maccy is installed but was not offered, so its id is refused, and the answer has no "how".
    EXPECT_EQ(Updates::open("uorg.p0deje.Maccy"), Value::parse(R"({"ok": false})"));
}

TEST(Updates, AnOfferGoneFromTheLatestListCannotBeOpened) {
    Fixture::Server server;
    Sources sources;
    installed("Alpha", "org.alpha.app", "1.0", "https://feeds.example/phased.xml");
    server.put("feeds.example/phased.xml", sample("appcasts/sparkle_testappcast_phasedRollout.xml"));
    ASSERT_EQ(Updates::list()["rows"].size(), 1u);
    // The installed application stays the same; only its feed stops answering between the two
    // lists.
    server.put("feeds.example/phased.xml", "", 404);
    EXPECT_EQ(Updates::list(), Value::parse(R"({"rows": [], "asked": ["сами программы"],
                                                "failed": ["Не ответили ленты обновлений: Alpha"]})"));
    // The id was valid after the first list, so this fails if offers of an earlier list are kept.
    EXPECT_EQ(Updates::open("uorg.alpha.app"), Value::parse(R"({"ok": false})"));
}

// A bare record instead of a lookup answer and an unreachable store give no offers, and both are a
// source that failed, never "up to date".
TEST(Updates, TheBareStoreAnswerAndAnUnreachableStoreGiveNoOffers) {
    Fixture::Server server;
    Sources sources;
    installed("Things", "com.culturedcode.ThingsMac", "1.0", "", true);
    server.put("itunes.apple.com/lookup", sample("appstore-lookup/mas_things-lookup.json"));
    EXPECT_EQ(Updates::list(), Value::parse(R"({"rows": [], "asked": ["магазин приложений"], "failed": ["Магазин приложений не ответил"]})"));
    server.put("itunes.apple.com/lookup", "{}", 503);
    EXPECT_EQ(Updates::list(), Value::parse(R"({"rows": [], "asked": ["магазин приложений"], "failed": ["Магазин приложений не ответил"]})"));
}

// A store offer gets its button only where the desktop has a handler for the store's links.
TEST(Updates, AStoreOfferOpensOnlyWhereTheDesktopCanOpenTheStore) {
    Fixture::Server server;
    Sources sources(std::vector<std::string>{}, false);
    installed("Slack", "com.tinyspeck.slackmacgap", "3.0", "", true);
    server.put("itunes.apple.com/lookup", sample("appstore-lookup/mas_slack-lookup.json"));
    auto rows = Updates::list()["rows"];
    ASSERT_EQ(rows.size(), 1u);
    // The offer is still listed with its size; the empty "how" is what withholds the button, and
    // open() refuses the id as well.
    EXPECT_EQ(rows[0]["how"], "");
    EXPECT_EQ(rows[0]["w"], "74 МБ");
    EXPECT_EQ(Updates::open("ucom.tinyspeck.slackmacgap")["ok"], false);
}

// PackageKit's updates with the installed versions it resolves (blocked ones left out) and
// Flatpak's, installed through their own source with the source's real answer.
TEST(Updates, SystemPackagesAndFlatpaksAreOfferedAndInstalledThroughTheirSource) {
    Sources sources({"flatpak"});
    // Package ids are name;version;architecture;origin. The installed entries supply the old
    // versions, and linux-image-amd64 is the blocked one that must not appear. The failure for
    // UpdatePackages leaves listing untouched and strikes only on install.
    ASSERT_TRUE(sources.bus.serve("org.freedesktop.PackageKit", "packagekit.py", R"({
        "updates": [[8, "openssl;3.0.15-1~deb12u1;amd64;debian-security", "Secure Sockets Layer toolkit"],
                    [5, "firefox-esr;128.5.0esr-1~deb12u1;amd64;debian-security", "Mozilla Firefox"],
                    [9, "linux-image-amd64;6.1.119-1;amd64;debian", "Linux for 64-bit PCs"]],
        "installed": ["openssl;3.0.14-1~deb12u2;amd64;installed:debian-security",
                      "firefox-esr;128.4.0esr-1~deb12u1;amd64;installed:debian-security"],
        "fail": {"UpdatePackages": [48, "Failed to obtain authentication.", 2]}})"));
    setenv("FLATPAK_LIST", "org.gimp.GIMP\t2.10.36", 1);
    // Tab-separated: ref, application id, name, new version, size. The application id ties the
    // line to FLATPAK_LIST, which gives the installed version 2.10.36.
    setenv("FLATPAK_UPDATES", "app/org.gimp.GIMP/x86_64/stable\torg.gimp.GIMP\tGNU Image Manipulation Program\t2.10.38\t123.4 MB", 1);
    auto answer = Updates::list();
    EXPECT_EQ(answer["asked"], Value::parse(R"(["PackageKit", "Flatpak"])"));
    EXPECT_EQ(answer["failed"], Value::array());
    auto rows = answer["rows"];
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    // The prefix tells the source: "f" plus the full ref here, "p" plus the full package id below,
    // "u" plus a bundle identifier for store and feed offers.
    EXPECT_EQ(rows[0]["id"], "fapp/org.gimp.GIMP/x86_64/stable");
    EXPECT_EQ(rows[0]["n"], "GNU Image Manipulation Program");
    EXPECT_EQ(rows[0]["a"], "2.10.36");
    EXPECT_EQ(rows[0]["b"], "2.10.38");
    EXPECT_EQ(rows[0]["w"], "123 МБ");
    EXPECT_EQ(rows[0]["how"], "flatpak");
    EXPECT_EQ(rows[1], Value::parse(R"({"id": "pfirefox-esr;128.5.0esr-1~deb12u1;amd64;debian-security", "l": "f",
        "n": "firefox-esr", "a": "128.4.0esr-1~deb12u1", "b": "128.5.0esr-1~deb12u1", "c": ")" + Apps::tint("firefox-esr") +
        R"(", "w": "системный пакет", "how": "package"})"));
    EXPECT_EQ(rows[2]["n"], "openssl");
    EXPECT_EQ(rows[2]["a"], "3.0.14-1~deb12u2");

    // The refused authentication is reported in the interface's own wording, whereas other
    // PackageKit errors, as in the next test, pass on the original message.
    EXPECT_EQ(Updates::open("popenssl;3.0.15-1~deb12u1;amd64;debian-security"),
              Value::parse(R"({"ok": false, "how": "package", "why": "права администратора не получены"})"));
    EXPECT_EQ(Updates::open(rows[0]["id"].get<std::string>()), Value::parse(R"({"ok": true, "how": "flatpak", "why": ""})"));
    // Set only after the successful run, so the same id is tried again and shows the tool's own
    // error text as the reason.
    setenv("FLATPAK_EXIT", "1", 1);
    setenv("FLATPAK_SAYS", "error: Unable to connect to system bus", 1);
    EXPECT_EQ(Updates::open(rows[0]["id"].get<std::string>()),
              Value::parse(R"({"ok": false, "how": "flatpak", "why": "error: Unable to connect to system bus"})"));
    auto calls = sources.bus.calls();
    // The call must carry the one chosen package, without the "p" prefix of its row, and not the
    // other pending update.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](auto& c) {
        return c.find(R"(UpdatePackages 2 ["openssl;3.0.15-1~deb12u1;amd64;debian-security"])") != std::string::npos; }))
        << testing::PrintToString(calls);
    auto tools = sources.log.lines();
    // The "f" prefix is gone again, and the "--" before the ref keeps it from being read as an
    // option.
    EXPECT_EQ(tools.back(), "flatpak update --noninteractive -y -- app/org.gimp.GIMP/x86_64/stable");
}

// A source that failed says so; one that is not on this system is not asked at all.
TEST(Updates, ASourceThatFailedSaysSo) {
    Sources sources({"flatpak"});
    ASSERT_TRUE(sources.bus.serve("org.freedesktop.PackageKit", "packagekit.py",
                                  R"({"fail": {"GetUpdates": [2, "Cannot refresh the cache whilst offline", 2]}})"));
    // The fake flatpak now fails while listing, and the text that otherwise carries updates serves
    // as its error message.
    setenv("FLATPAK_REMOTE_EXIT", "1", 1);
    setenv("FLATPAK_UPDATES", "error: Unable to load summary from remote flathub: Could not resolve hostname", 1);
    EXPECT_EQ(Updates::list(), Value::parse(R"({"rows": [], "asked": ["PackageKit", "Flatpak"], "failed": [
        "PackageKit не ответил: Cannot refresh the cache whilst offline",
        "Flatpak не ответил: error: Unable to load summary from remote flathub: Could not resolve hostname"]})"));
    // Built while the first Sources is still alive, so it takes over with a fresh bus serving
    // nothing and no flatpak. The failure variables are still set, yet nothing is reported as
    // failed, since neither source is asked.
    Sources none(std::vector<std::string>{});
    EXPECT_EQ(Updates::list(), Value::parse(R"({"rows": [], "asked": [], "failed": []})"));
}

}  // namespace
