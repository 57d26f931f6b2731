/*
 * Lays out files, hard links, packages, mounts and locked folders in a fixture home, runs the disk
 * walk over it and checks the totals, the node tree, the lists of large files and copy candidates,
 * and the map made from them. Allocated sizes are mostly checked against du. The tests share one
 * walk object that keeps its result, so a test has to forget the stored walk before ensure reads
 * the disk again. The map test skips the disk and hangs a handmade tree on the walk instead.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <set>
#include <future>

#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "disk/walk.h"
#include "fixtures/home.h"
#include "fixtures/unprivileged.h"
#include "scanners/files.h"

namespace {

constexpr int64_t MB = 1'000'000;

// Forgetting first matters: ensure alone returns at once when a result is already stored, and the
// test would see the tree of an earlier walk.
Walk& fresh() {
    auto& walk = Walk::shared();
    walk.forget();
    walk.ensure();
    return walk;
}

// What du says when it counts a file of several names once, as the walk does.
int64_t duOnce(const std::string& p) {
    // One du run counts an inode once however many names it meets; -x keeps it on one file system
    // and -B1 gives allocated bytes. atoll reads the leading number and stops at the tab before
    // the path.
    return std::atoll(Shell::run("/usr/bin/du", {"-s", "-x", "-B1", p}, 120).out.c_str());
}

bool listed(const std::vector<Walk::File>& list, const std::string& rel) {
    return std::any_of(list.begin(), list.end(), [&](auto& f) { return f.path == Fixture::path(rel); });
}

// Goes down one path component at a time, comparing full paths: for "Documents/a" it looks for the
// home's kid Documents, then for a among that node's kids. The result is null as soon as a
// component has no node, which is how tests see that a folder was skipped.
std::shared_ptr<Walk::Node> node(const Walk& walk, const std::string& rel) {
    auto at = walk.root;
    std::string path = Fixture::home();
    size_t from = 0;
    while (at && from <= rel.size()) {
        auto slash = rel.find('/', from);
        path += "/" + rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        std::shared_ptr<Walk::Node> next;
        for (auto& k : at->kids)
            if (k->path == path) next = k;
        at = next;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return at;
}

// The path comes from the name alone, even for a node that will hang deeper, and the size is taken
// as given, not summed from the kids. A parent can therefore be larger than its kids together,
// which the map test uses.
std::shared_ptr<Walk::Node> made(const std::string& name, int64_t size, std::vector<std::shared_ptr<Walk::Node>> kids = {}) {
    auto n = std::make_shared<Walk::Node>();
    n->name = name;
    n->path = Fixture::path(name);
    n->size = size;
    n->kids = std::move(kids);
    return n;
}

}  // namespace

// The same 150 MB film lies in an ordinary folder, in Library and in a hidden folder, so only its
// place can explain why one of the three is listed as big.
TEST(Walk, ListsLargeFilesAndCandidatesByPlaceLinksAndBlocks) {
    Fixture::allocated(Fixture::path("Movies/film.mov"), 150 * MB);
    Fixture::allocated(Fixture::path("Library/film.mov"), 150 * MB);
    Fixture::allocated(Fixture::path(".hidden/film.mov"), 150 * MB);
    Fixture::allocated(Fixture::path("Documents/one.bin"), 5 * MB);
    Fixture::allocated(Fixture::path("Documents/twice.bin"), 5 * MB);
    ASSERT_EQ(::link(Fixture::path("Documents/twice.bin").c_str(), Fixture::path("Documents/twice-link.bin").c_str()), 0);
    Fixture::file(Fixture::path("Documents/hollow.bin"));
    // Two million bytes long but with no blocks taken: its length would qualify, its size on disk
    // does not.
    ASSERT_EQ(truncate(Fixture::path("Documents/hollow.bin").c_str(), 2 * MB), 0);
    // The opposite case: with 4 KiB blocks it takes 1,003,520 bytes on disk, so it is its length,
    // one byte short of 1 MB, that keeps it out.
    Fixture::allocated(Fixture::path("Documents/small.bin"), MB - 1);

    auto& walk = fresh();
    EXPECT_TRUE(listed(walk.big, "Movies/film.mov"));
    EXPECT_FALSE(listed(walk.big, "Library/film.mov"));
    EXPECT_FALSE(listed(walk.big, ".hidden/film.mov"));
    EXPECT_EQ(walk.big.size(), 1u);
    EXPECT_TRUE(listed(walk.loose, "Documents/one.bin"));
    EXPECT_TRUE(listed(walk.loose, "Movies/film.mov"));  // both lists when it qualifies for both
    // A file of two names is one candidate, under the name met first, with the other beside it.
    EXPECT_NE(listed(walk.loose, "Documents/twice.bin"), listed(walk.loose, "Documents/twice-link.bin"));
    // Which name is met first depends on the listing order of the folder, so the test asks instead
    // of assuming.
    auto twice = listed(walk.loose, "Documents/twice.bin") ? "Documents/twice.bin" : "Documents/twice-link.bin";
    ASSERT_TRUE(walk.names.contains(Fixture::path(twice)));
    EXPECT_EQ(walk.names[Fixture::path(twice)].others.size(), 1u);
    for (auto rel : {"Documents/hollow.bin", "Documents/small.bin"})
        EXPECT_FALSE(listed(walk.loose, rel) || listed(walk.big, rel)) << rel;
    // Names are counted, not inodes: both names of twice.bin are in this number.
    EXPECT_EQ(walk.files, 9);
}

TEST(Walk, TotalsAreAllocatedBytesCountingAFileOfSeveralNamesOnce) {
    // Documents is level one, so a/b/c/d ends at level five and the file lies three folders below
    // the last node.
    Fixture::allocated(Fixture::path("Documents/a/b/c/d/e/f/g/deep.bin"), 3 * MB);
    Fixture::allocated(Fixture::path("Documents/twice.bin"), 2 * MB);
    // Both names lie under Documents, so the totals of Documents and of the home are the same
    // whichever name is met first.
    ASSERT_EQ(::link(Fixture::path("Documents/twice.bin").c_str(), Fixture::path("Documents/a/again.bin").c_str()), 0);
    // A link to nowhere must add only what the link itself takes, as in du.
    Fixture::link("/nowhere", Fixture::path("Documents/dangling"));
    auto& walk = fresh();
    ASSERT_TRUE(walk.root);
    EXPECT_EQ(walk.root->size, duOnce(Fixture::home()));
    EXPECT_EQ(node(walk, "Documents")->size, duOnce(Fixture::path("Documents")));
    // Nodes stop five levels down; deeper folders are summed into the fifth.
    auto fifth = node(walk, "Documents/a/b/c/d");
    ASSERT_TRUE(fifth);
    EXPECT_TRUE(fifth->kids.empty());
    EXPECT_EQ(fifth->size, Fixture::du(Fixture::path("Documents/a/b/c/d")));
    EXPECT_EQ(walk.root->name, Fixture::home().substr(Fixture::home().rfind('/') + 1));
}

// Four files large enough to be listed on their own lie inside packages, yet neither list may name
// them. The .utm folder in Documents is offered as a whole; the .app is not, nor is the .utm under
// Library.
TEST(Walk, PackagesAreOneBlockAndOnlySomeAreOffered) {
    Fixture::allocated(Fixture::path("Documents/Linux.utm/Data/disk.img"), 150 * MB);
    Fixture::allocated(Fixture::path("Documents/Linux.utm/Data/small.bin"), 2 * MB);
    Fixture::allocated(Fixture::path("Documents/Tool.app/Contents/Resources/big.dat"), 150 * MB);
    Fixture::allocated(Fixture::path("Library/Other.utm/disk.img"), 150 * MB);
    auto& walk = fresh();
    ASSERT_EQ(walk.big.size(), 1u);
    auto& vm = walk.big[0];
    EXPECT_EQ(vm.path, Fixture::path("Documents/Linux.utm"));
    EXPECT_TRUE(vm.pack);
    EXPECT_EQ(vm.size, Fixture::du(vm.path));
    // A package has no single file length, so its length repeats its allocated size.
    EXPECT_EQ(vm.length, vm.size);
    EXPECT_TRUE(walk.loose.empty());
    for (auto rel : {"Documents/Linux.utm", "Documents/Tool.app"}) {
        auto n = node(walk, rel);
        ASSERT_TRUE(n) << rel;
        // Both packages still appear in the tree, as leaves without kids, whether or not they are
        // offered.
        EXPECT_TRUE(n->leaf) << rel;
        EXPECT_TRUE(n->kids.empty()) << rel;
    }
}

TEST(Walk, SkippedFoldersAddOnlyThemselves) {
    const char* skipped[] = {"Keep", "Library/Mobile Documents", "Library/CloudStorage"};
    for (auto rel : skipped) Fixture::allocated(Fixture::path(std::string(rel) + "/inner/data.bin"), 150 * MB);
    Prefs::set("skip", Value::array({Fixture::path("Keep")}));
    // Measured after the skip setting is stored, so anything that writes into the home is part of
    // the number.
    auto expected = Fixture::du(Fixture::home());
    for (auto rel : skipped) {
        struct stat st;
        ASSERT_EQ(lstat(Fixture::path(rel).c_str(), &st), 0);
        // Takes off what lies inside the skipped folder but leaves the folder's own blocks;
        // st_blocks counts units of 512 bytes whatever the block size of the file system.
        expected -= Fixture::du(Fixture::path(rel)) - int64_t(st.st_blocks) * 512;
    }
    auto& walk = fresh();
    for (auto rel : skipped) EXPECT_FALSE(node(walk, rel)) << rel;
    ASSERT_TRUE(node(walk, "Library"));
    EXPECT_EQ(walk.root->size, expected);
    EXPECT_TRUE(walk.big.empty());
}

// Two promises hold the first walk open at its last callback: "ending" tells the test that the
// walk got there, "release" lets it go on. In between, a second caller has to block.
TEST(Walk, ASecondCallerWaitsForTheSameWalkAndALaterOneDoesNotWalk) {
    Fixture::allocated(Fixture::path("Movies/film.mov"), 150 * MB);
    auto& walk = Walk::shared();
    walk.forget();
    std::promise<void> ending, release;
    auto released = release.get_future().share();
    auto first = std::async(std::launch::async, [&] {
        walk.ensure([&](int64_t, const std::string& folder) {
            // An empty folder name marks the final call; earlier progress calls pass through. The
            // final call must come once, since setting the promise twice would throw.
            if (!folder.empty()) return;
            ending.set_value();  // the result is stored, the walk not yet marked done
            released.wait();
        });
    });
    ending.get_future().wait();
    // The waiting caller's own callback must not run: it shares the first walk and starts none.
    auto second = std::async(std::launch::async, [&] { walk.ensure([](int64_t, const std::string&) { ADD_FAILURE(); }); });
    // Still waiting after 300 ms means that ensure did not return early with a result not yet
    // marked done.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    release.set_value();
    first.get();
    second.get();
    auto root = walk.root;
    ASSERT_TRUE(root);
    int calls = 0;
    walk.ensure([&](int64_t, const std::string&) { calls++; });
    EXPECT_EQ(calls, 0);
    // The same node pointer shows that the tree was kept, not rebuilt with equal contents.
    EXPECT_EQ(walk.root, root);

    walk.forget();
    EXPECT_EQ(walk.tree(), Value::parse(R"({"n": "~", "s": 0, "c": []})"));
    EXPECT_TRUE(walk.big.empty());
}

// Three folders of 20,000 files give 60,000 entries: progress is due at 25,000 and 50,000, the
// next step at 75,000 is not reached, and the closing call makes three.
TEST(Walk, ProgressComesEvery25000EntriesAndOnceAtTheEnd) {
    for (int f = 0; f < 3; f++) {
        auto folder = Fixture::path("Many/" + std::to_string(f));
        Fixture::folder(folder);
        // Each descriptor is closed at once, or the process would run out of them long before
        // 20,000.
        for (int i = 0; i < 20'000; i++) close(creat((folder + "/" + std::to_string(i)).c_str(), 0644));
    }
    std::vector<std::pair<int64_t, std::string>> calls;
    std::mutex lock;
    auto& walk = Walk::shared();
    walk.forget();
    walk.ensure([&](int64_t n, const std::string& folder) {
        // Progress may come from several threads at a time, so the vector needs the lock.
        std::lock_guard hold(lock);
        calls.push_back({n, folder});
    });
    ASSERT_EQ(calls.size(), 3u);
    // Progress calls may arrive out of order and are sorted; the last is left in place, because
    // the end call has to be the last to arrive.
    std::sort(calls.begin(), calls.end() - 1);
    EXPECT_EQ(calls[0].first, 25'000);
    EXPECT_EQ(calls[1].first, 50'000);
    EXPECT_TRUE(calls[0].second.starts_with("~/Many/")) << calls[0].second;
    EXPECT_EQ(calls[2].first, walk.files);
    EXPECT_EQ(calls[2].second, "");
    EXPECT_GE(walk.files, 60'000);  // and the settings the walk read
}

TEST(Walk, MapShowsWhatPassesTheThresholdAndTheRest) {
    auto& walk = Walk::shared();
    walk.forget();
    std::vector<std::shared_ptr<Walk::Node>> fifteen;
    // Fifteen kids of 1 GB in a folder of 15.5 GB: more than the map shows in one folder, with 0.5
    // GB that belongs to no kid.
    for (int i = 0; i < 15; i++) fifteen.push_back(made("k" + std::to_string(i), 1'000'000'000));
    auto big = made("big", 15'500'000'000, fifteen);
    // 10 GB: the threshold is 50 MB; 1 GB: 20 MB.
    auto ten = made("ten", 10'000'000'000, {made("a", 50'000'000), made("b", 49'999'999)});
    auto one = made("one", 1'000'000'000, {made("a", 20'000'000), made("b", 19'999'999)});
    auto trash = made(".Trash", 200'000'000, {made("x", 150'000'000)});
    auto tiny = made("tiny", 30'000'000, {made("a", 10'000'000), made("b", 10'000'000)});
    // The kids are given out of order, so the expected sequence below proves that the map sorts
    // them by size. The four that are shown add up to 26.7 GB of 27 GB; the remaining 0.3 GB, with
    // tiny in it, becomes the rest.
    walk.root = made("me", 27'000'000'000, {tiny, one, trash, ten, big});
    auto map = walk.tree();

    auto& c = map["c"];
    std::vector<std::string> top;
    for (auto& k : c) top.push_back(k["n"]);
    EXPECT_EQ(top, (std::vector<std::string>{"big", "ten", "one", "Корзина", "Остальное"}));
    // Shown kids are numbered by their place in the map; the rest stands for no single folder and
    // has no number.
    for (int i = 0; i < 4; i++) EXPECT_EQ(c[i]["k"], i);
    EXPECT_FALSE(c[4].contains("k"));
    EXPECT_EQ(c[4]["rest"], true);

    auto& kids = c[0]["c"];
    ASSERT_EQ(kids.size(), 12u);
    EXPECT_EQ(kids[11]["n"], "Остальное");
    // Eleven kids are shown, so the rest is 15.5 - 11 = 4.5 GB: the four kids left out and the 0.5
    // GB outside any kid.
    EXPECT_NEAR(kids[11]["s"].get<double>(), 4.5, 1e-9);
    EXPECT_EQ(kids[11]["p"], "~/big");
    // In both folders, a lies exactly on the threshold and is shown, while b, one byte below, goes
    // into the rest.
    for (int i : {1, 2}) {
        ASSERT_EQ(c[i]["c"].size(), 2u);
        EXPECT_EQ(c[i]["c"][0]["n"], "a");
        EXPECT_EQ(c[i]["c"][1]["n"], "Остальное");
    }

    // Nothing passes: no children, and no rest either.
    walk.root = tiny;
    EXPECT_FALSE(walk.tree().contains("c"));
    // A rest at or below a quarter of the threshold is left out.
    walk.root = made("exact", 25'000'000, {made("a", 20'000'000)});
    // 25 MB less the 20 MB shown leaves 5 MB, exactly a quarter of the 20 MB threshold, so a
    // stands alone.
    EXPECT_EQ(walk.tree()["c"].size(), 1u);
    walk.forget();
}

// A folder of the home bound elsewhere in it (the same disk, so the same device) was walked
// twice: counted twice and its files offered (as copies of themselves) under both names; so was
// a file bound over another file. The walk stops there.
TEST(Walk, StopsWhereAnotherMountBegins) {
    Fixture::allocated(Fixture::path("Movies/film.mkv"), 2 * MB);
    Fixture::folder(Fixture::path("Desktop/films"));
    Fixture::allocated(Fixture::path("Music/album.flac"), 3 * MB);
    // A bind mount needs an existing target of the same kind: an empty file for a file, a folder
    // for a folder.
    Fixture::file(Fixture::path("Public/album.flac"), "");
    // The findings come back as one string, and the skip is decided from it outside the callback.
    auto said = Fixture::withMounts([&]() -> std::string {
        if (mount(Fixture::path("Movies").c_str(), Fixture::path("Desktop/films").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(Fixture::path("Music/album.flac").c_str(), Fixture::path("Public/album.flac").c_str(), nullptr, MS_BIND,
                  nullptr) != 0)
            return "skip: binding was refused";
        auto& walk = fresh();
        auto desktop = node(walk, "Desktop"), shared = node(walk, "Public");
        return std::to_string(walk.loose.size()) + " " + std::to_string(listed(walk.loose, "Movies/film.mkv")) + " " +
               std::to_string(listed(walk.loose, "Music/album.flac")) + " " + std::to_string(desktop && desktop->size < MB) +
               " " + std::to_string(shared && shared->size < MB);
    });
    if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
    // Two candidates in all, each under its real path, and both folders holding a mount point stay
    // under 1 MB, so nothing behind the mounts was added.
    EXPECT_EQ(said, "2 1 1 1 1");
}

// A large file with three names: one row naming the others, counted once wherever its names lie.
TEST(Walk, FileOfSeveralNamesIsOneRowAndCountsOnce) {
    Fixture::allocated(Fixture::path("Movies/film.mov"), 150 * MB);
    Fixture::folder(Fixture::path("Archive/2024"));
    Fixture::folder(Fixture::path(".hidden"));
    ASSERT_EQ(::link(Fixture::path("Movies/film.mov").c_str(), Fixture::path("Archive/2024/film.mov").c_str()), 0);
    ASSERT_EQ(::link(Fixture::path("Movies/film.mov").c_str(), Fixture::path(".hidden/film.mov").c_str()), 0);
    auto& walk = fresh();
    ASSERT_EQ(walk.big.size(), 1u);
    auto& f = walk.big[0];
    ASSERT_TRUE(walk.names.contains(f.path));
    // The link count includes the name in the hidden folder, where a large file would not be
    // listed by itself.
    EXPECT_EQ(walk.names[f.path].links, 3);
    auto names = walk.names[f.path].others;
    // Any of the three names may head the row, so it is put back among the others and the whole
    // set is compared in sorted order.
    names.push_back(f.path);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{Fixture::path(".hidden/film.mov"), Fixture::path("Archive/2024/film.mov"),
                                               Fixture::path("Movies/film.mov")}));
    EXPECT_EQ(walk.root->size, duOnce(Fixture::home()));
    // Counting the file once for each name would give at least 450 MB.
    EXPECT_LT(walk.root->size, 2 * 150 * MB);
    auto movies = node(walk, "Movies")->size, archive = node(walk, "Archive")->size, year = node(walk, "Archive/2024")->size;
    // If the file is counted under 2024, its parent has to include it as well.
    EXPECT_LE(year, archive);
    EXPECT_LT(movies + archive, 2 * 150 * MB);  // in one of the two, not both

    auto rows = Files::big()["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["links"], 3);
    EXPECT_EQ(rows[0]["also"].size(), 2u);
    walk.forget();
}

// Folders the walk may not read are counted and said, not silently left out.
TEST(Walk, UnreadableFoldersAreCounted) {
    Fixture::allocated(Fixture::path("Documents/open.bin"), MB);
    Fixture::allocated(Fixture::path("Documents/Locked/secret.bin"), MB);
    Fixture::allocated(Fixture::path("Shared/Deep/Locked/secret.bin"), MB);
    // The home is handed over before the modes are cleared, and the walk runs without privileges,
    // because root would read folders of mode 0 all the same.
    Fixture::giveAway(Fixture::home());
    chmod(Fixture::path("Documents/Locked").c_str(), 0);
    chmod(Fixture::path("Shared/Deep/Locked").c_str(), 0);
    auto said = Fixture::unprivileged([] {
        auto& walk = Walk::shared();
        walk.forget();
        walk.ensure();
        auto out = std::to_string(walk.unread) + " " + walk.tree()["unread"].dump() + " " + Files::big()["unread"].dump();
        walk.forget();
        return out;
    });
    // The same count of two has to come from the walk itself, from the map and from the list of
    // big files.
    EXPECT_EQ(said, "2 2 2");
}

// A folder whose listing takes many batches is read on every core, batch by batch; what it
// gives is what one reading in listing order gives: the totals, the count, the subfolders and
// the candidates in listing order, a file of two names counted once.
TEST(Walk, AFolderOfManyEntriesGivesWhatOneReadingGives) {
    // The home may already hold files, so the later count is compared with this baseline.
    auto before = fresh().files;
    auto many = Fixture::path("Documents/many");
    Fixture::folder(many);
    // Six entries (7, 1007 to 5007) become folders with a 2 MB file inside, twelve (3, 503 to
    // 5503) become candidates of just over 1 MB, and the others are empty or one byte long.
    for (int i = 0; i < 6000; i++) {
        auto name = many + "/entry-with-a-longer-name-" + std::to_string(i);
        if (i % 1000 == 7) Fixture::allocated(name + "/inside.bin", 2 * MB);
        else if (i % 500 == 3) Fixture::allocated(name, MB + i);
        else Fixture::file(name, i % 3 ? "" : "x");
    }
    ASSERT_EQ(::link((many + "/entry-with-a-longer-name-3").c_str(), (many + "/entry-with-a-longer-name-6001").c_str()), 0);
    std::vector<std::string> inOrder;  // the candidates as the folder lists them, a file once
    std::set<ino_t> met;
    DIR* dir = opendir(many.c_str());
    while (auto* e = readdir(dir)) {
        auto st = info(many + "/" + e->d_name);
        // The inode set keeps the name listed first when a file has two, the same choice the walk
        // has to make. The check for regular files also drops the subfolders and the entries "."
        // and "..".
        if (st && S_ISREG(st->st_mode) && st->st_size >= MB && met.insert(st->st_ino).second) inOrder.push_back(many + "/" + e->d_name);
    }
    closedir(dir);
    auto& walk = fresh();
    // 5,994 files directly in the folder, six inside the subfolders and one extra name make 6,001;
    // folders are not counted.
    EXPECT_EQ(walk.files, before + 6001);
    EXPECT_EQ(node(walk, "Documents/many")->size, duOnce(many));
    // Only the subfolders get nodes; the thousands of files beside them add to the size alone.
    EXPECT_EQ(node(walk, "Documents/many")->kids.size(), 6u);
    EXPECT_EQ(walk.root->size, duOnce(Fixture::home()));
    std::vector<std::string> loose;
    // The files inside the subfolders are candidates too, but they have no place in this folder's
    // own listing order.
    for (auto& f : walk.loose)
        if (f.path.find("/inside.bin") == std::string::npos) loose.push_back(f.path);
    EXPECT_EQ(loose.size(), 12u);  // eleven files and the one of two names, once
    EXPECT_EQ(loose, inOrder);
}
