/*
 * Checks what Files::big() and Files::downloads() say about files that the tests lay out in a
 * fixture home. The helpers write downloads and archives and then set their times;
 * Files::downloads() returns groups of rows, which byName() flattens so that a row can be found by
 * its file name. Files::big() works from the list in Walk::shared(), which the tests replace with
 * records of their own between ensure() and forget(). Rows carry an identifier that
 * Registry::get() turns back into the registered entry.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "disk/walk.h"
#include "fixtures/bundles.h"
#include "fixtures/home.h"
#include "fixtures/recent.h"
#include "removal/registry.h"
#include "scanners/files.h"

namespace {

constexpr int64_t MB = 1'000'000;

// A download that came, was last changed and last opened `days` ago, as the desktop recorded it.
void download(const std::string& name, double days, int64_t bytes = 1000) {
    auto path = Fixture::path("Downloads/" + name);
    // The times are set after the file is written, since a write would renew them. In recent() the
    // first number is the arrival and the second the last opening, both in days ago; here they are
    // equal, while report.pdf below has 200 and 3.
    Fixture::allocated(path, bytes);
    Fixture::age(path, days);
    Fixture::recent(path, days, days);
}

// An archive holding these entries (a name ending in "/" is a folder), zip or gzipped tar by its name.
void pack(const std::string& path, const std::vector<std::string>& entries) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // libarchive wants the format and the filter chosen before the archive is opened, and a header
    // before the data it describes. A name ending in ".tar.gz" gets the tar format and the gzip
    // filter, ".tar" the format alone.
    auto* a = archive_write_new();
    if (path.ends_with(".zip")) archive_write_set_format_zip(a);
    else archive_write_set_format_pax_restricted(a);
    if (path.ends_with(".gz")) archive_write_add_filter_gzip(a);
    archive_write_open_filename(a, path.c_str());
    for (auto& name : entries) {
        auto* e = archive_entry_new();
        bool folder = name.ends_with("/");
        archive_entry_set_pathname_utf8(e, name.c_str());
        archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e, folder ? 0755 : 0644);
        // The size goes into the header, so it has to equal the two bytes written below; a folder
        // has no data and declares zero.
        archive_entry_set_size(e, folder ? 0 : 2);
        archive_write_header(a, e);
        if (!folder) archive_write_data(a, "x\n", 2);
        archive_entry_free(e);
    }
    // Closing writes the end of the archive, which for a zip includes the central directory that
    // lists its entries.
    archive_write_close(a);
    archive_write_free(a);
}

struct timespec accessed(const std::string& path) {
    struct stat st {};
    // Reading the inode with lstat() does not open the file, so the check itself cannot renew the
    // time it reports.
    lstat(path.c_str(), &st);
    return st.st_atim;
}

// The rows of the Downloads review by entry name, with the label of their group.
std::map<std::string, std::pair<std::string, Value>> byName(const Value& groups) {
    // As the tests read it, a row holds the tag at 0, the name at 1, the sentence at 2, the
    // preselection at 4, the personal note at 5 and the registry identifier at 6. The map loses
    // the order of groups and rows, so the test of grouping reads the groups directly.
    std::map<std::string, std::pair<std::string, Value>> out;
    for (auto& g : groups)
        for (auto& row : g["items"]) out[row[1]] = {g["b"], row};
    return out;
}

}  // namespace

TEST(Files, BigShowsTheFirst80StillThereWithTheirExplanation) {
    auto& walk = Walk::shared();
    // The invented records go in after ensure(), and the walk is forgotten again at the end,
    // because Walk::shared() is the same object for the other tests too.
    walk.forget();
    walk.ensure();
    // The walk's records stand for 100 large files; the files themselves need not be large.
    walk.big.clear();
    const char* names[] = {"Ubuntu.ISO", "disk.DMG", "notes", "clip.mov", "photo.psd"};
    for (int i = 0; i < 100; i++) {
        auto path = Fixture::path("Big/" + std::to_string(i) + "-" + names[i % 5]);
        Fixture::file(path, "x");
        // Sizes fall from 1000 MB by one megabyte a step, so position and size agree: number 1 has
        // 999 MB, shown as 0.999. The name follows from i % 5, which makes 78 a clip.mov and 5 an
        // Ubuntu.ISO.
        walk.big.push_back({path, (1000 - i) * MB, 1, 0, 0, false});
    }
    // The first, a middle and the last of the first 80 disappear. The 77 rows expected show that
    // the limit is taken before missing files are dropped: numbers 80 and up do not move in to
    // fill the gaps.
    for (int gone : {0, 40, 79}) unlink(walk.big[gone].path.c_str());
    auto rows = Files::big()["rows"];
    ASSERT_EQ(rows.size(), 77u);
    EXPECT_EQ(rows[0]["n"], "1-disk.DMG");
    EXPECT_EQ(rows[76]["n"], "78-clip.mov");
    EXPECT_DOUBLE_EQ(rows[0]["s"].get<double>(), 0.999);
    EXPECT_EQ(rows[0]["p"], "~/Big");
    auto& dmg = rows[0];  // an installer whose program is not installed, as Downloads reads it
    EXPECT_EQ(dmg["kind"], "Установщик");
    EXPECT_EQ(dmg["v"], 1);
    EXPECT_EQ(dmg["w"], "Установщик или образ диска.");
    auto& bare = rows[1];
    EXPECT_EQ(bare["n"], "2-notes");
    EXPECT_EQ(bare["kind"], "Файл");
    EXPECT_EQ(bare["c"], 3);
    EXPECT_EQ(bare["v"], 1);
    EXPECT_EQ(bare["w"], "Ваш файл. Программа не знает, нужен ли он.");
    EXPECT_EQ(rows[4]["kind"], "Образ диска");  // 5-Ubuntu.ISO
    EXPECT_EQ(rows[4]["v"], 0);
    auto found = Registry::get(rows[0]["id"]);
    ASSERT_TRUE(found);
    // The size comes from the walk's record, not from the file, which holds a single byte.
    EXPECT_EQ(found->size, 999 * MB);
    EXPECT_EQ(found->under, Fixture::path("Big"));
    EXPECT_EQ(rows[0]["o"], "сегодня");
    EXPECT_EQ(rows[0]["also"], Value::array());
    walk.forget();
}

TEST(Files, DownloadsAreExplainedAndPreselected) {
    Fixture::app(Fixture::path("Applications/Driftwood.app"), "com.example.driftwood");
    download("driftwood-4.2.dmg", 10);
    download("Other 1.0.pkg", 10);
    // Two unfinished downloads on either side of a day: at 0.9 days it may still be running and
    // stays unchosen, at 2 days it is preselected.
    download("movie.mkv.crdownload", 0.9);
    download("song.mp3.crdownload", 2);
    download("data.PART", 3);
    pack(Fixture::path("Downloads/photos.zip"), {"photos/", "photos/a.jpg"});
    // Ageing follows packing, because writing the archive gives it the present time.
    Fixture::age(Fixture::path("Downloads/photos.zip"), 10);
    // This also creates the folder "photos", which makes the archive count as unpacked and gives
    // the folder a row of its own in the table.
    Fixture::file(Fixture::path("Downloads/photos/a.jpg"), "x\n");
    download("lonely.tar", 10);
    Fixture::folder(Fixture::path("Downloads/Скан"));
    download("clip.MOV", 10);
    download("Резюме.pages", 10);
    download("IMG_1.heic", 10);
    Fixture::folder(Fixture::path("Downloads/Tool.app/Contents"));
    download("README", 10);
    download(".hidden.dmg", 10);

    struct Case { const char* name; const char* tag; const char* says; int pre; const char* personal; };
    // Preselected rows leave out when the file was last opened; the unchosen ones state it. The
    // tag is the extension in capitals when it is short, as "heic" gives HEIC, while the longer
    // "pages" and "crdownload" give the general ФАЙЛ.
    const Case cases[] = {
        {"driftwood-4.2.dmg", "DMG", "Установщик. Программа уже стоит.", 1, ""},
        {"Other 1.0.pkg", "PKG", "Установщик или образ диска. Открывали: 10 дней назад.", 0, ""},
        {"movie.mkv.crdownload", "ФАЙЛ", "Недокачанный файл. Открывали: сегодня.", 0, ""},
        {"song.mp3.crdownload", "ФАЙЛ", "Недокачанный файл.", 1, ""},
        {"data.PART", "PART", "Недокачанный файл.", 1, ""},
        {"photos.zip", "ZIP", "Архив. Распакованная папка лежит рядом.", 1, ""},
        {"lonely.tar", "TAR", "Архив. Открывали: 10 дней назад.", 0, ""},
        {"Скан", "ПАПКА", "Папка. Открывали: сегодня.", 0, ""},
        {"photos", "ПАПКА", "Папка. Открывали: сегодня.", 0, ""},
        {"clip.MOV", "MOV", "Видео. Открывали: 10 дней назад.", 0, "личное: проверьте"},
        {"Резюме.pages", "ФАЙЛ", "Документ. Открывали: 10 дней назад.", 0, "личное: проверьте"},
        {"IMG_1.heic", "HEIC", "Изображение. Открывали: 10 дней назад.", 0, "личное: проверьте"},
        {"Tool.app", "APP", "Файл. Открывали: сегодня.", 0, ""},
        {"README", "ФАЙЛ", "Файл. Открывали: 10 дней назад.", 0, ""},
    };
    auto rows = byName(Files::downloads());
    // Equal counts show that nothing else is listed, so .hidden.dmg was passed over.
    EXPECT_EQ(rows.size(), std::size(cases));
    for (auto& c : cases) {
        // Checked first because operator[] on a map would quietly add an empty row for a missing
        // name.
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
    // The ages sit on both sides of the limits: 90 days is still recent and 91 is not, 365 is
    // within the year and 366 is beyond it. A date in the future counts as recent.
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
    // Only the first name is compared, as 90.bin and future.bin have equal sizes and their order
    // is left open.
    EXPECT_EQ(names(2).front(), "big-new.bin");
    EXPECT_EQ(names(2).size(), 3u);

    // Only the groups that have rows; none at all without a Downloads folder.
    for (auto name : {"366.bin", "365.bin", "91.bin"}) unlink(Fixture::path(std::string("Downloads/") + name).c_str());
    EXPECT_EQ(Files::downloads().size(), 1u);
}


// An archive counts as unpacked only beside a folder that holds what the archive holds.
TEST(Files, UnpackedFolderHoldsTheArchivesOwnEntries) {
    struct Case { const char* archive; std::vector<std::string> entries; const char* folder; std::vector<std::string> inside; bool chosen; };
    const Case cases[] = {
        {"photos.zip", {"photos/", "photos/a.jpg", "photos/b.jpg"}, "photos", {"a.jpg", "b.jpg"}, true},  // its own top folder
        {"scans.zip", {"a.pdf", "b.pdf"}, "scans", {"a.pdf", "b.pdf"}, true},  // loose entries in a folder named like it
        {"site.tar.gz", {"index.html", "css/"}, "site", {"index.html", "css"}, true},
        {"empty.zip", {"a.pdf"}, "empty", {}, false},                        // an empty folder beside it
        {"notes.tar.gz", {"notes/", "notes/x.txt"}, nullptr, {}, false},     // only a file named like it
        {"other.zip", {"z.txt"}, "other", {"y.txt"}, false},                 // a folder of something else
        {"half.zip", {"a.txt", "b.txt"}, "half", {"a.txt"}, false},
        {"Отпуск.zip", {"Отпуск/", "Отпуск/Море 1.jpg"}, "Отпуск", {"Море 1.jpg"}, true},
    };
    for (auto& c : cases) {
        pack(Fixture::path("Downloads/") + c.archive, c.entries);
        // The folder is made even when nothing goes inside, which is what the case of empty.zip
        // needs.
        if (c.folder) Fixture::folder(Fixture::path("Downloads/") + c.folder);
        // "css" becomes a plain file here although the archive has it as a folder, and the case is
        // still chosen: the comparison goes by name.
        for (auto& name : c.inside) Fixture::file(Fixture::path("Downloads/") + c.folder + "/" + name);
    }
    // Taking one or two endings off notes.tar.gz gives these two names, but neither is a folder,
    // so the archive stays unchosen.
    Fixture::file(Fixture::path("Downloads/notes.tar"));
    Fixture::file(Fixture::path("Downloads/notes"));
    auto rows = byName(Files::downloads());
    for (auto& c : cases) {
        auto& row = rows[c.archive].second;
        EXPECT_EQ(row[4], c.chosen ? 1 : 0) << c.archive;
        EXPECT_EQ(row[2].get<std::string>().starts_with("Архив. Распакованная папка лежит рядом."), c.chosen) << c.archive;
    }
}

// The age of a download is when it came here, not the date its server gave it; when it was
// last opened is the desktop's record, else what the file system tells, else unknown.
TEST(Files, DatesComeFromTheDesktopAndTheFileSystem) {
    auto served = Fixture::path("Downloads/served.iso");
    Fixture::allocated(served, 1000);
    // The access time is now 400 days old on a file that came today, so it cannot tell of an
    // opening here and the row has to say "нет данных".
    Fixture::age(served, 400);  // the downloader copied the server's date
    auto report = Fixture::path("Downloads/report.pdf");
    Fixture::allocated(report, 1000);
    // The file system's times are from today, so the 200 and 3 days expected below can come only
    // from the desktop's record.
    Fixture::recent(report, 200, 3);
    auto written = Fixture::path("Downloads/written.txt");
    Fixture::allocated(written, 1000);
    auto rows = byName(Files::downloads());
    EXPECT_EQ(rows["served.iso"].first, "Последние три месяца");
    EXPECT_EQ(rows["served.iso"].second[2], "Файл. Открывали: нет данных.");
    EXPECT_EQ(rows["report.pdf"].first, "От трёх месяцев до года");
    EXPECT_EQ(rows["report.pdf"].second[2], "Документ. Открывали: 3 дня назад.");
    EXPECT_EQ(rows["written.txt"].second[2], "Документ. Открывали: сегодня.");

    auto& walk = Walk::shared();
    walk.forget();
    walk.ensure();
    walk.big = {{served, 200'000'000, 1000, 0, 0, false}};
    EXPECT_EQ(Files::big()["rows"][0]["o"], "нет данных");
    walk.forget();
}

// Looking at files never reads as opening them: the walk, the measuring of folders and the
// reading of archives leave every access time as it was, and the next look says the same.
TEST(Files, LookingLeavesAccessTimes) {
    auto old = Fixture::path("Downloads/Old");
    Fixture::allocated(old + "/deep/letter.txt", 1000);
    // The entries match the folder beside the archive, so the review has to look into both to say
    // that it is unpacked.
    pack(Fixture::path("Downloads/Old.zip"), {"Old/", "Old/deep/"});
    std::vector<std::string> paths = {old, old + "/deep", old + "/deep/letter.txt", Fixture::path("Downloads/Old.zip")};
    // Under the usual relatime mounting on Linux, a read renews an access time more than a day
    // old. At 700 days a single read would therefore show, and the limit of 600 below leaves a
    // wide margin.
    for (auto& p : paths) Fixture::age(p, 700);
    auto before = byName(Files::downloads());
    auto& walk = Walk::shared();
    walk.forget();
    walk.ensure();
    Files::big();
    walk.forget();
    auto after = byName(Files::downloads());
    for (auto& p : paths) {
        auto at = accessed(p);
        EXPECT_LT(at.tv_sec, time(nullptr) - 600 * 86400) << p;
    }
    EXPECT_EQ(after["Old"].second[2], before["Old"].second[2]);
    EXPECT_EQ(after["Old.zip"].second[2], before["Old.zip"].second[2]);
}
