#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/paths.h"
#include "fixtures/databases.h"
#include "fixtures/home.h"
#include "system/extras.h"
#include "system/mozilla.h"
#include "system/privacy.h"

namespace fs = std::filesystem;

namespace {

const std::string samples = FIXTURES_DIR "/samples/mozilla";

// The profiles.ini and installs.ini firefox-esr 153 wrote on a fresh home, in `root`, with its
// two profile folders.
void firefoxEsr(const std::string& root) {
    fs::create_directories(root + "/e8wu9buv.default-esr");
    fs::create_directories(root + "/zswbydfg.default");
    for (auto name : {"profiles.ini", "installs.ini"}) fs::copy_file(samples + "/firefox-esr-153/" + name, root + "/" + name);
}

std::set<std::string> described(const std::vector<Mozilla::Root>& roots) {
    std::set<std::string> out;
    for (auto& r : roots) out.insert(r.program + (r.mail ? " (mail) " : " ") + tilde(r.path) + " " + r.runs.back());
    return out;
}

}  // namespace

// Mozilla's programs and their forks are known by their profiles.ini wherever a home keeps it:
// ~/.config/mozilla (where Firefox 147 and later start on a new home), ~/.mozilla, their own
// hidden folders, each Flatpak's home and config, each snap's homes. A link is never followed.
TEST(Mozilla, ProgramsFoundByTheirProfilesIni) {
    firefoxEsr(Fixture::path(".config/mozilla/firefox"));
    firefoxEsr(Fixture::path(".librewolf"));
    firefoxEsr(Fixture::path(".var/app/org.mozilla.firefox/config/mozilla/firefox"));
    firefoxEsr(Fixture::path(".var/app/io.gitlab.librewolf-community/.librewolf"));
    firefoxEsr(Fixture::path("snap/firefox/common/.mozilla/firefox"));
    fs::create_directories(Fixture::path(".thunderbird"));
    fs::copy_file(samples + "/thunderbird-profiles.ini", Fixture::path(".thunderbird/profiles.ini"));
    firefoxEsr(Fixture::scratch() + "/waterfox");
    fs::create_directory_symlink(Fixture::scratch() + "/waterfox", Fixture::path(".waterfox"));
    fs::create_directories(Fixture::path(".mozilla/seamonkey"));
    fs::create_symlink(Fixture::path(".librewolf/profiles.ini"), Fixture::path(".mozilla/seamonkey/profiles.ini"));
    EXPECT_EQ(described(Mozilla::roots()),
              (std::set<std::string>{"Firefox ~/.config/mozilla/firefox firefox-bin",
                                     "LibreWolf ~/.librewolf librewolf-bin",
                                     "Thunderbird (mail) ~/.thunderbird thunderbird-bin",
                                     "Firefox ~/.var/app/org.mozilla.firefox/config/mozilla/firefox org.mozilla.firefox",
                                     "LibreWolf ~/.var/app/io.gitlab.librewolf-community/.librewolf io.gitlab.librewolf-community",
                                     "Firefox ~/snap/firefox/common/.mozilla/firefox firefox"}));
    auto profiles = Mozilla::profiles(Fixture::path(".config/mozilla/firefox"));
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].path, Fixture::path(".config/mozilla/firefox/zswbydfg.default"));
}

// Each browser of the family has its history, named for it; Firefox keeps its one trace
// whichever edition and place it has. The add-ons view reads the same profiles.
TEST(Mozilla, EveryBrowserOfTheFamilyHasItsHistory) {
    const std::string schema = "firefox_places.sqlite_floorp_nsPlacesTables.sql";
    const std::string visits =
        "INSERT INTO moz_places(id, url, title, visit_count, origin_id) VALUES (1, 'https://example.org/a', 'a', 1, NULL);\n"
        "INSERT INTO moz_historyvisits(place_id, visit_date, visit_type) VALUES (1, 1700000000000000, 1);\n";
    auto firefox = Fixture::path(".config/mozilla/firefox");
    auto librewolf = Fixture::path(".librewolf");
    firefoxEsr(firefox);
    firefoxEsr(librewolf);
    Fixture::database(firefox + "/e8wu9buv.default-esr/places.sqlite", schema, visits);
    Fixture::database(librewolf + "/zswbydfg.default/places.sqlite", schema, visits);
    Fixture::file(librewolf + "/zswbydfg.default/cookies.sqlite", "x");
    auto traces = Privacy::build();
    auto find = [&](const std::string& key) -> const Privacy::Trace* {
        for (auto& t : traces)
            if (t.key == key) return &t;
        return nullptr;
    };
    ASSERT_TRUE(find("horg.mozilla.firefox"));
    EXPECT_EQ(find("horg.mozilla.firefox")->inside, std::vector<std::string>{firefox + "/e8wu9buv.default-esr/places.sqlite"});
    ASSERT_TRUE(find("hlibrewolf"));
    EXPECT_EQ(find("hlibrewolf")->name, "История LibreWolf");
    EXPECT_EQ(find("hlibrewolf")->inside, std::vector<std::string>{librewolf + "/zswbydfg.default/places.sqlite"});
    ASSERT_TRUE(find("cookies"));
    EXPECT_EQ(find("cookies")->apps, std::vector<std::string>{"librewolf"});
}
