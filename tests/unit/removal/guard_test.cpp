/*
 * Checks which found items the guard lets the program remove and which reason it gives for a
 * refusal. The helpers turn short "~" paths into a Found, pass it to Guard::refuse and flatten the
 * answer to a string, so the table tests compare plain text. Later tests build real folders and
 * links, because there the answer depends on what is on disk. The last two depend on state outside
 * the item itself: the saved skip list, and the bundle the running program sits in.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/own.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "fixtures/home.h"
#include "platform/os.h"
#include "removal/guard.h"

namespace {

// Only a leading "~" is replaced, so "~/Library" becomes HOME() + "/Library". Absolute, relative
// and empty paths pass through unchanged, which lets the malformed rows of the tables reach the
// guard as written.
std::string expand(const std::string& p) {
    return p.starts_with("~") ? HOME() + p.substr(1) : p;
}

Found found(const std::string& path, Rule rule, const std::string& under) {
    return {expand(path), 0, rule, expand(under)};
}

// An empty result means the guard raised no objection, since refuse then holds no value.
std::string verdict(const std::string& path, Rule rule, const std::string& under) {
    return Guard::refuse(found(path, rule, under)).value_or("");
}

}  // namespace

// A path is judged together with its rule and the folder it was found under. "~/Projects/.git" is
// refused here as a file, yet passes below for shredding. "~/Library/Caches/B" found under itself
// is refused, because an item has to lie below its folder, not be it. Dots and doubled slashes are
// worked out first: "~/Documents/../Library/Caches" gets the same answer as "~/Library/Caches".
TEST(Guard, RefusesWithReason) {
    struct Case { const char* path; Rule rule; const char* under; const char* reason; };
    const Case cases[] = {
        {"~", Rule::cache, "/Users", "системная папка"},
        {"~/Library", Rule::cache, "~", "системная папка"},
        {"~/Documents", Rule::file, "~", "системная папка"},
        {"~/Library/Caches", Rule::cache, "~/Library", "системная папка"},
        {"~/Library/Keychains/login.keychain-db", Rule::cache, "~/Library/Keychains", "закрытая папка"},
        {"/System/Library/CoreServices", Rule::cache, "/System/Library", "вне домашней папки"},
        {"/Applications", Rule::app, "/", "системная папка"},
        {"~/Library/Mail/V10", Rule::cache, "~/Library/Mail", "закрытая папка"},
        {"~/Documents/../Library/Caches", Rule::cache, "~", "системная папка"},
        {"~/Library/Preferences/com.apple.finder.plist", Rule::leftover, "~/Library/Preferences", "закрытая папка"},
        {"~/.ssh/id_rsa", Rule::shred, "~/.ssh", "закрытая папка"},
        {"~/Library/Caches/x", Rule::cache, "~/Library/Logs", "вне своей папки"},
        {"~/Library/Mobile Documents/com~apple~CloudDocs/a.txt", Rule::file,
         "~/Library/Mobile Documents/com~apple~CloudDocs", "закрытая папка"},
        {"/Applications/Safari.app/Contents", Rule::app, "/Applications/Safari.app", "не программа"},
        {"~/Downloads", Rule::file, "~", "системная папка"},
        {"~/Library/Application Support/x.txt", Rule::file, "~/Library/Application Support", "служебная папка"},
        {"/usr/local/bin/x", Rule::cache, "/usr/local/bin", "вне домашней папки"},
        // At the edges.
        {"~/Library/Caches/B", Rule::cache, "~/Library/Caches/B", "вне своей папки"},
        {"/", Rule::cache, "/", "неполный путь"},
        {"", Rule::cache, "~", "неполный путь"},
        {"Library/Caches/x", Rule::cache, "Library/Caches", "неполный путь"},
        {"/../etc/x", Rule::cache, "/etc", "неполный путь"},
        {"~/Projects/.git", Rule::file, "~/Projects", "скрытая папка"},
        {"~/Documents/.secret/a.txt", Rule::file, "~/Documents/.secret", "скрытая папка"},
        {"/Applications/Big.app/Contents/Helpers/Small.app", Rule::app, "/Applications/Big.app/Contents/Helpers",
         "не программа"},
        {"~/Downloads/Copy.app", Rule::app, "~/Downloads", "не программа"},
        {"~/Library/", Rule::cache, "~", "системная папка"},
        {"~//Library/./Caches/", Rule::cache, "~/Library", "системная папка"},
        {"~/Library/Preferences/com.apple", Rule::leftover, "~/Library/Preferences", "закрытая папка"},
        {"~/Library/Preferences/ByHost", Rule::leftover, "~/Library/Preferences", "системная папка"},
        {"~/Library/Application Support/Brinefold/journal.json", Rule::leftover,
         "~/Library/Application Support/Brinefold", "закрытая папка"},
        {"~/.config/brinefold", Rule::leftover, "~/.config", "закрытая папка"},
        {"~/.config/brinefold/settings.json", Rule::cache, "~/.config/brinefold", "закрытая папка"},
        {"~/.local/state/brinefold/journal.json", Rule::shred, "~/.local/state/brinefold", "закрытая папка"},
        {"~/.gnupg", Rule::shred, "~", "закрытая папка"},
        {"~/Stuff", Rule::cache, "~", "слишком близко к корню"},
        {"~/Library/Stuff", Rule::trace, "~/Library", "слишком близко к корню"},
        {"~/Library/Caches/x/y.txt", Rule::file, "~/Library/Caches/x", "служебная папка"},
        {"/tmp/x/y", Rule::shred, "/tmp/x", "вне домашней папки"},
        {"/tmp/x/y", Rule::backup, "/tmp/x", "вне домашней папки"},
    };
    // Many rows share a reason, so the message names the path and rule to tell which one failed.
    for (auto& c : cases) EXPECT_EQ(verdict(c.path, c.rule, c.under), c.reason) << c.path << " as " << nameOf(c.rule);
}

// Several rows are close neighbours of refused ones. "~/.sshkeys/old" shows that the closed
// "~/.ssh" is matched by whole folder names and not by leading text, and "~/Stuff/x" passes one
// level below the refused "~/Stuff".
TEST(Guard, Passes) {
    struct Case { const char* path; Rule rule; const char* under; };
    const Case cases[] = {
        {"~/Library/Caches/com.example.test", Rule::cache, "~/Library/Caches"},
        {"~/Downloads/a.dmg", Rule::file, "~/Downloads"},
        {"~/Library/Developer/Xcode/DerivedData/App-abc", Rule::dev, "~/Library/Developer/Xcode/DerivedData"},
        {"/Applications/Example.app", Rule::app, "/Applications"},
        {"/Applications/Utilities/Tool.app", Rule::app, "/Applications/Utilities"},
        {"~/Applications/Mine.app", Rule::app, "~/Applications"},
        {"~/Projects/.git", Rule::shred, "~/Projects"},
        {"~/Library/Preferences/org.example.plist", Rule::leftover, "~/Library/Preferences"},
        {"~/.sshkeys/old", Rule::shred, "~/.sshkeys"},
        {"~/Stuff/x", Rule::cache, "~/Stuff"},
        {"~/notes.txt", Rule::file, "~"},
    };
    for (auto& c : cases) EXPECT_EQ(verdict(c.path, c.rule, c.under), "") << c.path << " as " << nameOf(c.rule);
}

TEST(Guard, Tables) {
    // The exact sizes make any entry added to or dropped from the tables show up here, where the
    // number must be changed too.
    EXPECT_EQ(Guard::pinned().size(), 49u);
    // This one stops the test on failure, because the lines below index up to 18 and would read
    // past the end of a shorter list.
    ASSERT_EQ(Guard::sealed().size(), 19u);
    EXPECT_EQ(Guard::sealed()[12], Own::former());
    EXPECT_EQ(Guard::sealed()[17], CONFIG());
    EXPECT_EQ(Guard::sealed()[18], SUPPORT());
}

// A link is judged by where it lives; a path through a linked folder by where it really leads.
TEST(Guard, JudgesTheRealLocation) {
    auto b = Fixture::path("Library/Caches/B");
    Fixture::folder(Fixture::path("Documents"));
    Fixture::folder(Fixture::path("Library/Keychains"));
    Fixture::link(Fixture::path("Documents"), b + "/way");
    Fixture::link(Fixture::path("Library/Keychains"), b + "/keys");
    Fixture::file(Fixture::path("Documents/victim.txt"), "mine");
    // The parent resolves to ~/Documents, which is not below b, although the text of the path is.
    EXPECT_EQ(verdict(b + "/way/victim.txt", Rule::cache, b), "вне своей папки");
    // The real place is both outside b and in a closed folder; the closed folder is the reason
    // reported. The file itself need not exist, only its parent is there.
    EXPECT_EQ(verdict(b + "/keys/login.keychain-db", Rule::cache, b), "закрытая папка");
    EXPECT_EQ(verdict(b + "/way", Rule::cache, b), "");
    // A parent that is not there is judged by its text.
    EXPECT_EQ(verdict(b + "/gone/x", Rule::cache, b), "");
}

// A chain of links whose real path is longer than the system can resolve: the real place is
// unknown, so the item is refused (a folder of ~/Documents once passed as a cache by its text).
TEST(Guard, RefusesWhatCannotBeResolved) {
    std::string half;
    // Each step adds 241 characters, so half is 2410 long and can still be named in one call. Two
    // halves make 4820, beyond Linux's limit of 4096, while each name of 240 stays under the limit
    // of 255 for a single name.
    for (int i = 0; i < 10; i++) half += "/" + std::string(240, 'a' + i);
    auto deep = Fixture::path("Documents") + half;
    std::filesystem::create_directories(deep);
    // The second half is made a step at a time: its whole path is too long to name at once.
    int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    // Each folder is made and opened relative to the one before, and the parent is closed only
    // once its child is open.
    for (int i = 0; i < 10; i++) {
        std::string name(240, 'a' + i);
        mkdirat(fd, name.c_str(), 0755);
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    close(openat(fd, "victim.txt", O_WRONLY | O_CREAT, 0644));
    close(fd);
    // Dropping the leading slash makes the target relative, so it leads from deep into the second
    // half.
    Fixture::link(half.substr(1), deep + "/next");
    auto b = Fixture::path("Library/Caches/B");
    Fixture::link(deep + "/next", b + "/way");
    // A link to itself can never be resolved, a second way for the real place to stay unknown.
    Fixture::link(b + "/loop", b + "/loop");
    EXPECT_EQ(verdict(b + "/way/victim.txt", Rule::cache, b), "неполный путь");
    EXPECT_EQ(verdict(b + "/loop/x", Rule::cache, b), "неполный путь");
    EXPECT_EQ(verdict(b + "/way", Rule::cache, b), "");  // the link itself lives in B
    Shell::run("/bin/rm", {"-rf", Fixture::path("Documents/" + std::string(240, 'a'))});  // too deep for remove_all
}

// The Found values are built once and reused, so a changed answer can come only from the saved
// list.
TEST(Guard, SkipListReadOnEveryCall) {
    Fixture::folder(Fixture::path("Projects/app"));
    auto inside = found("~/Projects/app", Rule::file, "~/Projects");
    auto itself = found("~/Projects", Rule::file, "~");
    // Shares its leading text with "~/Projects" but is another folder, so excluding that one must
    // not touch it.
    auto sibling = found("~/ProjectsOld/app", Rule::file, "~/ProjectsOld");
    auto holder = found("~/Projects/app", Rule::file, "~/Projects");
    EXPECT_FALSE(Guard::refuse(inside));
    // A folder that holds an excluded one would take it along.
    Prefs::set("skip", Value::array({expand("~/Projects/app/keep")}));
    EXPECT_EQ(Guard::refuse(holder), "папка в исключениях");
    EXPECT_TRUE(Guard::skipped(expand("~/Projects/app")));
    EXPECT_FALSE(Guard::skipped(expand("~/Projects/other")));
    // A trailing slash or dot in a saved entry must still name the same folder.
    for (auto entry : {"~/Projects", "~/Projects/", "~/Projects/."}) {
        Prefs::set("skip", Value::array({expand(entry)}));
        EXPECT_EQ(Guard::refuse(inside), "папка в исключениях") << entry;
        EXPECT_EQ(Guard::refuse(itself), "папка в исключениях") << entry;
        EXPECT_FALSE(Guard::refuse(sibling)) << entry;
    }
    Prefs::set("skip", Value::array());
    EXPECT_FALSE(Guard::refuse(inside));
}

// The program's own bundle: the test runs itself again from inside a bundle.
TEST(Guard, RefusesTheProgramItself) {
    // Outside a bundle, this run only prepares one and starts a copy of itself there; the copy
    // finds its bundle and goes on to the checks at the end.
    auto bundle = os::ownBundle();
    if (!bundle) {
        auto app = Fixture::scratch() + "/Brinefold.app";
        auto exe = app + "/Contents/MacOS/unit_tests";
        std::filesystem::create_directories(app + "/Contents/MacOS");
        std::filesystem::copy_file("/proc/self/exe", exe);
        auto ran = Shell::run(exe, {"--gtest_filter=Guard.RefusesTheProgramItself"}, 120, true);
        EXPECT_EQ(ran.code, 0) << ran.out;
        // The exit code alone could also be 0 if the filter matched nothing, so the output has to
        // show that one test really ran.
        EXPECT_NE(ran.out.find("[  PASSED  ] 1 test"), std::string::npos) << ran.out;
        return;
    }
    auto parent = bundle->substr(0, bundle->rfind('/'));
    EXPECT_EQ(Guard::refuse({*bundle, 0, Rule::app, parent}), "сама программа");
    // Anything inside the bundle is covered as well, whatever folder it was found under.
    EXPECT_EQ(Guard::refuse({*bundle + "/Contents/Info.plist", 0, Rule::shred, *bundle + "/Contents"}),
              "сама программа");
}
