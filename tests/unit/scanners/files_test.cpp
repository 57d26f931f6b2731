#include <gtest/gtest.h>
#include <unistd.h>

#include "disk/walk.h"
#include "fixtures/bundles.h"
#include "fixtures/home.h"
#include "removal/registry.h"
#include "scanners/files.h"

namespace {

constexpr int64_t MB = 1'000'000;

void download(const std::string& name, double days, int64_t bytes = 1000) {
    auto path = Fixture::path("Downloads/" + name);
    Fixture::allocated(path, bytes);
    Fixture::age(path, days);
}

// The rows of the Downloads review by entry name, with the label of their group.
std::map<std::string, std::pair<std::string, Value>> byName(const Value& groups) {
    std::map<std::string, std::pair<std::string, Value>> out;
    for (auto& g : groups)
        for (auto& row : g["items"]) out[row[1]] = {g["b"], row};
    return out;
}

}  // namespace

TEST(Files, BigShowsTheFirst80StillThereWithTheirExplanation) {
    auto& walk = Walk::shared();
    walk.forget();
    walk.ensure();
    // The walk's records stand for 100 large files; the files themselves need not be large.
    walk.big.clear();
    const char* names[] = {"Ubuntu.ISO", "disk.DMG", "notes", "clip.mov", "photo.psd"};
    for (int i = 0; i < 100; i++) {
        auto path = Fixture::path("Big/" + std::to_string(i) + "-" + names[i % 5]);
        Fixture::file(path, "x");
        walk.big.push_back({path, (1000 - i) * MB, 1, 0, 0, false});
    }
    for (int gone : {0, 40, 79}) unlink(walk.big[gone].path.c_str());
    auto rows = Files::big();
    ASSERT_EQ(rows.size(), 77u);
    EXPECT_EQ(rows[0]["n"], "1-disk.DMG");
    EXPECT_EQ(rows[76]["n"], "78-clip.mov");
    EXPECT_DOUBLE_EQ(rows[0]["s"].get<double>(), 0.999);
    EXPECT_EQ(rows[0]["p"], "~/Big");
    auto& dmg = rows[0];
    EXPECT_EQ(dmg["kind"], "Образ диска");
    EXPECT_EQ(dmg["v"], 0);
    EXPECT_EQ(dmg["w"], "Образ с установщиком. Скачивается заново с сайта программы.");
    auto& bare = rows[1];
    EXPECT_EQ(bare["n"], "2-notes");
    EXPECT_EQ(bare["kind"], "Файл");
    EXPECT_EQ(bare["c"], 3);
    EXPECT_EQ(bare["v"], 1);
    EXPECT_EQ(bare["w"], "Твой файл. Программа не знает, нужен ли он.");
    EXPECT_EQ(rows[4]["kind"], "Образ диска");  // 5-Ubuntu.ISO
    EXPECT_EQ(rows[4]["v"], 0);
    auto found = Registry::get(rows[0]["id"]);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 999 * MB);
    EXPECT_EQ(found->under, Fixture::path("Big"));
    EXPECT_EQ(rows[0]["o"], "сегодня");
    walk.forget();
}

TEST(Files, DownloadsAreExplainedAndPreselected) {
    Fixture::app(Fixture::path("Applications/Driftwood.app"), "com.example.driftwood");
    download("driftwood-4.2.dmg", 10);
    download("Other 1.0.pkg", 10);
    download("movie.mkv.crdownload", 1);
    download("song.mp3.crdownload", 2);
    download("data.PART", 3);
    download("photos.zip", 10);
    Fixture::folder(Fixture::path("Downloads/photos"));
    download("lonely.tar", 10);
    Fixture::folder(Fixture::path("Downloads/Скан"));
    download("clip.MOV", 10);
    download("Резюме.pages", 10);
    download("IMG_1.heic", 10);
    Fixture::folder(Fixture::path("Downloads/Tool.app/Contents"));
    download("README", 10);
    download(".hidden.dmg", 10);

    struct Case { const char* name; const char* tag; const char* says; int pre; const char* personal; };
    const Case cases[] = {
        {"driftwood-4.2.dmg", "DMG", "Установщик. Программа уже стоит.", 1, ""},
        {"Other 1.0.pkg", "PKG", "Установщик или образ диска. Открывался: 10 дней назад.", 0, ""},
        {"movie.mkv.crdownload", "FILE", "Недокачанный файл. Открывался: вчера.", 0, ""},
        {"song.mp3.crdownload", "FILE", "Недокачанный файл.", 1, ""},
        {"data.PART", "PART", "Недокачанный файл.", 1, ""},
        {"photos.zip", "ZIP", "Архив. Распакованная папка лежит рядом.", 1, ""},
        {"lonely.tar", "TAR", "Архив. Открывался: 10 дней назад.", 0, ""},
        {"Скан", "DIR", "Папка. Открывался: сегодня.", 0, ""},
        {"photos", "DIR", "Папка. Открывался: сегодня.", 0, ""},
        {"clip.MOV", "MOV", "Видео. Открывался: 10 дней назад.", 0, "личное: проверь"},
        {"Резюме.pages", "FILE", "Документ. Открывался: 10 дней назад.", 0, "личное: проверь"},
        {"IMG_1.heic", "HEIC", "Изображение. Открывался: 10 дней назад.", 0, "личное: проверь"},
        {"Tool.app", "APP", "Файл. Открывался: сегодня.", 0, ""},
        {"README", "FILE", "Файл. Открывался: 10 дней назад.", 0, ""},
    };
    auto rows = byName(Files::downloads());
    EXPECT_EQ(rows.size(), std::size(cases));
    for (auto& c : cases) {
        ASSERT_TRUE(rows.count(c.name)) << c.name;
        auto& row = rows[c.name].second;
        EXPECT_EQ(row[0], c.tag) << c.name;
        EXPECT_EQ(row[2], c.says) << c.name;
        EXPECT_EQ(row[4], c.pre) << c.name;
        EXPECT_EQ(row[5], c.personal) << c.name;
        auto found = Registry::get(row[6]);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->under, Fixture::path("Downloads"));
    }
}

TEST(Files, DownloadsAreGroupedByAgeLargestFirst) {
    download("90.bin", 90, 1 * MB);
    download("91.bin", 91, 1 * MB);
    download("365.bin", 365, 3 * MB);
    download("366.bin", 366, 1 * MB);
    download("future.bin", -5, 1 * MB);
    download("big-new.bin", 0.1, 5 * MB);
    auto groups = Files::downloads();
    ASSERT_EQ(groups.size(), 3u);
    auto names = [&](int g) {
        std::vector<std::string> out;
        for (auto& row : groups[g]["items"]) out.push_back(row[1]);
        return out;
    };
    EXPECT_EQ(groups[0]["b"], "Старше года");
    EXPECT_EQ(names(0), (std::vector<std::string>{"366.bin"}));
    EXPECT_EQ(groups[1]["b"], "От трёх месяцев до года");
    EXPECT_EQ(names(1), (std::vector<std::string>{"365.bin", "91.bin"}));
    EXPECT_EQ(groups[2]["b"], "Последние три месяца");
    EXPECT_EQ(names(2).front(), "big-new.bin");
    EXPECT_EQ(names(2).size(), 3u);

    // Only the groups that have rows; none at all without a Downloads folder.
    for (auto name : {"366.bin", "365.bin", "91.bin"}) unlink(Fixture::path(std::string("Downloads/") + name).c_str());
    EXPECT_EQ(Files::downloads().size(), 1u);
}

TEST(Files, KindByExtension) {
    struct Case { const char* ext; const char* name; int c; };
    const Case cases[] = {{"heic", "Фото", 4}, {"webm", "Видео", 0}, {"flac", "Аудио", 2}, {"dmg", "Архив", 1},
                          {"key", "Документ", 3}, {"exe", "Файл", 3}, {"", "Файл", 3}};
    for (auto& c : cases) EXPECT_EQ(Files::kind(c.ext), std::make_pair(std::string(c.name), c.c)) << c.ext;
}
