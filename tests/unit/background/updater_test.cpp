/*
 * Runs the updater against a fixture server, using archives built in memory and signed with a
 * freshly generated Ed25519 key. The updater's host, public key and own bundle are set through
 * Updater::use and outlast a test, so tests configure them first and put back an empty key and no
 * bundle at the end. Updater::check reads the feed, fetches the archive and stages the new bundle;
 * Updater::install then hands over to a shell script that swaps the bundles once the calling
 * process has ended. The swap tests run that script for real, with executables that append a line
 * to a file, which shows what was opened and how often.
 */
#include "background/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "core/shell.h"
#include "fixtures/bundles.h"
#include "fixtures/home.h"
#include "fixtures/server.h"
#include "fixtures/unprivileged.h"

namespace fs = std::filesystem;

namespace {

// The server fixture is given the same host without the scheme. This is also the host for which
// Updater::offered() is expected to answer false.
const std::string host = "https://updates.thornquillow.example";

// A file that can't be opened reads as an empty string, so a missing file shows up as a failed
// comparison, not as an exception.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Takes two digits at a time, so "0aff" gives the bytes 10 and 255. A last odd digit is dropped,
// and a pair that doesn't start with a hex digit makes std::stoi throw.
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string encoded(const std::string& bytes) {
    // Base64 takes four characters for each started group of three bytes, and EVP_EncodeBlock adds
    // a terminating zero. A 32-byte key needs 4 * (34 / 3) + 1 = 45 bytes here, and the resize
    // below cuts that to 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

// A fresh Ed25519 pair: the raw public key and a signer.
struct Signer {
    // Owned by this object and freed in the destructor, so pass a Signer by reference. It starts
    // as null because EVP_PKEY_keygen allocates a key only when given a null pointer.
    EVP_PKEY* key = nullptr;
    Signer() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~Signer() { EVP_PKEY_free(key); }
    std::string raw() const {
        std::string out(32, '\0');
        // The length goes in as the room available and comes back as the bytes written; a raw
        // Ed25519 public key is 32 bytes and a signature is 64.
        size_t n = 32;
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &n);
        return out;
    }
    std::string sign(const std::string& bytes) const {
        std::string sig(64, '\0');
        size_t n = 64;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // No digest is named because Ed25519 hashes the message itself. For the same reason
        // OpenSSL signs it in one EVP_DigestSign call instead of taking it in pieces.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(ctx);
        return sig;
    }
};

// One archive member. A name ending in "/" makes a folder, and a non-empty link makes a symbolic
// link to that target, whatever the name.
struct Entry { std::string name, content; int mode = 0644; std::string link = ""; };

// Writes the entries in the given order and passes their names on unchanged, so a test can place a
// link before a file that goes through it, or use a name such as "../escaped".
std::string zipOf(const std::vector<Entry>& entries) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // libarchive keeps the pointer to out and calls back with finished blocks until the archive is
    // closed, so out has to stay in place until then.
    archive_write_open(a, &out, nullptr,
        [](archive*, void* into, const void* data, size_t n) -> la_ssize_t {
            static_cast<std::string*>(into)->append(static_cast<const char*>(data), n);
            return la_ssize_t(n);
        }, nullptr);
    for (auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        bool folder = e.name.ends_with("/");
        archive_entry_set_filetype(entry, !e.link.empty() ? AE_IFLNK : folder ? AE_IFDIR : AE_IFREG);
        // A folder gets 0755 even if its entry asks for another mode, since without the execute
        // bit nothing inside it could be reached.
        archive_entry_set_perm(entry, folder ? 0755 : e.mode);
        if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        // The size belongs to the header, so it has to be set before archive_write_header.
        archive_entry_set_size(entry, la_int64_t(e.content.size()));
        archive_write_header(a, entry);
        archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory through the callback; out is incomplete before
    // this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The id and build go into the XML without escaping, so they must not contain markup characters.
std::string infoList(const std::string& id, const std::string& build) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           "<key>CFBundleIdentifier</key><string>" + id + "</string>"
           "<key>CFBundleShortVersionString</key><string>2.0</string>"
           "<key>CFBundleVersion</key><string>" + build + "</string></dict></plist>";
}

// By default this is an acceptable update: the identifier SetUp installs and build 101, one above
// the installed 100. Contents and its subfolders have no entries of their own, so extraction has
// to create them.
std::vector<Entry> newBuild(const std::string& id = "com.thornquillow.brinefold", const std::string& build = "101") {
    return {{"Brinefold.app/", ""}, {"Brinefold.app/Contents/Info.plist", infoList(id, build)},
            {"Brinefold.app/Contents/MacOS/brinefold", "#!/bin/sh\n", 0755},
            {"Brinefold.app/Contents/Resources/index.html", "<p>new</p>"}};
}

class UpdaterTest : public ::testing::Test {
protected:
    Fixture::Server server;
    Signer signer;
    std::string own = Fixture::path("Applications/Brinefold.app");

    void SetUp() override {
        Fixture::bundle(own, {{"CFBundleIdentifier", "com.thornquillow.brinefold"}, {"CFBundleVersion", "100"},
                              {"CFBundleExecutable", "brinefold"}});
        // The public key is handed over as Base64 of its 32 raw bytes, the same encoding the feed
        // uses for signatures.
        Updater::use({host, encoded(signer.raw()), own});
    }
    void TearDown() override { Updater::use({host, "", std::nullopt}); }

    // The feed offers build 101 at url; the archive there is signed unless tampered with.
    void offer(const std::string& zip, const Value& changes = Value::object(), bool tamper = false) {
        // The signature is made over the untouched archive, before any tampering below.
        Value feed = {{"build", 101}, {"url", host + "/download/Brinefold-101.zip"}, {"sig", encoded(signer.sign(zip))},
                      {"v", "2.0"}};
        // Replaces whole keys of the feed: {"build", 100} takes the place of 101, and a null sig
        // stays in the feed as null instead of being removed.
        feed.update(changes);
        server.put("updates.thornquillow.example/download/brinefold.json", feed.dump());
        auto served = zip;
        // Flips a single bit in the middle, so the length still matches and only the signature can
        // give the change away.
        if (tamper) served[served.size() / 2] ^= 1;
        server.put("updates.thornquillow.example/download/Brinefold-101.zip", served);
    }
    // Counts archive requests since the server was created, so a test with several rounds has to
    // compare the count before and after.
    int downloads() const {
        int n = 0;
        for (auto& r : server.requests()) n += r.find(".zip") != std::string::npos;
        return n;
    }
    std::string staging() const { return SUPPORT() + "/update"; }
};

TEST_F(UpdaterTest, StagesASignedNewerBuildOnceAndAnswersAtOnceAfterwards) {
    offer(zipOf(newBuild()));
    EXPECT_EQ(Updater::check(), Value::parse(R"({"ready": true, "v": "2.0"})"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The feed request carries the installed build, 100 from SetUp, as its b parameter.
    EXPECT_EQ(requests[0], "updates.thornquillow.example /download/brinefold.json?b=100 Brinefold");
    auto exe = staging() + "/Brinefold.app/Contents/MacOS/brinefold";
    struct stat st {};
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "permissions kept";
    EXPECT_EQ(read(staging() + "/Brinefold.app/Contents/Resources/index.html"), "<p>new</p>");

    EXPECT_EQ(Updater::check(), Value::parse(R"({"ready": true, "v": "2.0"})"));
    EXPECT_EQ(server.requests().size(), 2u) << "the second check asked nothing";

    // A staged bundle that went away starts over from the feed.
    fs::remove_all(staging());
    // A remembered "ready" must not outlive the files it stands for. Feed and archive are fetched
    // again, which takes the requests from 2 to 4.
    EXPECT_EQ(Updater::check()["ready"], true);
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(UpdaterTest, ATamperedArchiveIsNeverWritten) {
    offer(zipOf(newBuild()), Value::object(), true);
    // The file is planted before the check to show that the staging folder isn't even cleared
    // until the signature has been verified.
    Fixture::file(staging() + "/old-file", "from an earlier run");
    EXPECT_EQ(Updater::check(), Value::parse(R"({"ready": false})"));
    // One download is expected, because the signature covers the archive's bytes and can't be
    // judged without them.
    EXPECT_EQ(downloads(), 1);
    EXPECT_FALSE(exists(staging() + "/Brinefold.zip"));
    EXPECT_TRUE(exists(staging() + "/old-file")) << "nothing was touched";
}

TEST_F(UpdaterTest, RefusesWhatIsNotANewerSignedBuildOfThisProgram) {
    // The downloads flag tells where the refusal happens: false means the feed alone was enough,
    // true means the archive had to be fetched and was then turned down.
    struct Case { const char* what; Value feed; std::vector<Entry> zip; bool downloads; };
    // Some rows guard against loose comparisons. The host followed by ".evil.example" still begins
    // with the right text, so a plain prefix test would accept it. Build "101a" would pass as 101
    // if only its leading digits were read. A null sig costs a download, while one that can't be
    // decoded is refused before it.
    const Case cases[] = {
        {"another host", {{"url", "https://elsewhere.example/download/Brinefold-101.zip"}}, newBuild(), false},
        {"the host as a prefix of another", {{"url", host + ".evil.example/x.zip"}}, newBuild(), false},
        {"an equal build", {{"build", 100}}, newBuild(), false},
        {"an older build", {{"build", 99}}, newBuild(), false},
        {"a signature that is not Base64", {{"sig", "***"}}, newBuild(), false},
        {"no signature", {{"sig", nullptr}}, newBuild(), true},
        {"a build that is text", {{"build", "101"}}, newBuild(), false},
        {"a foreign identifier", Value::object(), newBuild("com.other.app"), true},
        {"a bundle build not above ours", Value::object(), newBuild("com.thornquillow.brinefold", "100"), true},
        {"a bundle build that is not a number", Value::object(), newBuild("com.thornquillow.brinefold", "101a"), true},
        {"no bundle in the archive", Value::object(), {{"Other.app/Contents/Info.plist", infoList("x", "200")}}, true},
        {"an entry that climbs out", Value::object(), {{"../escaped", "x"}}, true},
        {"an absolute entry", Value::object(), {{"/tmp/brinefold-escaped", "x"}}, true},
        {"a write through a link", Value::object(),
         {{"Brinefold.app/", ""}, {"Brinefold.app/Contents", "", 0777, "/tmp"},
          {"Brinefold.app/Contents/brinefold-escaped", "x"}}, true},
    };
    for (auto& c : cases) {
        Updater::use({host, encoded(signer.raw()), own});
        int before = downloads();
        offer(zipOf(c.zip), c.feed);
        EXPECT_EQ(Updater::check(), Value::parse(R"({"ready": false})")) << c.what;
        EXPECT_EQ(downloads() - before, c.downloads ? 1 : 0) << c.what;
    }
    // The climbing entry is relative to the update folder inside SUPPORT(), so it would have
    // landed one level up, here.
    EXPECT_FALSE(exists(SUPPORT() + "/escaped"));
    // Two rows aim at this path: the absolute entry, and the one where Contents is a link to /tmp
    // and brinefold-escaped is then written beneath it.
    EXPECT_FALSE(exists("/tmp/brinefold-escaped"));
}

TEST_F(UpdaterTest, AnEmptyKeyOrAFeedWithoutItsKeysAsksNothingFurther) {
    Updater::use({host, "", own});
    offer(zipOf(newBuild()));
    EXPECT_EQ(Updater::check(), Value::parse(R"({"ready": false})"));
    EXPECT_TRUE(server.requests().empty());

    Updater::use({host, encoded(signer.raw()), own});
    // The build is newer than 100, but there is no url or sig, so the check has to end after the
    // feed.
    server.put("updates.thornquillow.example/download/brinefold.json", R"({"build": 101})");
    EXPECT_EQ(Updater::check(), Value::parse(R"({"ready": false})"));
    EXPECT_EQ(downloads(), 0);
}

TEST(Updater, VerifiesTheWycheproofVectors) {
    auto doc = Value::parse(read(std::string(SAMPLES_DIR) + "/crypto/ed25519_test_v1.json"));
    int checked = 0;
    for (auto& group : doc["testGroups"]) {
        auto key = unhex(group["publicKey"]["pk"].get<std::string>());
        for (auto& t : group["tests"]) {
            // Any result other than "valid" counts as one that must be refused.
            bool valid = t["result"] == "valid";
            EXPECT_EQ(Updater::signedBy(key, unhex(t["sig"]), unhex(t["msg"])), valid)
                << "tcId " << t["tcId"] << ": " << t["comment"];
            checked++;
        }
    }
    // Without the count, a sample file with no test groups would pass unnoticed.
    EXPECT_EQ(checked, 151);
}

// The settings offer the self-updater only where it can work: a key, a real host, a bundle.
TEST(Updater, OfferedOnlyWithAKeyARealHostAndABundle) {
    const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=", bundle = Fixture::path("Brinefold.app");
    struct Case { std::string host, key; std::optional<std::string> bundle; bool offered; };
    // The first row has all three conditions met; each later row breaks exactly one of them.
    const Case cases[] = {
        {"https://updates.thornquillow.com", key, bundle, true},
        {"https://updates.thornquillow.com", "", bundle, false},
        {host, key, bundle, false},
        {"https://updates.thornquillow.com", key, std::nullopt, false},  // the test binary lies in no bundle
    };
    for (auto& c : cases) {
        Updater::use({c.host, c.key, c.bundle});
        EXPECT_EQ(Updater::offered(), c.offered) << c.host << " " << c.key;
    }
    Updater::use({host, "", std::nullopt});
}

TEST(Updater, DecodesBase64) {
    EXPECT_EQ(Updater::base64(""), "");
    EXPECT_EQ(Updater::base64("QQ=="), "A");
    EXPECT_EQ(Updater::base64("QUJD"), "ABC");
    // Bad input gives nullopt and not an empty string, which is already the valid answer for empty
    // input.
    EXPECT_EQ(Updater::base64("Q@=="), std::nullopt);
}

// The swap script, run for real: bundles whose executable leaves a mark when opened.
class SwapTest : public ::testing::Test {
protected:
    std::string running = Fixture::path("Applications/Brinefold.app");
    // Handed straight to the script as the new bundle; it is separate from the update folder that
    // Updater::check fills.
    std::string staged = Fixture::path("staged/Brinefold.app");
    // Executables append to this file, so comparing its whole content shows which bundle was
    // opened and that it was opened once.
    std::string opened = Fixture::path("opened");

    // The mark serves as both the build number in the property list and the line the executable
    // writes, so "100" on disk and "100" in the opened file mean the same bundle.
    void make(const std::string& bundle, const std::string& mark) {
        Fixture::file(bundle + "/Contents/Info.plist", infoList("com.thornquillow.brinefold", mark));
        auto exe = bundle + "/Contents/MacOS/brinefold";
        Fixture::file(exe, "#!/bin/sh\necho " + mark + " >> '" + opened + "'\n");
        chmod(exe.c_str(), 0755);
    }
    // Waits at most 100 * 50 ms = 5 s and returns even if the file never came; the caller's checks
    // then fail. The extra 100 ms is there because the shell creates the file before echo has
    // written to it.
    void waitFor(const std::string& path) {
        for (int i = 0; i < 100 && !exists(path); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Gives the id of a child that has ended and been reaped, so a script told to wait for that
    // process has nothing to wait for. _exit keeps the child from running the test program's own
    // exit handlers.
    int ended() {
        pid_t pid = fork();
        if (pid == 0) _exit(0);
        waitpid(pid, nullptr, 0);
        return pid;
    }
};

TEST_F(SwapTest, AFailingCopyPutsTheOldBundleBackAndOpensIt) {
    // The staged bundle is deliberately not created, which is what makes the copy fail.
    make(running, "100");
    Fixture::file(Fixture::path("swap.sh"), Updater::script());
    // The script takes the process to wait for, then the new bundle, then the one to replace.
    auto ran = Shell::run("/bin/sh", {Fixture::path("swap.sh"), std::to_string(ended()), staged, running});
    EXPECT_EQ(ran.code, 0);
    waitFor(opened);
    EXPECT_EQ(read(running + "/Contents/Info.plist"), infoList("com.thornquillow.brinefold", "100"));
    EXPECT_FALSE(exists(running + ".old"));
    EXPECT_EQ(read(opened), "100\n");
}

// The installed bundle cannot be moved aside (its folder is not the runner's to change): the
// script once removed everything inside it. Now the bundle stays whole and is opened again.
TEST_F(SwapTest, ABundleThatCannotBeMovedAsideStaysAsItWas) {
    make(running, "100");
    make(staged, "101");
    auto swap = Fixture::path("swap.sh");
    Fixture::file(swap, Updater::script());
    // Renaming a bundle needs write permission on the folder that holds it, so the parent is
    // locked and not the bundle.
    auto holder = fs::path(running).parent_path().string();
    Fixture::giveAway(Fixture::home());
    // Has to follow giveAway, so that this folder ends up owned by the current user. With mode
    // 0555 neither that owner nor others may then write to it, unless they are root.
    chown(holder.c_str(), getuid(), getgid());
    chmod(holder.c_str(), 0555);
    auto pid = std::to_string(ended());
    auto code = Fixture::unprivileged([&] { return std::to_string(Shell::run("/bin/sh", {swap, pid, staged, running}).code); });
    // Makes the folder writable for its owner again, so the fixture's files can be changed or
    // removed later.
    chmod(holder.c_str(), 0755);
    EXPECT_EQ(code, "1");
    waitFor(opened);
    EXPECT_EQ(read(running + "/Contents/Info.plist"), infoList("com.thornquillow.brinefold", "100"));
    EXPECT_TRUE(exists(running + "/Contents/MacOS/brinefold"));
    EXPECT_TRUE(exists(staged + "/Contents/Info.plist")) << "the staged copy is kept for another try";
    EXPECT_EQ(read(opened), "100\n");
}

// install in a child process that then ends: the script waits for it, swaps and opens the new one.
TEST_F(SwapTest, InstallHandsOverAndTheNewBundleTakesThePlace) {
    Fixture::Server server;
    Signer signer;
    make(running, "100");
    Updater::use({host, encoded(signer.raw()), running});
    auto zip = zipOf({{"Brinefold.app/Contents/Info.plist", infoList("com.thornquillow.brinefold", "101")},
                      {"Brinefold.app/Contents/MacOS/brinefold", "#!/bin/sh\necho 101 >> '" + opened + "'\n", 0755}});
    server.put("updates.thornquillow.example/download/brinefold.json",
               Value({{"build", 101}, {"url", host + "/a.zip"}, {"sig", encoded(signer.sign(zip))}, {"v", "2.0"}}).dump());
    server.put("updates.thornquillow.example/a.zip", zip);
    // Checked before the fork, so the child inherits the updater's knowledge of the staged build.
    ASSERT_EQ(Updater::check()["ready"], true);

    // The script waits for the process that called install. Called from the test itself, it would
    // wait for the whole test program to end.
    pid_t child = fork();
    if (child == 0) {
        bool left = false;
        bool started = Updater::install([&] { left = true; });
        // Memory isn't shared with the parent, so both results travel back in the exit code.
        _exit(started && left ? 0 : 1);
    }
    int status = 0;
    // This also reaps the child; until then its process id would still exist as a zombie.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    waitFor(opened);
    EXPECT_EQ(read(running + "/Contents/Info.plist"), infoList("com.thornquillow.brinefold", "101"));
    EXPECT_FALSE(exists(running + ".old"));
    EXPECT_FALSE(exists(SUPPORT() + "/update/Brinefold.app")) << "the staged copy is cleared";
    EXPECT_EQ(read(opened), "101\n");
    Updater::use({host, "", std::nullopt});
}

TEST_F(SwapTest, InstallRefusesWithoutAStagedBuildOrFromATranslocatedOrUnwritablePlace) {
    Fixture::Server server;
    Signer signer;
    // Installs build 100 at the given path, makes it the updater's own bundle and has build 101
    // staged for it. The feed leaves out v, which must not keep the build from being ready.
    auto stage = [&](const std::string& bundle) {
        make(bundle, "100");
        Updater::use({host, encoded(signer.raw()), bundle});
        auto zip = zipOf(newBuild());
        server.put("updates.thornquillow.example/download/brinefold.json",
                   Value({{"build", 101}, {"url", host + "/a.zip"}, {"sig", encoded(signer.sign(zip))}}).dump());
        server.put("updates.thornquillow.example/a.zip", zip);
        return Updater::check()["ready"] == true;
    };
    bool left = false;
    auto leave = [&] { left = true; };
    make(running, "100");
    Updater::use({host, encoded(signer.raw()), running});
    EXPECT_FALSE(Updater::install(leave)) << "nothing staged";

    // macOS runs some downloaded applications from a temporary read-only location with
    // AppTranslocation in its path. The folder here is writable, so the refusal has to come from
    // the path.
    ASSERT_TRUE(stage(Fixture::path("private/var/folders/x/T/AppTranslocation/ABC/d/Brinefold.app")));
    EXPECT_FALSE(Updater::install(leave)) << "translocated";

    auto holder = Fixture::path("locked");
    ASSERT_TRUE(stage(holder + "/Brinefold.app"));
    // Writable by nobody: not by "nobody" where the tests run as root, nor by its owner otherwise.
    Fixture::giveAway(Fixture::home());
    chown(holder.c_str(), getuid(), getgid());
    chmod(holder.c_str(), 0555);
    auto said = Fixture::unprivileged([&] { return Updater::install(leave) ? "started" : "refused"; });
    chmod(holder.c_str(), 0755);
    EXPECT_EQ(said, "refused");
    // A refused install must not call leave, or the program would quit with nothing to replace it.
    EXPECT_FALSE(left);
    EXPECT_FALSE(exists(SUPPORT() + "/update/swap.sh"));
    Updater::use({host, "", std::nullopt});
}

}  // namespace
