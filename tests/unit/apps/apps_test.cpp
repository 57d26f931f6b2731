/*
 * Lays out application bundles on disk and checks what Apps makes of them: which are found, what
 * their property lists yield, and how the rows are tinted, dated and sorted. The tests that scan
 * folders first build them with the fixtures, then call Apps::all() or Apps::list(), since a scan
 * sees only what exists at that moment. An id in a row leads to Registry, where the list test
 * looks up the path, rule and size registered for it. One test runs its scan in a forked child,
 * because it changes the root folder of the process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "apps/apps.h"
#include "core/paths.h"
#include "fixtures/bundles.h"
#include "fixtures/home.h"
#include "removal/registry.h"

using namespace Fixture;

namespace {

// SAMPLES_DIR must be defined as a quoted literal, since it is joined to "/plist/" by literal
// concatenation.
const std::string samples = SAMPLES_DIR "/plist/";

// What all() found in the home's application folder (the machine's own /Applications aside).
std::set<std::string> foundAtHome() {
    // A set forgets the order of discovery and merges repeats, so a test using this says nothing
    // about either.
    std::set<std::string> out;
    // The slash after home() matters: with a home of /tmp/h, a bundle under /tmp/h2 would
    // otherwise pass as its own.
    for (auto& p : Apps::all())
        if (p.path.starts_with(home() + "/")) out.insert(p.path);
    return out;
}

// The rows of the applications screen that belong to this test's home, by name.
std::map<std::string, Value> rowsAtHome() {
    // Rows of the same name overwrite one another, so a test must give its bundles distinct names.
    // Looking up an absent name yields an empty Value, which fails the comparison instead of
    // stopping the test.
    std::map<std::string, Value> out;
    for (auto& row : Apps::list())
        if (row["path"].get<std::string>().starts_with(home() + "/")) out[row["name"]] = row;
    return out;
}

}  // namespace

// Whatever is laid out but absent from the expected set covers a different way of being left out:
// depth, a hidden folder on the way, a list that is no dictionary or does not parse, no list at
// all, a plain file, a link to nothing.
TEST(Apps, FindsBundlesOneLevelDownAndSkipsTheRest) {
    auto apps = path("Applications");
    auto elsewhere = scratch();
    app(apps + "/Top.app", "com.example.top");
    // The last argument asks for the binary form of the property list, so both encodings pass
    // through discovery.
    bundle(apps + "/Binary.app", Value{{"CFBundleIdentifier", "com.example.binary"}}, true);
    app(apps + "/Tools/Inner.app", "com.example.inner");
    app(apps + "/Tools/.Quiet.app", "com.example.quiet");         // hidden, but inside a subfolder
    app(apps + "/Tools/Deeper/Deep.app", "com.example.deep");     // two levels down
    app(apps + "/.Hidden.app", "com.example.hidden");
    app(apps + "/.Stash/Stashed.app", "com.example.stashed");     // inside a hidden folder
    app(apps + "/Safari.app", "com.apple.Safari");
    bundle(apps + "/Array.app", Value::array({"CFBundleIdentifier", "com.example.array"}));
    file(apps + "/Broken.app/Contents/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>");
    folder(apps + "/Empty.app/Contents");
    file(apps + "/Readme.app", "not a bundle");
    // link() takes the target first. The bundle is expected under the link's own path in
    // Applications, not under the place it leads to.
    link(app(elsewhere + "/Far.app", "com.example.far"), apps + "/Linked.app");
    link(elsewhere + "/Gone.app", apps + "/Dangling.app");
    link(app(elsewhere + "/Group/Near.app", "com.example.near"), apps + "/LinkedGroup");  // a link is no folder

    EXPECT_EQ(foundAtHome(), (std::set<std::string>{apps + "/Top.app", apps + "/Binary.app", apps + "/Tools/Inner.app",
                                                    apps + "/Tools/.Quiet.app", apps + "/Linked.app"}));
}

// No list here carries a name, so the name comes from the folder: A/Notes.app gives "Notes" and
// A/Plain stays "Plain". An identifier or version that is a number, such as 42, is read as empty
// and not turned into text.
TEST(Apps, ReadsNameIdentifierAndVersion) {
    struct Case { const char* path; Value list; bool binary; const char* name; const char* id; const char* version; };
    const Case cases[] = {
        {"A/Notes.app", {{"CFBundleIdentifier", "com.example.notes"}, {"CFBundleShortVersionString", "2.1"}}, false,
         "Notes", "com.example.notes", "2.1"},
        {"A/Packed.app", {{"CFBundleIdentifier", "com.example.packed"}, {"CFBundleShortVersionString", "3"}}, true,
         "Packed", "com.example.packed", "3"},
        {"A/Numbers.app", {{"CFBundleIdentifier", 42}, {"CFBundleShortVersionString", 7}}, false, "Numbers", "", ""},
        {"A/Bare.app", Value::object(), false, "Bare", "", ""},
        {"A/Plain", {{"CFBundleIdentifier", "com.example.plain"}}, false, "Plain", "com.example.plain", ""},
    };
    for (auto& c : cases) {
        auto program = Apps::read(bundle(path(c.path), c.list, c.binary));
        // The optional is dereferenced right below, so an empty one has to end the test here; the
        // remaining cases are then not tried.
        ASSERT_TRUE(program) << c.path;
        EXPECT_EQ(program->path, path(c.path));
        EXPECT_EQ(program->name, c.name) << c.path;
        EXPECT_EQ(program->id, c.id) << c.path;
        EXPECT_EQ(program->version, c.version) << c.path;
    }

    // A real application's binary list.
    file(path("B/Studio.app/Contents/Info.plist"), "");
    // The empty file written just before brings the Contents folder into being, which copy_file
    // does not do. As the target then exists, the copy would fail without overwrite_existing.
    std::filesystem::copy_file(samples + "apps/garageband-10.3.2_Info.binary.plist",
                               path("B/Studio.app/Contents/Info.plist"),
                               std::filesystem::copy_options::overwrite_existing);
    auto studio = Apps::read(path("B/Studio.app"));
    ASSERT_TRUE(studio);
    EXPECT_EQ(studio->id, "com.apple.garageband10");
    EXPECT_EQ(studio->version, "10.3.2");

    // A list whose top level is an array or a string gives no program at all, unlike the empty
    // dictionary of A/Bare.app, which gives one with empty fields.
    EXPECT_FALSE(Apps::read(bundle(path("B/List.app"), Value::array({"a"}))));
    EXPECT_FALSE(Apps::read(bundle(path("B/Text.app"), Value("com.example.text"))));
    EXPECT_FALSE(Apps::read(path("B/Missing.app")));
}

// The two application folders are searched in order, and a bundle that really lies in the
// system's own folder is never offered, whatever link leads to it. A private root stands in
// for the machine's, so /Applications and /System can be laid out freely.
TEST(Apps, SystemFolderStaysOutAndTheSharedFolderComesFirst) {
    if (geteuid() != 0) GTEST_SKIP() << "a private root needs administrator rights (chroot)";
    auto root = scratch();
    app(root + "/Applications/Mail.app", "com.example.mail");
    app(root + "/System/Applications/Calculator.app", "com.example.calculator");
    // These targets are meant as seen from inside the new root. Until the child calls chroot they
    // point at the machine's own folders, not at those under root.
    link("/System/Applications/Calculator.app", root + "/Applications/Calculator.app");
    link("/System/Applications", root + "/Applications/Utilities");
    app(root + "/opt/Far.app", "com.example.far");
    link("/opt/Far.app", root + home() + "/Applications/Far.app");

    // The scan needs its own process: chroot changes the root for the whole process, and later
    // tests would be stuck inside it. The pipe carries the result back.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipe[0]);
        // chroot leaves the working directory where it was, outside the new root, hence the chdir.
        if (chroot(root.c_str()) != 0 || chdir("/") != 0) _exit(1);
        std::string found;
        for (auto& p : Apps::all()) found += p.path + "\n";
        // _exit skips the exit handlers and buffered output inherited from the test runner. A
        // short write counts as failure, so the parent never compares a truncated list.
        _exit(write(pipe[1], found.data(), found.size()) == ssize_t(found.size()) ? 0 : 1);
    }
    // The parent has to drop its own writing end, or read() would never report the end of the data
    // and the loop below would hang.
    close(pipe[1]);
    std::string found;
    char chunk[4096];
    for (ssize_t n; (n = read(pipe[0], chunk, sizeof chunk)) > 0;) found.append(chunk, n);
    close(pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(found, "/Applications/Mail.app\n" + home() + "/Applications/Far.app\n");
}

TEST(Apps, TintIsFixedByName) {
    // The h values beside the rows fit a start of 7 and h = h * 31 + scalar in 32 unsigned bits.
    // "A" gives 7 * 31 + 65 = 282; "Telegram" first overflows at its "r", where 8713967868 becomes
    // 124033276.
    struct Case { const char* name; const char* colour; };
    const Case cases[] = {
        {"", "#ef4444"},             // h = 7
        {"A", "#22c55e"},            // h = 282
        {"Telegram", "#3b82f6"},     // h = 3231864360, after wrapping
        {"Ёлка", "#fb923c"},         // scalars, not bytes
        {"Е\u0308лка", "#ef4444"},   // the same name decomposed is other scalars
        {"📷 Фото", "#d6447a"},
    };
    for (auto& c : cases) EXPECT_EQ(Apps::tint(c.name), c.colour) << c.name;
}

TEST(Apps, WhenFollowsTheLastOpening) {
    struct Case { const char* name; std::optional<double> days; const char* when; bool old; };
    // The expected texts fit months of 30 days and years of 365: 719 / 30 gives 23 months, while
    // 720 reaches 24 months and is told as 720 / 365 = 1 year. Old starts after 180 days, not at
    // it, and a bundle without a record is not old.
    const Case cases[] = {
        {"Never", std::nullopt, "нет данных о запуске", false},
        {"Today", 0, "сегодня", false},
        {"Future", -10, "сегодня", false},
        {"Days180", 180, "6 мес. назад", false},
        {"Days181", 181, "не открывалась 6 мес.", true},
        {"Days719", 719, "не открывалась 23 мес.", true},
        {"Days720", 720, "не открывалась 1 год", true},
        {"Days1095", 1095, "не открывалась 3 года", true},
        {"Days1825", 1825, "не открывалась 5 лет", true},
    };
    for (auto& c : cases) {
        auto b = app(path("Applications/") + c.name + ".app", std::string("com.example.") + c.name);
        // This tests whether a number is present, not its value, so "Today" with 0 days does get a
        // record and only "Never" goes without.
        if (c.days) opened(b, *c.days);
    }
    auto rows = rowsAtHome();
    for (auto& c : cases) {
        EXPECT_EQ(rows[c.name]["when"], c.when) << c.name;
        EXPECT_EQ(rows[c.name]["old"], c.old) << c.name;
    }
}

TEST(Apps, ListRegistersEachBundleAndSortsStablyBySize) {
    auto apps = path("Applications");
    // Enough equal sizes that an unstable sort would shuffle them.
    std::vector<std::string> equal;
    for (int i = 0; i < 40; i++) {
        equal.push_back("Same" + std::to_string(i));
        app(apps + "/" + equal.back() + ".app", "com.example.same" + std::to_string(i));
        allocated(apps + "/" + equal.back() + ".app/Contents/Resources/data", 1 << 20);
    }
    // With 8 MiB against 1 MiB this bundle must come first, and the one below, holding no data
    // file, must come last.
    bundle(apps + "/Big.app", Value{{"CFBundleIdentifier", "com.example.big"}, {"CFBundleShortVersionString", "5.2"}});
    allocated(apps + "/Big.app/Contents/Resources/data", 8 << 20);
    bundle(apps + "/Tiny/E\u0301lan.app", Value::object());  // names on the system's disks are decomposed

    // The order in which a folder is read is not known beforehand, so it is taken from all() and
    // the equal sizes must keep it in list().
    std::vector<std::string> discovered;
    for (auto& p : Apps::all())
        if (p.name.starts_with("Same")) discovered.push_back(p.name);
    auto rows = Apps::list();
    std::vector<std::string> shown;
    for (auto& row : rows) shown.push_back(row["name"]);
    // front(), back() and the shortened range below need at least two rows. The rows are not
    // narrowed to the home here, so a bundle from elsewhere would also break this count.
    ASSERT_EQ(shown.size(), equal.size() + 2);
    EXPECT_EQ(shown.front(), "Big");
    EXPECT_EQ(shown.back(), "E\u0301lan");
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end() - 1), discovered);

    auto& big = rows[0];
    auto found = Registry::get(big["id"]);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, apps + "/Big.app");
    EXPECT_EQ(found->rule, Rule::app);
    EXPECT_EQ(found->under, apps);
    EXPECT_EQ(found->size, du(apps + "/Big.app"));
    EXPECT_DOUBLE_EQ(big["gb"].get<double>(), double(found->size) / 1e9);
    // The whole row is compared, so a key added to it fails here until it is listed. The id is
    // taken from the row itself, as its value cannot be foretold.
    Value expected = {{"id", big["id"]}, {"name", "Big"}, {"gb", big["gb"]}, {"when", "нет данных о запуске"},
                      {"tint", Apps::tint("Big")}, {"old", false}, {"t", 0}, {"ver", "5.2"}, {"bundle", "com.example.big"},
                      {"path", apps + "/Big.app"}, {"letter", "B"}};
    EXPECT_EQ(big, expected);

    auto& elan = rows.back();
    EXPECT_EQ(elan["letter"], "E\u0301");  // the letter keeps its accent
    EXPECT_EQ(elan["bundle"], "");
    EXPECT_EQ(Registry::get(elan["id"])->under, apps + "/Tiny");
}
