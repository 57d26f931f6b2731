/*
 * Exercises the path helpers against real files in the home that the Fixture calls supply, from
 * text conversion up to measuring trees and replacing files. The size tests share one awkward
 * tree, built by oddTree, and take du as the independent answer. One of them forks, because
 * permission limits do not show while running as root. Links come up throughout: a status, a size
 * or a write must concern the link itself and not what it points to.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/paths.h"
#include "fixtures/home.h"

namespace fs = std::filesystem;

TEST(Paths, TildeAndUntilde) {
    auto home = Fixture::home();
    EXPECT_EQ(HOME(), home);
    EXPECT_EQ(tilde(home), "~");
    EXPECT_EQ(tilde(home + "/Music"), "~/Music");
    // A sibling folder whose name merely begins with the home's text is not inside it, so a plain
    // prefix match would fail here.
    EXPECT_EQ(tilde(home + "2/Music"), home + "2/Music");
    EXPECT_EQ(tilde("/Applications/X.app"), "/Applications/X.app");
    EXPECT_EQ(untilde("~"), home);
    EXPECT_EQ(untilde("~/Music"), home + "/Music");
    EXPECT_EQ(untilde("/tmp/~x"), "/tmp/~x");
    // A name after the tilde means that user's home, so this expects root's to be /root.
    EXPECT_EQ(untilde("~root/x"), "/root/x");
    EXPECT_EQ(CONFIG(), home + "/.config/brinefold");
    EXPECT_EQ(SUPPORT(), home + "/.local/state/brinefold");
    EXPECT_EQ(BUNDLE(), "com.thornquillow.brinefold");
}

TEST(Paths, PercentEncodedByBytes) {
    struct Case { std::string text; std::string_view kept; std::string encoded; };
    // Encoding goes byte by byte: each Cyrillic letter is two bytes, so "а" becomes %D0%B0.
    // Punctuation survives only if listed in kept, which is why the dot turns into %2E in the
    // first case. The explicit length 5 keeps the text from ending at its NUL byte.
    const Case cases[] = {
        {"Photo 1.jpg", "", "Photo%201%2Ejpg"},
        {"/home/ана/a b~", "/-._~", "/home/%D0%B0%D0%BD%D0%B0/a%20b~"},
        {std::string("a\0%?#", 5), "/", "a%00%25%3F%23"},
        {"\xff\x80", "", "%FF%80"},
    };
    for (auto& c : cases) EXPECT_EQ(percentEncoded(c.text, c.kept), c.encoded) << c.text;
}

TEST(Paths, PlaceholderAddresses) {
    // What decides is the end of the host name, in either letter case and with a port or path
    // allowed after it. The word "example" in a query does not count, nor does example.org, while
    // an empty address does.
    const std::pair<const char*, bool> cases[] = {
        {"", true}, {"https://thornquillow.example", true}, {"https://updates.thornquillow.example/x", true},
        {"https://EXAMPLE/", true}, {"https://a.example:8443/help", true}, {"https://example.org", false},
        {"https://thornquillow.com/help?from=example", false}, {"tg://resolve?domain=example", false}};
    for (auto [address, placeholder_] : cases) EXPECT_EQ(placeholder(address), placeholder_) << address;
}

TEST(Paths, StatusWithoutFollowingLinks) {
    Fixture::file(Fixture::path("a/file"), "x");
    Fixture::link(Fixture::path("a"), Fixture::path("to-folder"));
    Fixture::link(Fixture::path("gone"), Fixture::path("dangling"));
    // The link itself is there even though its target is not.
    EXPECT_TRUE(exists(Fixture::path("dangling")));
    EXPECT_FALSE(isFolder(Fixture::path("dangling")));
    EXPECT_FALSE(isFolder(Fixture::path("to-folder")));
    EXPECT_TRUE(isFolder(Fixture::path("a")));
    EXPECT_FALSE(exists(Fixture::path("nothing")));
    EXPECT_FALSE(info(Fixture::path("nothing")));
    EXPECT_FALSE(modified(Fixture::path("nothing")));

    Fixture::age(Fixture::path("a/file"), 3.5);
    auto when = modified(Fixture::path("a/file"));
    ASSERT_TRUE(when);
    // Times come back as whole seconds, which is one reason the next check allows a difference of
    // 2 around 302400 seconds.
    EXPECT_EQ(*when, double(int64_t(*when)));
    EXPECT_NEAR(now() - *when, 3.5 * 86400, 2);
}

TEST(Paths, NamesLeaveOutFinderFiles) {
    Fixture::file(Fixture::path("only/.DS_Store"));
    Fixture::file(Fixture::path("only/.localized"));
    EXPECT_TRUE(names(Fixture::path("only")).empty());
    EXPECT_TRUE(names(Fixture::path("missing")).empty());
    // Another dot file must be listed, so names may not simply drop everything hidden.
    Fixture::file(Fixture::path("only/.hidden"));
    Fixture::file(Fixture::path("only/Фото 1.jpg"));
    auto got = names(Fixture::path("only"));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{".hidden", "Фото 1.jpg"}));
}

// A tree with everything treeSize must count once and only once.
static std::string oddTree() {
    auto root = Fixture::path("tree");
    Fixture::allocated(root + "/big.bin", 3 * 1024 * 1024);
    Fixture::allocated(root + "/deep/er/small", 5000);
    Fixture::file(root + "/empty");
    // A second name for the same 3 MiB file; counting both names would make the total too large.
    link((root + "/big.bin").c_str(), (root + "/deep/hard-link").c_str());
    // These 8 MiB lie outside the tree and are reachable only through a link, so following it
    // would show up clearly in the size.
    Fixture::allocated(Fixture::path("outside/huge"), 8 * 1024 * 1024);
    Fixture::link(Fixture::path("outside"), root + "/to-outside");
    Fixture::link(root + "/nowhere", root + "/dangling");
    Fixture::folder(root + "/shut/inner");
    Fixture::allocated(root + "/shut/inner/secret", 70000);
    return root;
}

TEST(Paths, TreeSizeAgreesWithDu) {
    auto root = oddTree();
    EXPECT_EQ(treeSize(root), Fixture::du(root));
    EXPECT_EQ(treeSize(root + "/big.bin"), 3 * 1024 * 1024);
    EXPECT_EQ(treeSize(root + "/empty"), 0);
    EXPECT_EQ(treeSize(Fixture::path("missing")), 0);
    EXPECT_LT(treeSize(root + "/to-outside"), 8192);  // the link alone, not its target
}

// Root reads everything, so the unreadable folder is seen by a child that gave up root.
TEST(Paths, TreeSizeSkipsWhatItCannotRead) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
    auto root = oddTree();
    // The child runs as another user and must be able to pass through the home and the tree to
    // reach what it measures.
    fs::permissions(Fixture::home(), fs::perms::all);
    fs::permissions(root, fs::perms::all, fs::perm_options::add);
    // Links are skipped because fs::permissions follows them: the dangling one would throw, and
    // the other would change the folder outside.
    for (auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_symlink()) fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
    // Closed only after the loop, which would otherwise open it again.
    fs::permissions(root + "/shut", fs::perms::none);
    // Measured as root, so it includes the 70000 bytes under shut that the child must miss.
    int64_t whole = treeSize(root);
    pid_t child = fork();
    if (child == 0) {
        // The group goes first, since after setuid the process no longer has the right to change
        // it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        auto seen = treeSize(root);
        // The verdict travels in the exit status: 0 for agreement with du and a smaller total, 1
        // for a mismatch, 3 if root could not be given up. _exit keeps the child from running the
        // test program's exit handlers.
        _exit(seen == Fixture::du(root) && seen < whole ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    fs::permissions(root + "/shut", fs::perms::owner_all);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(Paths, SizesInOrder) {
    auto root = oddTree();
    // The paths overlap on purpose: big.bin is also under root and hard-linked in deep. Each
    // result must still equal treeSize of that path alone, so files already counted for one path
    // may not be left out of the next.
    std::vector<std::string> paths = {root, Fixture::path("missing"), root + "/big.bin", root + "/deep"};
    auto got = sizes(paths);
    ASSERT_EQ(got.size(), paths.size());
    for (size_t i = 0; i < paths.size(); i++) EXPECT_EQ(got[i], treeSize(paths[i])) << paths[i];
    EXPECT_TRUE(sizes({}).empty());
}

// The whole file or none, under a temporary name nobody can foresee, never through a link at the
// name, with the mode the file had (a new one the given mode).
TEST(Paths, ReplaceFileInOneStep) {
    auto folder = Fixture::path("Documents/place");
    Fixture::folder(folder);
    auto file = folder + "/kept.conf";
    // Uses lstat so that a link would report its own mode, not its target's.
    auto mode = [](const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    EXPECT_TRUE(replaceFile(file, "one", 0640));
    EXPECT_EQ(contents(file, 100), "one");
    EXPECT_EQ(mode(file), 0640u);
    // A mode unlike both 0640 and the default 0600, so that keeping it can be told from setting it
    // anew.
    chmod(file.c_str(), 0604);
    EXPECT_TRUE(replaceFile(file, "two"));
    EXPECT_EQ(contents(file, 100), "two");
    EXPECT_EQ(mode(file), 0604u);

    auto victim = Fixture::path("Documents/victim.txt");
    Fixture::file(victim, "mine");
    Fixture::link(victim, folder + "/linked.conf");
    EXPECT_TRUE(replaceFile(folder + "/linked.conf", "three"));
    EXPECT_EQ(contents(victim, 100), "mine");
    EXPECT_EQ(contents(folder + "/linked.conf", 100), "three");
    // The link's name now holds a new regular file, which gets the default mode.
    EXPECT_EQ(mode(folder + "/linked.conf"), 0600u);

    EXPECT_FALSE(replaceFile(Fixture::path("Documents/none/x.conf"), "x"));
    // Just kept.conf and linked.conf; a leftover temporary would be a third name.
    EXPECT_EQ(names(folder).size(), 2u) << "no temporary left behind";
}
