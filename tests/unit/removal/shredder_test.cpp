#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/commands.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "fixtures/home.h"
#include "fixtures/unprivileged.h"
#include "removal/registry.h"
#include "removal/shredder.h"

namespace fs = std::filesystem;

namespace {

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Registers a path the way a user's choice would be, with its parent as the folder it was found
// under, so the guard's check of that folder is met.
std::string picked(const std::string& path) {
    auto folder = path.substr(0, path.rfind('/'));
    return Registry::add(path, 0, Rule::shred, folder);
}

// The file held open, so it outlives its name: it shows what became of the contents. (A second
// name would not do: the shredder leaves a file with other names alone.)
std::string witness(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Opening this path reaches the same file even after its name is deleted, and each read starts
    // from the beginning.
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

TEST(Shredder, Rows) {
    Fixture::allocated(Fixture::path("Documents/report.pdf"), 2 << 20);
    Fixture::file(Fixture::path(".ssh/id_rsa"), "secret");
    Fixture::file(Fixture::path("Projects/kept/a.txt"), "a");
    Fixture::file(Fixture::path("Library/Preferences/x.plist"), "x");
    Fixture::folder(Fixture::path("Music/album"));
    Prefs::set("skip", Value::array({Fixture::path("Projects")}));
    // Six paths go in and two rows come out, in the order given. The missing path, the key, the
    // file under the skipped folder and the preference file are dropped without an error.
    auto rows = Shredder::rows({Fixture::path("nothing-here"), Fixture::path("Documents/report.pdf"),
                                Fixture::path(".ssh/id_rsa"), Fixture::path("Projects/kept/a.txt"),
                                Fixture::path("Library/Preferences/x.plist"), Fixture::path("Music/album")});
    ASSERT_EQ(rows.size(), 2u) << rows;
    EXPECT_EQ(rows[0][0], "report.pdf");
    EXPECT_EQ(rows[0][1], "~/Documents");
    // The size shown is the space taken on disk, in units of 1e9 bytes.
    EXPECT_EQ(rows[0][2], Fixture::du(Fixture::path("Documents/report.pdf")) / 1e9);
    EXPECT_EQ(rows[1][0], "album");
    EXPECT_EQ(rows[1][1], "~/Music");
    // The last column is the identifier that run expects, registered for shredding with the file's
    // own folder.
    auto found = Registry::get(rows[0][3].get<std::string>());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->rule, Rule::shred);
    EXPECT_EQ(found->under, Fixture::path("Documents"));
    EXPECT_EQ(found->path, Fixture::path("Documents/report.pdf"));
}

// The contents are overwritten in place before the name goes.
TEST(Shredder, OverwritesThenDeletes) {
    // Three MiB and 12345 bytes, so the length is not a whole number of MiB and an untouched tail
    // would show up in the count below.
    std::string original(3 * (1 << 20) + 12345, 'a');
    auto file = Fixture::path("Documents/secret.txt");
    Fixture::file(file, original);
    auto seen = witness(file);
    auto empty = Fixture::path("Documents/empty.txt");
    Fixture::file(empty);
    auto emptySeen = witness(empty);
    std::vector<int> steps;
    // The middle identifier fails. It is counted, its step is still reported, and the file after
    // it is erased all the same.
    auto result = Shredder::run({picked(file), "f999", picked(empty)}, [&](int j) { steps.push_back(j); });
    EXPECT_EQ(result, Value::parse(R"({"n":2,"failed":1,"why":""})"));
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(empty));
    auto after = read(seen);
    // An unchanged size shows the file was neither truncated nor replaced before the name went.
    EXPECT_EQ(after.size(), original.size());
    // About 3158073 / 256 = 12336 are expected by chance, so 20000 leaves room for luck but not
    // for a missed block.
    EXPECT_LT(std::count(after.begin(), after.end(), 'a'), 20000);  // random bytes, about 1 in 256 an "a"
    EXPECT_EQ(read(emptySeen), "");
    EXPECT_TRUE(fs::is_empty(Fixture::path("Documents")));  // no hidden leftovers either
}

TEST(Shredder, OnlyWhatWasPickedForShredding) {
    Fixture::file(Fixture::path("Library/Caches/app/blob"), "cache");
    // This place would pass the guard as a cache; it fails here because it was not registered with
    // Rule::shred.
    auto cacheId = Registry::add(Fixture::path("Library/Caches/app"), 1, Rule::cache, Fixture::path("Library/Caches"));
    // The reverse case: the rule is right but the place is sealed, so being registered does not
    // replace the guard's check.
    auto sealed = Registry::add(Fixture::path(".ssh/id_rsa"), 1, Rule::shred, Fixture::path(".ssh"));
    Fixture::file(Fixture::path(".ssh/id_rsa"), "secret");
    EXPECT_EQ(Shredder::run({cacheId, sealed}, nullptr), Value::parse(R"({"n":0,"failed":2,"why":""})"));
    EXPECT_EQ(read(Fixture::path("Library/Caches/app/blob")), "cache");
    EXPECT_EQ(read(Fixture::path(".ssh/id_rsa")), "secret");
}

// A hard link in Downloads to a sealed key: erasing through it would destroy the key. The name
// stays, the data stays, and the reason is told.
TEST(Shredder, LeavesFilesThatOtherNamesReach) {
    auto key = Fixture::path(".ssh/id_ed25519");
    Fixture::file(key, "the key");
    auto bait = Fixture::path("Downloads/key-copy");
    Fixture::folder(Fixture::path("Downloads"));
    fs::create_hard_link(key, bait);
    Fixture::file(Fixture::path("Downloads/folder/inner"), "x");
    fs::create_hard_link(key, Fixture::path("Downloads/folder/again"));
    // Failures are counted per chosen item. In the folder "inner" has a single name and is erased,
    // "again" is left, and so the folder itself stays and counts as one failure.
    auto result = Shredder::run({picked(bait), picked(Fixture::path("Downloads/folder"))}, nullptr);
    // The delimiter j is needed because the text itself contains )" and would end a plain raw
    // string early.
    EXPECT_EQ(result, Value::parse(R"j({"n":0,"failed":2,"why":"у файла есть другие имена (жёсткие ссылки)"})j"));
    EXPECT_EQ(read(key), "the key");
    EXPECT_EQ(read(bait), "the key");
    EXPECT_TRUE(exists(Fixture::path("Downloads/folder/again")));
    EXPECT_FALSE(exists(Fixture::path("Downloads/folder/inner")));
}

// A sparse file: only its data is overwritten, never its holes, which would fill the disk.
TEST(Shredder, SparseFileKeepsItsHoles) {
    auto file = Fixture::path("Documents/sparse.img");
    Fixture::file(file, std::string(4096, 's'));
    // Growing the file to 1 GiB adds a hole and no data. With the block written at 512 MiB the
    // layout is data, hole, data, hole, so the erasing has to find the second piece.
    ASSERT_EQ(truncate(file.c_str(), off_t(1) << 30), 0);
    // Kept open across the erase, so the blocks and contents can be examined after the name is
    // gone.
    int fd = open(file.c_str(), O_RDWR);
    ASSERT_EQ(pwrite(fd, std::string(4096, 't').data(), 4096, off_t(512) << 20), 4096);
    struct stat before, after;
    fstat(fd, &before);
    ASSERT_TRUE(Shredder::erase(file));
    fstat(fd, &after);
    // An equal block count means that no hole was filled in.
    EXPECT_EQ(after.st_blocks, before.st_blocks);
    char head[4096], middle[4096];
    pread(fd, head, sizeof head, 0);
    pread(fd, middle, sizeof middle, off_t(512) << 20);
    close(fd);
    // Random bytes would give about 4096 / 256 = 16 matches; 100 is far above that and far below
    // an untouched block.
    EXPECT_LT(std::count(head, head + 4096, 's'), 100);
    EXPECT_LT(std::count(middle, middle + 4096, 't'), 100);
}

// Whatever is mounted inside the chosen folder is left alone: another disk, and a folder of the
// same disk bound there (same device, so only the mount identity tells), which was once erased
// through. So is a chosen item that is itself where a mount begins.
TEST(Shredder, StopsWhereAnotherMountBegins) {
    struct Case { const char* what; bool bind; bool itself; };
    for (auto c : {Case{"a disk", false, false}, Case{"a bound folder", true, false}, Case{"a chosen bound folder", true, true}}) {
        auto top = Fixture::path("Documents/chosen");
        auto kept = Fixture::path("Pictures/kept.txt");
        Fixture::file(top + "/own.txt", "own");
        Fixture::folder(top + "/mounted");
        Fixture::file(kept, "kept");
        // The outcome is returned as one string and compared outside. A refused mount comes back
        // as "skip: ", because GTEST_SKIP returns from the function it stands in and cannot be
        // used in a lambda that returns a string.
        auto said = Fixture::withMounts([&]() -> std::string {
            auto at = top + "/mounted";
            // A tmpfs has a device number of its own, while a bind mount keeps that of Pictures,
            // so comparing devices would catch the first and miss the second.
            bool mounted = c.bind ? mount(Fixture::path("Pictures").c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0
                                  : mount("none", at.c_str(), "tmpfs", 0, nullptr) == 0;
            if (!mounted) return "skip: mounting was refused";
            // The bound folder already shows kept.txt from Pictures; the new tmpfs is empty and
            // needs one of its own.
            if (!c.bind) Fixture::file(at + "/kept.txt", "kept");
            std::string why;
            bool gone = Shredder::erase(c.itself ? at : top, &why);
            return std::string(gone ? "gone" : "stayed") + "; " + why + "; " + read(at + "/kept.txt") +
                   (exists(top + "/own.txt") ? "; own kept" : "; own erased");
        });
        if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
        // When the whole folder was chosen, everything around the mount is still erased. When the
        // mount itself was chosen, its neighbour own.txt was never part of the request.
        auto own = c.itself ? "own kept" : "own erased";
        EXPECT_EQ(said, "stayed; внутри подключён другой диск или папка: подключённое не стирается; kept; " + std::string(own))
            << c.what;
        // Read through the original name as well, since the bound folder is the same data under a
        // second path.
        EXPECT_EQ(read(kept), "kept") << c.what;
        std::filesystem::remove_all(top);
    }
}

TEST(Shredder, LinksAreRemovedNeverFollowed) {
    auto target = Fixture::path("Documents/target.txt");
    Fixture::file(target, "keep me");
    Fixture::file(Fixture::path("Desktop/folder/own.txt"), "mine");
    Fixture::link(target, Fixture::path("Desktop/link.txt"));
    Fixture::link(Fixture::path("Documents"), Fixture::path("Desktop/folder/docs"));
    // Removing a link counts as success although nothing is overwritten: the link is the chosen
    // item, not its target.
    EXPECT_TRUE(Shredder::erase(Fixture::path("Desktop/link.txt")));
    EXPECT_TRUE(Shredder::erase(Fixture::path("Desktop/folder")));
    EXPECT_FALSE(exists(Fixture::path("Desktop/link.txt")));
    EXPECT_FALSE(exists(Fixture::path("Desktop/folder")));
    EXPECT_EQ(read(target), "keep me");
}

TEST(Shredder, LeavesWhatItCannotErase) {
    auto fifo = Fixture::path("Desktop/pipe");
    Fixture::folder(Fixture::path("Desktop"));
    // Opening a pipe for writing normally blocks until there is a reader, so returning at all is
    // part of what is checked here.
    mkfifo(fifo.c_str(), 0600);
    EXPECT_FALSE(Shredder::erase(fifo));
    EXPECT_TRUE(exists(fifo));
    EXPECT_FALSE(Shredder::erase(Fixture::path("Desktop/nothing")));
    EXPECT_FALSE(Shredder::erase("/"));
}

// A folder with a subfolder the user may not change: everything else goes, the folder fails;
// a file that cannot be overwritten stays whole, never deleted as if it had been erased.
TEST(Shredder, WhatPermissionsStop) {
    auto top = Fixture::path("Documents/old");
    Fixture::file(top + "/a.txt", "a");
    Fixture::file(top + "/deep/b.txt", "b");
    Fixture::file(Fixture::path("Documents/readonly.txt"), "untouched");
    Fixture::giveAway(Fixture::home());
    // Made after giveAway has run, so it is not among the things handed over, and mode 0555 then
    // keeps another user from removing names in it.
    Fixture::file(top + "/locked/c.txt", "c");
    chmod((top + "/locked").c_str(), 0555);
    chmod(Fixture::path("Documents/readonly.txt").c_str(), 0444);
    auto ids = std::vector<std::string>{picked(top), picked(Fixture::path("Documents/readonly.txt"))};
    // The result crosses back as text, so the comparison also fixes the order of the keys.
    auto said = Fixture::unprivileged([&] { return Shredder::run(ids, nullptr).dump(); });
    EXPECT_EQ(said, R"({"n":0,"failed":2,"why":""})");
    EXPECT_FALSE(exists(top + "/a.txt"));
    EXPECT_FALSE(exists(top + "/deep"));
    EXPECT_TRUE(exists(top + "/locked/c.txt"));
    EXPECT_EQ(read(Fixture::path("Documents/readonly.txt")), "untouched");
    // Write permission is restored so that the folder can be cleared away later.
    chmod((top + "/locked").c_str(), 0755);
}

// A link swapped in for the file between the shredder's look at it and its write never lets the
// write reach the link's target.
TEST(Shredder, SwappedInLinkNeverWrittenThrough) {
    auto target = Fixture::path("Documents/precious.txt");
    std::string precious(4096, 'p');
    Fixture::file(target, precious);
    auto place = Fixture::path("Desktop/bait.txt");
    Fixture::folder(Fixture::path("Desktop"));
    std::atomic<bool> done = false;
    std::thread swapper([&] {
        auto file = place + ".file", link = place + ".link";
        for (int i = 0; !done; i++) {
            // Even rounds put a regular file in place and odd rounds a link to the target. Both
            // are made under another name and renamed over the old one, so the kind changes in one
            // step and symlink never meets an existing name.
            if (i % 2 == 0) {
                Fixture::file(file, std::string(4096, 'x'));
                rename(file.c_str(), place.c_str());
            } else {
                symlink(target.c_str(), link.c_str());
                rename(link.c_str(), place.c_str());
            }
        }
    });
    // Three seconds of racing. The result of each erase is ignored, because success and refusal
    // are both fine as long as the target keeps its bytes.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) Shredder::erase(place);
    done = true;
    // Joined before the target is read, and before the locals the thread refers to go away.
    swapper.join();
    EXPECT_EQ(read(target), precious);
}

// The chosen file's folder swapped for a link to the documents, and back, while it is shredded
// over and over: the shredder once opened the folder by its path after judging it, and erased
// the document of the same name where the link led.
TEST(Shredder, AFolderSwappedForALinkNeverLeadsElsewhere) {
    auto precious = Fixture::path("Documents/secret.txt");
    Fixture::file(precious, "keep me");
    auto box = Fixture::path("Desktop/box");
    int erased = Fixture::whileSwapped(box, Fixture::path("Documents"), "secret.txt", 300, [&](const std::string& file) {
        return Shredder::run({Registry::add(file, 0, Rule::shred, box)}, nullptr)["n"] == 1;
    });
    EXPECT_EQ(read(precious), "keep me");
    EXPECT_GT(erased, 0);  // the chosen file itself was erased whenever it could be reached
}

TEST(Shredder, Commands) {
    Fixture::file(Fixture::path("Documents/one.txt"), "1");
    Fixture::file(Fixture::path("Documents/two.txt"), "2");
    std::mutex lock;
    std::vector<std::string> shown;
    Bridge::Choice asked{};
    Bridge::attach({.show = [&](const std::string& script) {
                        std::lock_guard hold(lock);
                        shown.push_back(script);
                    },
                    .choose = [&](const Bridge::Choice& choice) {
                        asked = choice;
                        return std::vector<std::string>{Fixture::path("Documents/one.txt"),
                                                        Fixture::path("Documents/two.txt")};
                    },
                    .window = nullptr});
    // The command asks through choose and returns the same rows as Shredder::rows; column 3 of
    // each is the identifier passed to "shred.run".
    auto rows = *Commands::run("shred.pick", Value::object());
    EXPECT_FALSE(asked.folders);
    EXPECT_EQ(asked.button, "Добавить");
    EXPECT_EQ(asked.message, "Что стереть без восстановления");
    ASSERT_EQ(rows.size(), 2u);
    auto result = *Commands::run("shred.run", {{"ids", {rows[0][3], rows[1][3]}}});
    EXPECT_EQ(result, Value::parse(R"({"n":2,"failed":0,"why":""})"));
    // One event per item, numbered from 0, which is how the progress callback of run reaches the
    // window.
    EXPECT_EQ(shown, (std::vector<std::string>{Bridge::eventScript("shred", 0), Bridge::eventScript("shred", 1)}));
    // The callbacks refer to locals of this test, so they must be detached before it ends. With
    // nobody to ask, picking gives an empty list and not an error.
    Bridge::attach({});
    EXPECT_EQ(*Commands::run("shred.pick", Value::object()), Value::array());
}
