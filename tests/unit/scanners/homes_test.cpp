// The cleaning on homes laid out as programs really lay them out: a Chromium profile of the
// shape Chromium writes wherever it lies, a snap's homes and its revisions, and the folders
// their programs tag with CACHEDIR.TAG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/paths.h"
#include "fixtures/cleaning.h"
#include "fixtures/home.h"
#include "platform/os.h"
#include "removal/guard.h"
#include "removal/registry.h"
#include "scanners/junk.h"

namespace fs = std::filesystem;

namespace {

const std::string samples = FIXTURES_DIR "/samples";

// Every row of the cleaning's caches: its label, whether it is chosen, its findings' paths.
struct Row {
    int chosen;
    std::set<std::string> paths;
    bool operator==(const Row&) const = default;
};

std::map<std::string, Row> cacheRows(const Value& result) {
    std::map<std::string, Row> out;
    auto cache = Fixture::category(result, "cache");
    if (!cache) return out;
    for (auto& row : (*cache)["sub"]) {
        auto& r = out[row[0]];
        r.chosen = row[2];
        for (auto& id : row[3]) {
            auto found = Registry::get(id);
            r.paths.insert(tilde(found->path));
            EXPECT_EQ(Guard::refuse(*found), std::nullopt) << found->path;
        }
    }
    return out;
}

// The folders Chromium 156 made in its user data folder (samples/chromium-156), laid out at
// `at` with its real Local State and Preferences; every folder holds 400 KB.
void chromium(const std::string& at) {
    std::ifstream listed(samples + "/chromium-156/folders.txt");
    const std::string data = ".config/chromium";
    for (std::string line; std::getline(listed, line);)
        if (line.starts_with(data)) Fixture::allocated(at + line.substr(data.size()) + "/blob", 400'000);
    fs::copy_file(samples + "/chromium-156/Local State", at + "/Local State");
    fs::copy_file(samples + "/chromium-156/Preferences", at + "/Default/Preferences");
}

}  // namespace

// The profile's cache folders are offered, one row a program, wherever the profile lies: a
// package's in ~/.config, a snap's directly in its common home (where the chromium snap keeps
// its own), an Electron program's in a Flatpak; its own data (local storage, sessions, safe
// browsing lists, extensions' state) never is. (Chromium itself is not named here: the
// machine's page tests may run it, and its caches would be held.)
TEST(Homes, ChromiumProfilesOfTheirRealShapeWhereverTheyLie) {
    chromium(Fixture::path(".config/google-chrome"));
    chromium(Fixture::path("snap/quillweb/common/Quill Web"));
    fs::create_directories(Fixture::path("snap/quillweb/3190"));
    fs::create_directory_symlink("3190", Fixture::path("snap/quillweb/current"));
    chromium(Fixture::path(".var/app/org.quill.Pad/config/Quill Pad"));
    auto caches = [](const std::string& data) {
        std::set<std::string> out;
        for (auto c : {"/GPUPersistentCache", "/Default/GPUCache", "/Default/DawnGraphiteCache", "/Default/DawnWebGPUCache"})
            out.insert(data + c);
        return out;
    };
    EXPECT_EQ(cacheRows(Junk::scan()), (std::map<std::string, Row>{
                                           {"Google Chrome", {1, caches("~/.config/google-chrome")}},
                                           {"Quill Web", {1, caches("~/snap/quillweb/common/Quill Web")}},
                                           {"org.quill.Pad", {1, caches("~/.var/app/org.quill.Pad/config/Quill Pad")}}}));
}

// snapd gives a snap its homes: one a revision and common. Installed revisions are those the
// mount folder lists; the others are stale. Without that listing nothing is stale.
TEST(Homes, SnapHomesAndStaleRevisions) {
    auto mounts = Fixture::scratch() + "/snap";
    for (auto r : {"61", "x1"}) fs::create_directories(mounts + "/spotify/" + r);
    fs::create_directory_symlink("61", mounts + "/spotify/current");
    for (auto r : {"60", "61", "x1", "common", "Desktop"}) fs::create_directories(Fixture::path("snap/spotify/") + r);
    fs::create_directory_symlink("61", Fixture::path("snap/spotify/current"));
    fs::create_directory_symlink(Fixture::scratch(), Fixture::path("snap/spotify/62"));
    fs::create_directories(Fixture::scratch() + "/elsewhere/1");
    fs::create_directory_symlink(Fixture::scratch() + "/elsewhere", Fixture::path("snap/linked"));
    auto paths = [](const std::vector<os::SnapHome>& homes) {
        std::set<std::string> out;
        for (auto& h : homes) out.insert(h.snap + " " + tilde(h.path));
        return out;
    };
    EXPECT_EQ(paths(os::snapHomes(mounts)),
              (std::set<std::string>{"spotify ~/snap/spotify/61", "spotify ~/snap/spotify/x1", "spotify ~/snap/spotify/common"}));
    EXPECT_EQ(paths(os::staleSnaps(mounts)), std::set<std::string>{"spotify ~/snap/spotify/60"});
    auto unknown = Fixture::scratch() + "/none";
    EXPECT_EQ(os::staleSnaps(unknown).size(), 0u);
    EXPECT_EQ(paths(os::snapHomes(unknown)).size(), 4u);
}

// A snap's homes are read as the home is: its cache folder's entries are the snap's (one row,
// chosen), a known program's go with that program's row, what users keep there never goes; its
// programs' logs are logs.
TEST(Homes, SnapCachesAndLogsReadAsTheHomes) {
    auto snap = Fixture::path("snap/spotify");
    Fixture::allocated(snap + "/common/.cache/spotify/Data/blob", 2'000'000);
    Fixture::allocated(snap + "/81/.cache/qtshadercache-x86_64/blob", 1'000'000);
    Fixture::allocated(snap + "/81/.cache/mesa_shader_cache/blob", 2'000'000);
    Fixture::allocated(snap + "/81/.cache/zsh/history", 2'000'000);
    Fixture::allocated(snap + "/81/.local/state/spotify/player.log", 2'000'000);
    auto result = Junk::scan();
    EXPECT_EQ(cacheRows(result),
              (std::map<std::string, Row>{
                  {"spotify (snap)", {1, {"~/snap/spotify/common/.cache/spotify", "~/snap/spotify/81/.cache/qtshadercache-x86_64"}}},
                  {"Шейдеры Mesa", {1, {"~/snap/spotify/81/.cache/mesa_shader_cache"}}}}));
    EXPECT_EQ(Fixture::labels(Fixture::category(result, "logs")),
              std::vector<std::string>{"~/snap/spotify/81/.local/state/spotify/player.log"});
}

// A folder tagged by its program (the Cache Directory Tagging standard) is a cache: offered
// unchosen, or chosen as its program's where the tag names a known one. The search stops four
// levels down, follows no link, and leaves what other rows read to them.
TEST(Homes, FoldersTaggedAsCaches) {
    auto tag = [](const std::string& folder, const std::string& text) {
        Fixture::allocated(folder + "/blob", 2'000'000);
        Fixture::file(folder + "/CACHEDIR.TAG", text);
    };
    auto cargo = samples + "/cachedir/cargo-1.95.0-CACHEDIR.TAG";
    Fixture::allocated(Fixture::path("src/quill/target/debug/blob"), 2'000'000);
    fs::copy_file(cargo, Fixture::path("src/quill/target/CACHEDIR.TAG"));
    const std::string signature = "Signature: 8a477f597d28d172789f06886806bc55";
    tag(Fixture::path(".local/share/quill/fonts"), signature + "\n# This file is a cache directory tag created by fontconfig.\n");
    tag(Fixture::path(".quill/glyphs"), signature);
    tag(Fixture::path("a/b/c/d/e"), signature);                        // five levels down
    tag(Fixture::path(".cache/larkspur/deep"), signature);             // ~/.cache/larkspur is a row itself
    tag(Fixture::path("notes"), "Signature: 8a477f597d28d172789f06886806bc5");  // not the signature
    tag(Fixture::scratch() + "/linked", signature);
    fs::create_directory_symlink(Fixture::scratch() + "/linked", Fixture::path("linked"));
    Fixture::allocated(Fixture::path("planted/blob"), 2'000'000);
    fs::create_symlink(Fixture::path("src/quill/target/CACHEDIR.TAG"), Fixture::path("planted/CACHEDIR.TAG"));
    EXPECT_EQ(cacheRows(Junk::scan()), (std::map<std::string, Row>{
                                           {"~/src/quill/target", {0, {"~/src/quill/target"}}},
                                           {"Шрифты (fontconfig)", {1, {"~/.local/share/quill/fonts"}}},
                                           {"~/.quill/glyphs", {0, {"~/.quill/glyphs"}}},
                                           {"~/.cache/larkspur", {0, {"~/.cache/larkspur"}}}}));
}

// A program of Mozilla's family is known by its profiles.ini, and so are its profiles' caches
// (firefox-esr 153 wrote ~/.cache/mozilla/firefox/PROFILE beside ~/.config/mozilla/firefox):
// a fork's cache folder is its cache, chosen and named, in the home and in a snap's homes.
TEST(Homes, CachesOfMozillasFamilyByItsProfilesIni) {
    auto ini = samples + "/mozilla/firefox-esr-153/profiles.ini";
    for (auto root : {".librewolf", "snap/floorp/common/.floorp"}) {
        fs::create_directories(Fixture::path(root));
        fs::copy_file(ini, Fixture::path(root) + "/profiles.ini");
    }
    Fixture::allocated(Fixture::path(".cache/librewolf/zswbydfg.default/cache2/entries/blob"), 2'000'000);
    Fixture::allocated(Fixture::path("snap/floorp/common/.cache/floorp/zswbydfg.default/startupCache/blob"), 2'000'000);
    Fixture::allocated(Fixture::path(".cache/waterfox/blob"), 2'000'000);  // no profiles.ini: nobody's known
    EXPECT_EQ(cacheRows(Junk::scan()), (std::map<std::string, Row>{
                                           {"LibreWolf", {1, {"~/.cache/librewolf"}}},
                                           {"Floorp", {1, {"~/snap/floorp/common/.cache/floorp"}}},
                                           {"~/.cache/waterfox", {0, {"~/.cache/waterfox"}}}}));
}
