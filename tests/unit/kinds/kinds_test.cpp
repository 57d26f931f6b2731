// One verdict on a file wherever it is shown: the cleaning scan, the Downloads review and the
// large files read an installer, a program, a partial download and an archive alike.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/shell.h"
#include "disk/walk.h"
#include "fixtures/cleaning.h"
#include "fixtures/home.h"
#include "fixtures/tools.h"
#include "kinds/kinds.h"
#include "scanners/files.h"
#include "scanners/junk.h"

namespace {

constexpr int64_t MB = 1'000'000;

// Each name's verdict as the three views give it.
struct Seen {
    bool cleaning = false;  // offered by the cleaning scan
    std::string says;       // the Downloads explanation
    int chosen = -1;        // chosen in advance in Downloads
    std::string kind;       // among the large files
    int v = -1;             // 0: "можно убрать"
};

std::map<std::string, Seen> seen(const std::vector<std::string>& names) {
    std::map<std::string, Seen> out;
    auto scan = Junk::scan();
    for (auto key : {"setup", "part"})
        for (auto& label : Fixture::labels(Fixture::category(scan, key))) out[label].cleaning = true;
    for (auto& group : Files::downloads())
        for (auto& row : group["items"]) {
            out[row[1]].says = row[2];
            out[row[1]].chosen = row[4];
        }
    auto& walk = Walk::shared();
    walk.forget();
    walk.ensure();
    walk.big.clear();  // the walk's records stand for large files; the files themselves are small
    for (auto& name : names) walk.big.push_back({Fixture::path("Downloads/" + name), 200 * MB, 1, 0, 0, false});
    auto big = Files::big();
    for (auto& row : big["rows"]) {
        out[row["n"]].kind = row["kind"];
        out[row["n"]].v = row["v"];
    }
    walk.forget();
    return out;
}

}  // namespace

TEST(Kinds, OneVerdictInCleaningDownloadsAndLargeFiles) {
    Shell::redirect(Fixture::tools({"dpkg-deb", "dpkg-query", "flatpak", "snap"}));
    setenv("BF_PACKAGES", "quillnotes", 1);
    // A program the menu runs straight from Downloads: the file is the program, not its installer.
    auto appimage = Fixture::path("Downloads/Larkspur-1.4.AppImage");
    Fixture::file(appimage, "");
    chmod(appimage.c_str(), 0755);
    Fixture::file(Fixture::path(".local/share/applications/larkspur.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Larkspur\nExec=" + appimage + " %U\n");
    struct Case { const char* name; const char* text; double days; bool cleaning; const char* says; int chosen; const char* kind; int v; };
    const Case cases[] = {
        {"quillnotes_1.2_amd64.deb", "Package: quillnotes\n", 3, true, "Установщик. Программа уже стоит.", 1, "Установщик", 0},
        {"stranger_1.0_amd64.deb", nullptr, 3, false, "Установщик или образ диска. Открывали: нет данных.", 0, "Установщик", 1},
        {"Larkspur-1.4.AppImage", nullptr, 3, false, "Программа: её запускает меню. Открывали: нет данных.", 0, "Программа", 1},
        {"film.mkv.crdownload", "frames", 3, true, "Недокачанный файл.", 1, "Недокачанный файл", 0},
        {"song.mp3.part", "notes", 0.5, false, "Недокачанный файл. Открывали: нет данных.", 0, "Недокачанный файл", 1},
    };
    // A real package of a program not installed: read in process, its access time stays.
    Fixture::folder(Fixture::path("Downloads"));
    std::filesystem::copy_file(std::string(SAMPLES_DIR) + "/deb/python3-all_3.11.2-1+b1_amd64.deb",
                               Fixture::path("Downloads/stranger_1.0_amd64.deb"));
    std::vector<std::string> names;
    for (auto& c : cases) {
        auto path = Fixture::path("Downloads/") + c.name;
        if (c.text) Fixture::file(path, c.text);
        Fixture::age(path, c.days);
        names.push_back(c.name);
    }
    auto views = seen(names);
    unsetenv("BF_PACKAGES");
    for (auto& c : cases) {
        auto& s = views[c.name];
        EXPECT_EQ(s.cleaning, c.cleaning) << c.name;
        EXPECT_EQ(s.says, c.says) << c.name;
        EXPECT_EQ(s.chosen, c.chosen) << c.name;
        EXPECT_EQ(s.kind, c.kind) << c.name;
        EXPECT_EQ(s.v, c.v) << c.name;
    }
}

TEST(Kinds, KindByExtension) {
    struct Case { const char* ext; const char* name; int c; };
    const Case cases[] = {{"heic", "Фото", 4}, {"webm", "Видео", 0}, {"flac", "Аудио", 2}, {"dmg", "Архив", 1},
                          {"key", "Документ", 3}, {"exe", "Файл", 3}, {"", "Файл", 3}};
    for (auto& c : cases) EXPECT_EQ(Kinds::kind(c.ext), std::make_pair(std::string(c.name), c.c)) << c.ext;
}

// A real package file is read in process, without the package tools and without its access
// time moving: looking at it never reads as opening it.
TEST(Kinds, PackageFilesAreReadWithoutMarkingThemOpened) {
    Shell::redirect(Fixture::tools({"dpkg-query"}));  // no dpkg-deb to ask
    setenv("BF_PACKAGES", "python3-all", 1);
    auto path = Fixture::path("Downloads/python3-all_3.11.2-1+b1_amd64.deb");
    Fixture::folder(Fixture::path("Downloads"));
    std::filesystem::copy_file(std::string(SAMPLES_DIR) + "/deb/python3-all_3.11.2-1+b1_amd64.deb", path);
    Fixture::age(path, 700);
    auto views = seen({"python3-all_3.11.2-1+b1_amd64.deb"});
    unsetenv("BF_PACKAGES");
    auto& s = views["python3-all_3.11.2-1+b1_amd64.deb"];
    EXPECT_TRUE(s.cleaning);
    EXPECT_EQ(s.says, "Установщик. Программа уже стоит.");
    EXPECT_EQ(s.v, 0);
    struct stat st {};
    lstat(path.c_str(), &st);
    EXPECT_LT(st.st_atim.tv_sec, time(nullptr) - 600 * 86400);
}
