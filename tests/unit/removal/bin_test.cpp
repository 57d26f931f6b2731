#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bridge/commands.h"
#include "bridge/pipe.h"
#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "core/wording.h"
#include "fixtures/home.h"
#include "fixtures/unprivileged.h"
#include "removal/bin.h"
#include "removal/journal.h"
#include "removal/registry.h"

namespace fs = std::filesystem;

namespace {

std::string trash(const std::string& part = "files") {
    return Fixture::path(".local/share/Trash/" + part);
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// An application cache folder "~/Library/Caches/<app>/<name>" holding one file, registered as the
// junk scan would register it.
std::string cache(const std::string& name, const std::string& app = "com.example.app", int64_t size = 1000) {
    auto under = Fixture::path("Library/Caches/" + app);
    Fixture::file(under + "/" + name + "/data", "cached " + name);
    return Registry::add(under + "/" + name, size, Rule::cache, under);
}

std::string pathOf(const std::string& id) {
    return Registry::get(id)->path;
}

Value moved(const std::vector<std::string>& ids) {
    return Bin::move(ids);
}

}  // namespace

TEST(Bin, MovesAFolderAndPutsItBack) {
    auto id = cache("inner");
    auto from = pathOf(id);
    auto result = moved({id});
    EXPECT_EQ(result, Value::parse(R"({"op":1,"n":1,"gb":1e-6,"failed":0,"why":""})"));
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(read(trash() + "/inner/data"), "cached inner");
    auto record = read(trash("info") + "/inner.trashinfo");
    EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=" + from + "\nDeletionDate=20")) << record;
    auto deed = Value::parse(read(SUPPORT() + "/journal.json"));
    EXPECT_EQ(deed[0]["moves"][0]["to"], trash() + "/inner");

    EXPECT_EQ(Bin::undo(1), Value::parse(R"({"n":1,"failed":0})"));
    EXPECT_EQ(read(from + "/data"), "cached inner");
    EXPECT_TRUE(entries(trash()).empty());
    EXPECT_TRUE(entries(trash("info")).empty());
    EXPECT_EQ(Bin::undo(1), Value::parse(R"({"n":0,"failed":0})"));
    EXPECT_EQ(Bin::undo(0), Value::parse(R"({"n":0,"failed":0})"));
}

TEST(Bin, SkipsWhatIsNotThere) {
    auto gone = cache("gone");
    fs::remove_all(pathOf(gone));
    auto result = moved({"f999", "", gone});
    EXPECT_EQ(result, Value::parse(R"({"op":0,"n":0,"gb":0.0,"failed":0,"why":""})"));
    EXPECT_FALSE(exists(SUPPORT() + "/journal.json"));
}

TEST(Bin, RefusesAndReportsTheLastReason) {
    auto kept = cache("kept", "org.example.kept");
    auto moves = cache("moves", "org.example.moves", 1500000000);
    auto hidden = Registry::add(Fixture::path("Library/Caches"), 1, Rule::cache, Fixture::path("Library"));
    Prefs::set("skip", Value::array({Fixture::path("Library/Caches/org.example.kept")}));
    auto result = moved({kept, moves, hidden});
    EXPECT_EQ(result["n"], 1);
    EXPECT_EQ(result["gb"], 1.5);
    EXPECT_EQ(result["failed"], 2);
    EXPECT_EQ(result["why"], "системная папка");
    EXPECT_TRUE(exists(pathOf(kept)));

    auto alone = moved({kept});
    EXPECT_EQ(alone, Value::parse(R"({"op":0,"n":0,"gb":0.0,"failed":1,"why":"папка в исключениях"})"));
    EXPECT_FALSE(Journal::take(2));
}

// Items of the same name get names of their own in the Trash; names of any characters survive
// the info file's encoding; each goes back to its own place.
TEST(Bin, SameNamesAndOddNames) {
    auto a = cache("cache", "org.example.a");
    auto b = cache("cache", "org.example.b");
    auto odd = cache("с пробелом, 100% ё#?.txt");
    auto dangling = Registry::add(Fixture::path("Library/Caches/org.example.a/link"), 0, Rule::cache,
                                  Fixture::path("Library/Caches/org.example.a"));
    Fixture::link("/nowhere/at/all", pathOf(dangling));
    auto result = moved({a, b, odd, dangling});
    EXPECT_EQ(result["n"], 4);
    auto names = entries(trash());
    EXPECT_EQ(names, (std::vector<std::string>{"cache", "cache.2", "link", "с пробелом, 100% ё#?.txt"}));
    EXPECT_NE(read(trash("info") + "/cache.2.trashinfo").find("Path=" + pathOf(b) + "\n"), std::string::npos);
    auto encoded = "Path=" + Fixture::path("Library/Caches/com.example.app/") +
                   "%D1%81%20%D0%BF%D1%80%D0%BE%D0%B1%D0%B5%D0%BB%D0%BE%D0%BC%2C%20100%25%20%D1%91%23%3F.txt\n";
    EXPECT_NE(read(trash("info") + "/с пробелом, 100% ё#?.txt.trashinfo").find(encoded), std::string::npos);

    EXPECT_EQ(Bin::undo(result["op"]), Value::parse(R"({"n":4,"failed":0})"));
    EXPECT_EQ(read(pathOf(a) + "/data"), "cached cache");
    EXPECT_TRUE(fs::is_symlink(pathOf(dangling)));
    EXPECT_EQ(read(pathOf(odd) + "/data"), "cached с пробелом, 100% ё#?.txt");
    EXPECT_TRUE(entries(trash()).empty());
}

// Undo never overwrites; what it could not bring back but is still in the Trash stays in the
// deed, so a second undo finishes once the place is free. What left the Trash leaves the deed.
TEST(Bin, UndoNeverOverwritesAndKeepsWhatItCouldNotBringBack) {
    auto first = cache("first");
    auto second = cache("second");
    auto third = cache("third");
    auto op = moved({first, second, third})["op"].get<int64_t>();
    Fixture::file(pathOf(first), "a new item in its place");
    fs::remove_all(trash() + "/second");  // as if the Trash had been emptied of it
    EXPECT_EQ(Bin::undo(op), Value::parse(R"({"n":1,"failed":2,"left":1})"));
    EXPECT_EQ(read(pathOf(first)), "a new item in its place");
    EXPECT_EQ(read(trash() + "/first/data"), "cached first");
    EXPECT_EQ(read(pathOf(third) + "/data"), "cached third");
    auto deed = Journal::find(op);
    ASSERT_TRUE(deed);
    ASSERT_EQ(deed->moves.size(), 1u);
    EXPECT_EQ(deed->moves[0].from, pathOf(first));
    EXPECT_GT(deed->bytes, 0);
    EXPECT_GT(Bin::size().bytes, 0);

    fs::remove(pathOf(first));
    EXPECT_EQ(Bin::undo(op), Value::parse(R"({"n":1,"failed":0})"));
    EXPECT_EQ(read(pathOf(first) + "/data"), "cached first");
    EXPECT_FALSE(Journal::find(op));
}

// An undo waits while another command carries the same deed, then does what is left.
TEST(Bin, UndoWaitsForTheCommandCarryingItsDeed) {
    auto id = cache("awaited");
    auto op = moved({id})["op"].get<int64_t>();
    Value answer;
    std::thread undo;
    {
        Journal::Hold hold;
        ASSERT_TRUE(Journal::carry(op, hold));
        undo = std::thread([&] { answer = Bin::undo(op); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(exists(pathOf(id))) << "undone while another command held the deed";
    }
    undo.join();
    EXPECT_EQ(answer, Value::parse(R"({"n":1,"failed":0})"));
    EXPECT_TRUE(exists(pathOf(id) + "/data"));
}

// The name in the Trash may since have passed to another item (the user put ours back by hand,
// then trashed something else of that name): its info file says so, and it is not ours to move.
TEST(Bin, UndoLeavesAnotherItemOfTheSameName) {
    auto id = cache("notes");
    auto op = moved({id})["op"].get<int64_t>();
    auto record = trash("info") + "/notes.trashinfo";
    Fixture::file(record, "[Trash Info]\nPath=" + Fixture::path("Documents/notes") + "\nDeletionDate=2024-01-01T00:00:00\n");
    EXPECT_EQ(Bin::undo(op), Value::parse(R"({"n":0,"failed":1})"));
    EXPECT_FALSE(exists(pathOf(id)));
    EXPECT_TRUE(exists(trash() + "/notes/data"));
    EXPECT_TRUE(exists(record));
    EXPECT_FALSE(Journal::find(op)) << "ours is gone from the Trash: nothing to keep";
}

// A name that is not UTF-8 cannot be a JSON string as it is: the journal keeps its exact bytes
// in its escape form, so the batch comes back (every undo reads the journal from its file, as
// after a restart).
TEST(Bin, NamesThatAreNotUtf8) {
    auto id = cache("caf\xe9");
    auto op = moved({id, cache("plain")})["op"].get<int64_t>();
    auto saved = Value::parse(read(SUPPORT() + "/journal.json"), nullptr, false);
    ASSERT_TRUE(saved.is_array());
    EXPECT_EQ(saved[0]["moves"].size(), 2u);
    auto from = saved[0]["moves"][0]["from"].get<std::string>();
    EXPECT_EQ(from[0], '\0');
    EXPECT_TRUE(from.ends_with("636166e9")) << from;  // "caf", then the byte 0xE9
    EXPECT_EQ(Bin::undo(op), Value::parse(R"({"n":2,"failed":0})"));
    EXPECT_EQ(read(pathOf(id) + "/data"), "cached caf\xe9");
}

// Another file system would mean copying: the item stays where it is, with a Russian reason,
// even for an application, whose second way out (the file manager) does not help here.
TEST(Bin, NeverCopiesAcrossFileSystems) {
    struct stat home, shm;
    if (stat("/dev/shm", &shm) != 0 || stat(Fixture::home().c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system (/dev/shm) we may write to, to put the Trash on";
    auto elsewhere = Fixture::scratch();
    fs::remove_all(elsewhere);
    auto shmTrash = "/dev/shm/" + fs::path(elsewhere).filename().string();
    setenv("XDG_DATA_HOME", shmTrash.c_str(), 1);
    Shell::redirect(TOOLS_DIR);
    auto item = cache("big");
    Fixture::folder(Fixture::path("Applications/Tool.app/Contents"));
    auto app = Registry::add(Fixture::path("Applications/Tool.app"), 1, Rule::app, Fixture::path("Applications"));
    auto result = moved({item, app});
    Shell::redirect("");
    EXPECT_EQ(result, Value::parse(R"({"op":0,"n":0,"gb":0.0,"failed":2,"why":"лежит на другом диске, чем Корзина"})"));
    EXPECT_TRUE(exists(pathOf(item) + "/data"));
    EXPECT_TRUE(exists(pathOf(app)));
    EXPECT_TRUE(entries(shmTrash + "/Trash/info").empty());
    fs::remove_all(shmTrash);
}

TEST(Bin, NoPermission) {
    auto id = cache("locked");
    Fixture::giveAway(Fixture::home());
    auto folder = fs::path(pathOf(id)).parent_path();
    chown(folder.c_str(), 0, 0);  // the folder it lies in is not ours
    chmod(folder.c_str(), 0555);
    auto said = Fixture::unprivileged([&] { return moved({id}).dump(); });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(said, R"({"op":0,"n":0,"gb":0.0,"failed":1,"why":"нет прав"})");
    EXPECT_TRUE(exists(pathOf(id) + "/data"));
    EXPECT_TRUE(entries(trash("info")).empty());
}

TEST(Bin, Size) {
    auto none = Bin::size();
    EXPECT_TRUE(none.known);
    EXPECT_EQ(none.bytes, 0);
    EXPECT_EQ(none.count, 0);

    Fixture::allocated(Fixture::path("Library/Caches/com.example.app/big/blob"), 3 << 20);
    auto big = Registry::add(Fixture::path("Library/Caches/com.example.app/big"), 1, Rule::cache,
                             Fixture::path("Library/Caches/com.example.app"));
    moved({cache("small"), big});
    Fixture::file(trash() + "/.DS_Store", "finder leftovers");
    auto got = Bin::size();
    EXPECT_TRUE(got.known);
    EXPECT_EQ(got.count, 2);
    EXPECT_EQ(got.bytes, Fixture::du(trash() + "/small") + Fixture::du(trash() + "/big"));
}

// What the emptying confirmation shows: every item, largest first, with the folder it came from
// as its .trashinfo says (none for an item put there without one).
TEST(Bin, ContentsListEveryItemWithWhereItCameFrom) {
    Fixture::allocated(Fixture::path("Library/Caches/com.example.app/big/blob"), 3 << 20);
    auto big = Registry::add(Fixture::path("Library/Caches/com.example.app/big"), 1, Rule::cache,
                             Fixture::path("Library/Caches/com.example.app"));
    moved({cache("small"), big});
    Fixture::file(trash() + "/stray", "no info beside it");
    auto got = Bin::contents();
    EXPECT_EQ(got["known"], true);
    std::vector<std::pair<std::string, std::string>> items;
    for (auto& item : got["items"]) items.push_back({item["n"], item["from"]});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], std::make_pair(std::string("big"), std::string("~/Library/Caches/com.example.app")));
    EXPECT_EQ(got["items"][0]["s"], GB(Fixture::du(trash() + "/big")));
    std::ranges::sort(items);
    EXPECT_EQ(items[2], std::make_pair(std::string("stray"), std::string("")));
}

// A confirmation lists each finding a move would take, a line each, never one it does not know.
TEST(Bin, PreviewNamesEachFindingInItsFolder) {
    auto a = cache("a", "org.example.a", 700);
    auto b = cache("b");
    auto got = Bin::preview({b, "f999999", a});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["n"], "b");
    EXPECT_EQ(got[0]["p"], tilde(fs::path(pathOf(b)).parent_path().string()));
    EXPECT_EQ(got[1]["n"], "a");
    EXPECT_EQ(got[1]["s"], GB(Registry::get(a)->size));
}

// A Trash that cannot be listed is measured by what the journal put there and can still find.
TEST(Bin, SizeFromTheJournalWhenTheTrashIsClosed) {
    moved({cache("a", "org.example.a", 700)});
    moved({cache("b", "org.example.b", 50)});
    fs::remove_all(trash() + "/b");
    Fixture::giveAway(Fixture::home());
    chmod(trash().c_str(), 0311);  // may be passed through, not listed
    auto said = Fixture::unprivileged([] {
        auto s = Bin::size();
        return std::to_string(s.bytes) + " " + std::to_string(s.count) + " " + std::to_string(s.known);
    });
    chmod(trash().c_str(), 0755);
    EXPECT_EQ(said, "700 0 0");
}

TEST(Bin, Empty) {
    Fixture::allocated(Fixture::path("Library/Caches/com.example.app/big/blob"), 2 << 20);
    auto big = Registry::add(Fixture::path("Library/Caches/com.example.app/big"), 1, Rule::cache,
                             Fixture::path("Library/Caches/com.example.app"));
    moved({cache("small"), big});
    Fixture::file(trash("expunged") + "/old/x", "half removed");
    auto before = Bin::size().bytes;
    auto result = Bin::empty();
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["gb"], before / 1e9);
    EXPECT_GT(before, 2 << 20);
    EXPECT_EQ(result["why"], "");
    for (auto part : {"files", "info", "expunged"}) EXPECT_TRUE(entries(trash(part)).empty()) << part;
    EXPECT_EQ(Bin::size().bytes, 0);
    EXPECT_EQ(Bin::undo(1), Value::parse(R"({"n":0,"failed":2})"));
}

TEST(Bin, EmptyThatFails) {
    moved({cache("a"), cache("b")});
    Fixture::giveAway(Fixture::home());
    Fixture::file(trash() + "/stuck/inside", "not ours");
    Fixture::file(trash("info") + "/stuck.trashinfo", "[Trash Info]\nPath=/somewhere/stuck\n");
    chmod((trash() + "/stuck").c_str(), 0555);  // not ours to empty
    auto said = Fixture::unprivileged([] { return Bin::empty().dump(); });
    chmod((trash() + "/stuck").c_str(), 0755);
    auto result = Value::parse(said, nullptr, false);
    EXPECT_EQ(result["ok"], false) << said;
    EXPECT_EQ(result["why"], "нет прав");
    EXPECT_GT(result["gb"].get<double>(), 0);
    EXPECT_EQ(entries(trash()), std::vector<std::string>{"stuck"});
    // The item left behind keeps its info file, so where it came from is not lost.
    EXPECT_EQ(entries(trash("info")), std::vector<std::string>{"stuck.trashinfo"});
}

// A trashed folder holding a bind mount of ~/Documents, and an item of the Trash that is itself
// ~/Music bound there: emptying once removed the documents through it. Now it removes all the
// rest, goes through neither, says what stayed and why, and the warning counts only what goes.
TEST(Bin, EmptyingNeverGoesThroughAMount) {
    Fixture::allocated(Fixture::path("Documents/letter.pdf"), 4 << 20);
    Fixture::allocated(Fixture::path("Music/song.ogg"), 4 << 20);
    Fixture::file(trash() + "/old/own.txt", "own");
    Fixture::folder(trash() + "/old/docs");
    Fixture::file(trash() + "/old/scan.pdf", "");
    Fixture::folder(trash() + "/music");
    Fixture::file(trash() + "/loose.txt", "loose");
    for (auto n : {"old", "music", "loose.txt"})
        Fixture::file(trash("info") + "/" + n + ".trashinfo", "[Trash Info]\nPath=/somewhere\n");
    auto said = Fixture::withMounts([&]() -> std::string {
        if (mount(Fixture::path("Documents").c_str(), (trash() + "/old/docs").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(Fixture::path("Music").c_str(), (trash() + "/music").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(Fixture::path("Documents/letter.pdf").c_str(), (trash() + "/old/scan.pdf").c_str(), nullptr, MS_BIND,
                  nullptr) != 0)
            return "skip: binding was refused";
        auto size = Bin::size();
        return Value({{"bytes", size.bytes}, {"count", size.count}, {"empty", Bin::empty()}}).dump();
    });
    if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
    auto result = Value::parse(said, nullptr, false);
    EXPECT_LT(result["bytes"].get<int64_t>(), 1 << 20) << said;
    EXPECT_EQ(result["count"], 2) << "the bound item does not go";
    EXPECT_EQ(result["empty"]["ok"], false) << said;
    auto why = result["empty"]["why"].get<std::string>();
    EXPECT_TRUE(why.starts_with("оставлено «~/.local/share/Trash/files/")) << why;
    EXPECT_TRUE(why.ends_with(" и ещё 2: там подключён другой диск или папка, а подключённое не удаляется вместе с Корзиной"))
        << why;
    EXPECT_TRUE(exists(Fixture::path("Documents/letter.pdf")));
    EXPECT_TRUE(exists(Fixture::path("Music/song.ogg")));
    EXPECT_EQ(entries(trash()), (std::vector<std::string>{"music", "old"}));
    EXPECT_EQ(entries(trash() + "/old"), (std::vector<std::string>{"docs", "scan.pdf"}));
    EXPECT_EQ(entries(trash("info")), (std::vector<std::string>{"music.trashinfo", "old.trashinfo"}));
}

// The stdio host whose reader has gone away: it once died of SIGPIPE in the middle of a batch.
// Now the batch finishes and is journalled, and the host returns.
TEST(Bin, StdioHostOutlivesItsReader) {
    auto id = cache("piped");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    std::istringstream in(R"({"id":2,"cmd":"trash","args":{"ids":[")" + id + R"("]}})" "\n");
    EXPECT_EQ(Pipe::serve(in, ends[1]), 0);
    close(ends[1]);
    auto deed = Journal::find(1);
    ASSERT_TRUE(deed);
    EXPECT_EQ(deed->moves[0].from, pathOf(id));
    EXPECT_TRUE(exists(deed->moves[0].to));
}

// When the journal cannot be written, nothing moves: a move without its deed could not be undone.
TEST(Bin, NothingMovesWithoutTheJournal) {
    auto id = cache("kept");
    fs::create_directories(SUPPORT());
    ASSERT_EQ(mkfifo((SUPPORT() + "/journal.json").c_str(), 0600), 0);
    EXPECT_EQ(moved({id}), Value::parse(R"({"op":0,"n":0,"gb":0.0,"failed":1,"why":"не удалось записать журнал отмены"})"));
    EXPECT_TRUE(exists(pathOf(id) + "/data"));
    EXPECT_TRUE(entries(trash("info")).empty());
    fs::remove(SUPPORT() + "/journal.json");
}

// Two "trash" commands for the same finding at once: one moves it, the other finds it gone.
TEST(Bin, SameFindingTwiceAtOnce) {
    for (int round = 0; round < 40; round++) {
        auto id = cache("twice" + std::to_string(round));
        Value results[2];
        std::barrier start(2);
        auto command = [&](int k) {
            start.arrive_and_wait();
            results[k] = *Commands::run("trash", {{"ids", {id}}});
        };
        std::thread one(command, 0), two(command, 1);
        one.join();
        two.join();
        EXPECT_EQ(results[0]["n"].get<int>() + results[1]["n"].get<int>(), 1) << results[0] << results[1];
        EXPECT_EQ(results[0]["failed"].get<int>() + results[1]["failed"].get<int>(), 0) << results[0] << results[1];
    }
    EXPECT_EQ(entries(trash()).size(), 40u);
}

// Many trash and undo commands at once: the journal file parses whenever it is read, and in the
// end holds exactly the deeds the program holds in memory.
TEST(Bin, JournalStaysWholeUnderConcurrentCommands) {
    auto journal = SUPPORT() + "/journal.json";
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0, broken = 0, unmatched = 0;
    std::thread reader([&] {
        while (!done) {
            if (!exists(journal)) continue;
            auto all = Value::parse(read(journal), nullptr, false);
            reads++;
            if (!all.is_array()) broken++;
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; t++)
        workers.emplace_back([&, t] {
            for (int round = 0; round < 20; round++) {
                auto id = cache("item" + std::to_string(round), "org.example.t" + std::to_string(t));
                auto op = Commands::run("trash", {{"ids", {id}}})->at("op");
                if (round % 2 == 0) continue;
                auto back = *Commands::run("undo", {{"op", op}});
                if (back["n"] != 1) unmatched++;
            }
        });
    for (auto& w : workers) w.join();
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(unmatched, 0);

    auto saved = Value::parse(read(journal));
    ASSERT_EQ(saved.size(), 40u);  // 4 × 10 kept deeds
    int64_t last = 0;
    for (auto& d : saved) {
        auto id = d["id"].get<int64_t>();
        EXPECT_GT(id, last);
        last = id;
        auto deed = Journal::take(id);
        ASSERT_TRUE(deed) << id;
        EXPECT_EQ(deed->moves[0].to, d["moves"][0]["to"]);
    }
    EXPECT_EQ(read(journal), "[]");
    EXPECT_EQ(Journal::add({{"/a", "/b"}}, 1), 1);
}

// What the program puts in the Trash, the desktop's own Trash listing shows with its original
// place, and the program's undo takes it back out of there.
TEST(Bin, TheDesktopSeesTheTrash) {
    for (auto tool : {"/usr/bin/gio", "/usr/bin/dbus-run-session", "/usr/libexec/gvfsd-trash"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (packages libglib2.0-bin, gvfs, dbus-daemon)";
    auto list = [] { return Shell::run("/usr/bin/dbus-run-session", {"--", "/usr/bin/gio", "trash", "--list"}, 60); };
    // gio shows the original place as a byte string, every byte outside printable ASCII as \xNN.
    auto shown = [](const std::string& path) {
        std::string out;
        for (unsigned char c : path) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += c < 32 || c > 126 || c == '\\' ? std::string(escaped) : std::string(1, char(c));
        }
        return out;
    };
    auto ids = std::vector<std::string>{cache("plain.txt", "org.example.a"), cache("plain.txt", "org.example.b"),
                                        cache("с пробелом ё.txt")};
    auto op = moved(ids)["op"];
    auto listed = list();
    ASSERT_EQ(listed.code, 0) << listed.out;
    for (auto& id : ids)
        EXPECT_NE(listed.out.find("\t" + shown(pathOf(id)) + "\n"), std::string::npos) << listed.out;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;

    // The desktop puts one back itself; the program's undo brings the others.
    auto restored = Shell::run("/usr/bin/dbus-run-session", {"--", "/usr/bin/gio", "trash", "--restore", "trash:///plain.txt.2"}, 60);
    EXPECT_EQ(restored.code, 0);
    EXPECT_TRUE(exists(pathOf(ids[1]) + "/data"));
    EXPECT_EQ(Bin::undo(op), Value::parse(R"({"n":2,"failed":1})"));
    EXPECT_EQ(list().out, "");
    for (auto& id : ids) EXPECT_TRUE(exists(pathOf(id) + "/data"));
}

TEST(Bin, Commands) {
    auto id = cache("x");
    EXPECT_EQ(*Commands::run("undo", Value::object()), Value::parse(R"({"n":0,"failed":0})"));
    EXPECT_EQ((*Commands::run("trash", {{"ids", {id, 7, nullptr}}}))["n"], 1);
    EXPECT_EQ(*Commands::run("undo", {{"op", 1}}), Value::parse(R"({"n":1,"failed":0})"));
    EXPECT_EQ(*Commands::run("trash", {{"ids", "f1"}}), Value::parse(R"({"op":0,"n":0,"gb":0.0,"failed":0,"why":""})"));
    EXPECT_EQ((*Commands::run("bin.empty", Value::object()))["ok"], true);
}

// A file with another name left frees nothing when one name goes; the answer says so.
TEST(Bin, NothingIsFreedWhileAnotherNameRemains) {
    auto name = [](const std::string& rel) {
        auto path = Fixture::path("Documents/" + rel);
        return Registry::add(path, 4'000'000, Rule::file, Fixture::path("Documents"));
    };
    Fixture::file(Fixture::path("Documents/film.mov"), "film");
    fs::create_hard_link(Fixture::path("Documents/film.mov"), Fixture::path("Documents/film again.mov"));
    Fixture::file(Fixture::path("Documents/pair.mov"), "pair");
    fs::create_hard_link(Fixture::path("Documents/pair.mov"), Fixture::path("Documents/pair again.mov"));
    Fixture::file(Fixture::path("Documents/alone.mov"), "alone");
    struct Case { std::vector<std::string> ids; double gb; int kept; };
    const Case cases[] = {
        {{name("film.mov")}, 0, 1},                            // "film again.mov" still holds it
        {{name("pair.mov"), name("pair again.mov")}, 0.004, 0}, // every name went
        {{name("alone.mov")}, 0.004, 0},
    };
    for (auto& c : cases) {
        auto r = Bin::move(c.ids);
        EXPECT_EQ(r["n"], c.ids.size());
        EXPECT_DOUBLE_EQ(r["gb"].get<double>(), c.gb);
        EXPECT_EQ(r.value("kept", 0), c.kept);
    }
}

// A Trash folder that is a link (a home Trash made so, or one of its folders) once had emptying
// erase for good whatever the link led to, and the home screen count it as Trash. Such a folder
// is now left, and said, while what really lies in the Trash goes.
TEST(Bin, EmptyingFollowsNoLinkInATrash) {
    auto docs = Fixture::path("Documents");
    auto root = Fixture::path(".local/share/Trash");
    for (std::string part : {"files", "info", "expunged", ""}) {
        Fixture::allocated(docs + "/letter.pdf", 4 << 20);
        Fixture::file(docs + "/notes.trashinfo", "[Trash Info]\nPath=/notes\n");
        fs::remove_all(root);
        auto linked = part.empty() ? root : root + "/" + part;
        // What really lies in the Trash beside: an item half removed, an info file whose item is gone.
        const std::pair<std::string, std::string> beside[] = {{"files", "files/old/x"}, {"info", "info/old.trashinfo"},
                                                              {"expunged", "expunged/old/x"}};
        for (auto& [real, file] : beside)
            if (!part.empty() && part != real) Fixture::file(root + "/" + file, "old");
        Fixture::link(docs, linked);
        auto size = Bin::size();
        auto result = Bin::empty();
        EXPECT_LT(size.bytes, 1 << 20) << part;
        EXPECT_EQ(result["ok"], false) << part;
        EXPECT_EQ(result["why"], "оставлено «" + tilde(linked) +
                                     "»: это не папка Корзины, а ссылка, файл или чужая папка, и через неё ничего не удаляется");
        EXPECT_EQ(entries(docs), (std::vector<std::string>{"letter.pdf", "notes.trashinfo"})) << part;
        EXPECT_EQ(Fixture::du(docs + "/letter.pdf"), 4 << 20) << part;
        // Info files stay while files/ cannot be read: their items may lie there still.
        for (auto& [real, file] : beside)
            if (part != real && !part.empty())
                EXPECT_EQ(exists(root + "/" + file), part == "files" && real == "info") << part << " " << file;
    }
}

// The same on another disk: a stick whose .Trash-UID/files is a link to the documents.
TEST(Bin, EmptyingFollowsNoLinkInAnotherDisksTrash) {
    auto disk = Fixture::scratch();
    auto said = Fixture::withMounts([&]() -> std::string {
        if (mount("none", disk.c_str(), "tmpfs", 0, nullptr) != 0) return "skip: mounting was refused";
        auto other = disk + "/.Trash-" + std::to_string(getuid());
        Fixture::file(other + "/info/letter.pdf.trashinfo", "[Trash Info]\nPath=/letter.pdf\n");
        Fixture::link(Fixture::path("Documents"), other + "/files");
        Fixture::allocated(Fixture::path("Documents/letter.pdf"), 4 << 20);
        auto size = Bin::size();
        return Value({{"bytes", size.bytes}, {"empty", Bin::empty()}}).dump();
    });
    if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
    auto result = Value::parse(said, nullptr, false);
    EXPECT_LT(result["bytes"].get<int64_t>(), 1 << 20) << said;
    EXPECT_EQ(result["empty"]["ok"], false) << said;
    EXPECT_EQ(result["empty"]["why"], "оставлено «" + disk + "/.Trash-" + std::to_string(getuid()) +
                                          "/files»: это не папка Корзины, а ссылка, файл или чужая папка, и через неё ничего не удаляется");
    EXPECT_EQ(Fixture::du(Fixture::path("Documents/letter.pdf")), 4 << 20);
}

// Nothing moves into a Trash whose files/ is a link: it would land where the link leads.
TEST(Bin, NothingMovesIntoATrashFolderThatIsALink) {
    Fixture::folder(Fixture::path("Documents"));
    Fixture::folder(trash("info"));
    Fixture::link(Fixture::path("Documents"), trash());
    auto id = cache("inner");
    EXPECT_EQ(moved({id}), Value::parse(R"({"op":0,"n":0,"gb":0.0,"failed":1,"why":"в Корзине вместо её папки ссылка или файл"})"));
    EXPECT_TRUE(exists(pathOf(id) + "/data"));
    EXPECT_TRUE(entries(Fixture::path("Documents")).empty());
}

// The chosen item's folder swapped for a link to the documents, and back, while items are moved
// from it over and over: the move once went by path after the item was judged, and took the
// document of the same name where the link led.
TEST(Bin, AFolderSwappedForALinkMovesNothingElse) {
    auto precious = Fixture::path("Documents/report.odt");
    Fixture::file(precious, "keep me here");
    auto box = Fixture::path("Desktop/box");
    int moves = Fixture::whileSwapped(box, Fixture::path("Documents"), "report.odt", 200, [&](const std::string& file) {
        return moved({Registry::add(file, 1, Rule::file, box)})["n"] == 1;
    });
    EXPECT_EQ(read(precious), "keep me here");
    EXPECT_GT(moves, 0);  // the chosen file itself went whenever it could be reached
}

// A file of three names in the Trash takes its space once, and emptying says what the disk
// really gained: nothing for a file whose other name stays outside the Trash. (A disk of its own,
// so that nothing else changes its free space meanwhile.)
TEST(Bin, EmptyingSaysWhatTheDiskGained) {
    auto disk = Fixture::scratch();
    auto said = Fixture::withMounts([&]() -> std::string {
        if (mount("none", disk.c_str(), "tmpfs", 0, nullptr) != 0) return "skip: mounting was refused";
        setenv("XDG_DATA_HOME", disk.c_str(), 1);
        auto files = disk + "/Trash/files";
        Fixture::folder(disk + "/Trash/info");
        Fixture::allocated(files + "/film.mov", 8 << 20);
        Fixture::folder(files + "/copy");
        fs::create_hard_link(files + "/film.mov", files + "/copy/film.mov");
        fs::create_hard_link(files + "/film.mov", files + "/film again.mov");
        Fixture::allocated(disk + "/kept/photo.jpg", 2 << 20);
        fs::create_hard_link(disk + "/kept/photo.jpg", files + "/photo.jpg");
        auto size = Bin::size();
        return Value({{"bytes", size.bytes}, {"count", size.count}, {"empty", Bin::empty()}}).dump();
    });
    if (said.starts_with("skip: ")) GTEST_SKIP() << said.substr(6);
    auto result = Value::parse(said, nullptr, false);
    EXPECT_EQ(result["bytes"], 10 << 20) << said;
    EXPECT_EQ(result["count"], 4) << said;
    EXPECT_EQ(result["empty"]["ok"], true) << said;
    EXPECT_EQ(result["empty"]["gb"], GB(10 << 20)) << said;
    EXPECT_EQ(result["empty"]["freed"], GB(8 << 20)) << said;
}
