#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/home.h"
#include "fixtures/photos.h"
#include "platform/os.h"
#include "removal/guard.h"
#include "removal/registry.h"
#include "scanners/files.h"
#include "scanners/junk.h"

namespace {

const std::string samples = FIXTURES_DIR "/samples/user-dirs";

// The user-dirs.dirs xdg-user-dirs-update wrote in the session's language (see the samples' README).
void written(const std::string& sample) {
    std::filesystem::create_directories(os::configHome());
    std::filesystem::copy_file(samples + "/" + sample, os::configHome() + "/user-dirs.dirs",
                               std::filesystem::copy_options::overwrite_existing);
}

const Value* category(const Value& scan, const std::string& key) {
    for (auto& cat : scan["cats"])
        if (cat["key"] == key) return &cat;
    return nullptr;
}

}  // namespace

// Each key as the desktop's own lookup reads it: the session's language, an escaped "$", a
// folder outside the home, a folder set to the home (off: the English name stands), and the
// English names where there is no file at all.
TEST(UserDirs, FoldersAsTheFileNamesThem) {
    struct Case { const char* sample; const char* key; std::string folder; };
    auto h = Fixture::home() + "/";
    const Case cases[] = {
        {"ru_RU.dirs", "DOWNLOAD", h + "Загрузки"},   {"ru_RU.dirs", "DESKTOP", h + "Рабочий стол"},
        {"ru_RU.dirs", "VIDEOS", h + "Видео"},        {"de_DE.dirs", "DOWNLOAD", h + "Downloads"},
        {"de_DE.dirs", "PICTURES", h + "Bilder"},     {"de_DE.dirs", "DOCUMENTS", h + "Dokumente"},
        {"zh_CN.dirs", "DOWNLOAD", h + "下载"},       {"zh_CN.dirs", "MUSIC", h + "音乐"},
        {"ru_RU-set.dirs", "DESKTOP", h + "Цены $5"}, {"ru_RU-set.dirs", "DOWNLOAD", "/srv/Загрузки"},
        {"ru_RU-set.dirs", "MUSIC", h + "Music"},     {nullptr, "DOWNLOAD", h + "Downloads"},
        {nullptr, "VIDEOS", h + "Videos"},
    };
    for (auto& c : cases) {
        std::filesystem::remove(os::configHome() + "/user-dirs.dirs");
        if (c.sample) written(c.sample);
        EXPECT_EQ(os::userFolder(c.key), c.folder) << (c.sample ? c.sample : "none") << " " << c.key;
    }
    // Hand edits the lookup accepts too: blanks around "=", the last line of a key winning; a
    // value in neither form is passed over.
    Fixture::file(os::configHome() + "/user-dirs.dirs",
                  "  XDG_DOWNLOAD_DIR = \"$HOME/old\"\nXDG_DOWNLOAD_DIR=\"$HOME/Загрузки/\"\nXDG_DOCUMENTS_DIR=\"~/Док\"\n"
                  "XDG_PICTURES_DIR=$HOME/Фото\n");
    EXPECT_EQ(os::userFolder("DOWNLOAD"), h + "Загрузки");
    EXPECT_EQ(os::userFolder("DOCUMENTS"), h + "Documents");
    EXPECT_EQ(os::userFolder("PICTURES"), h + "Pictures");
}

// On a Russian desktop the Downloads view, the cleaning and the photo library read the Russian
// folders, and the protection rules take the downloads folder for the user's own.
TEST(UserDirs, RussianDesktopReadsItsOwnFolders) {
    written("ru_RU.dirs");
    auto partial = Fixture::path("Загрузки/фильм.mkv.part");
    Fixture::allocated(partial, 3'000'000);
    Fixture::age(partial, 2);
    Fixture::file(Fixture::path("Downloads/stray.part"), "x");

    auto groups = Files::downloads();
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0]["items"].size(), 1u);
    auto& row = groups[0]["items"][0];
    EXPECT_EQ(row[1], "фильм.mkv.part");
    EXPECT_EQ(row[4], 1);

    auto scan = Junk::scan();
    auto part = category(scan, "part");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ((*part)["sub"][0][0], "фильм.mkv.part");
    EXPECT_EQ((*part)["sub"][0][2], 1);
    EXPECT_EQ((*part)["sub"][0][4], "~/Загрузки/фильм.mkv.part");

    EXPECT_EQ(Guard::refuse({partial, 1, Rule::file, Fixture::path("Загрузки")}), std::nullopt);
    EXPECT_EQ(Guard::refuse({Fixture::path("Загрузки"), 1, Rule::file, Fixture::home()}), "системная папка");

    Fixture::photo(Fixture::path("Изображения/кот.jpg"), 40);
    auto pictures = os::images(10);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].file, Fixture::path("Изображения/кот.jpg"));
}

// A downloads folder in a hidden folder of the home is still the user's; one outside the home
// is listed by the Downloads view, but nothing there is chosen, offered by the cleaning or
// removed: removals stay inside the home.
TEST(UserDirs, DownloadsOutsideOrHiddenInTheHome) {
    auto hidden = Fixture::path(".private/Загрузки/setup.part");
    Fixture::file(os::configHome() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/.private/Загрузки\"\n");
    Fixture::allocated(hidden, 2'000'000);
    Fixture::age(hidden, 2);
    EXPECT_EQ(Guard::refuse({hidden, 1, Rule::file, Fixture::path(".private/Загрузки")}), std::nullopt);
    EXPECT_EQ(Guard::refuse({Fixture::path(".private/other/a"), 1, Rule::file, Fixture::home()}), "скрытая папка");

    auto outside = Fixture::scratch() + "/Загрузки";
    Fixture::file(os::configHome() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + outside + "\"\n");
    Fixture::allocated(outside + "/film.part", 2'000'000);
    Fixture::age(outside + "/film.part", 2);
    auto groups = Files::downloads();
    ASSERT_EQ(groups.size(), 1u);
    auto& row = groups[0]["items"][0];
    EXPECT_EQ(row[4], 0);
    EXPECT_NE(row[2].get<std::string>().find("вне домашней папки"), std::string::npos) << row[2];
    // The cleaning counts only what it may remove: nothing there.
    EXPECT_EQ(category(Junk::scan(), "part"), nullptr);
}
