#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "fixtures/bus.h"
#include "fixtures/home.h"
#include "fixtures/tools.h"
#include "removal/guard.h"
#include "removal/registry.h"
#include "system/space.h"

using namespace Fixture;

namespace {

// The stand-in prompt (which runs the line it is given) beside the real tools, so every test
// root is cleaned by the manager itself and nothing of this machine is asked.
struct Tools {
    ToolLog log;
    explicit Tools(std::vector<std::string> real, std::vector<std::string> fakes = {}) {
        fakes.push_back("pkexec");
        auto folder = tools(fakes);
        real.push_back("/bin/rm");
        real.push_back("/usr/bin/du");  // Fixture::du measures through it
        for (auto& tool : real) link(tool, folder + "/" + tool.substr(tool.rfind('/') + 1));
        Shell::redirect(folder);
        setenv("PKEXEC_ANSWER", "run", 1);
    }
    ~Tools() {
        Shell::redirect("");
        unsetenv("PKEXEC_ANSWER");
    }
};

bool present(const char* tool) { return access(tool, X_OK) == 0; }

// The rows' keys, those starting with `only` where given (a root of "/" also sees this machine's dumps).
std::vector<std::string> keys(const std::vector<Space::Item>& items, const std::vector<std::string>& only = {}) {
    std::vector<std::string> out;
    for (auto& i : items)
        if (only.empty() || std::any_of(only.begin(), only.end(), [&](auto& o) { return i.key.starts_with(o); }))
            out.push_back(i.key);
    return out;
}

const Space::Item* item(const std::vector<Space::Item>& items, const std::string& key) {
    for (auto& i : items)
        if (i.key == key) return &i;
    return nullptr;
}

std::vector<std::string> listed(const std::string& folder) {
    auto out = names(folder);
    std::sort(out.begin(), out.end());
    return out;
}

void run(const std::string& line) {
    ASSERT_EQ(system(line.c_str()), 0) << line;
}

}  // namespace

// libalpm's own order (vercmp(8) and its test suite): letters before the end of a version, a
// longer number newer, the epoch first, the release only where both have one.
TEST(Space, PacmanVersionOrder) {
    struct Case { const char* older; const char* newer; };
    const Case cases[] = {
        {"1.0a", "1.0b"}, {"1.0b", "1.0beta"}, {"1.0beta", "1.0p"}, {"1.0pre", "1.0rc"}, {"1.0rc", "1.0"},
        {"1.0", "1.0.a"}, {"1.0.a", "1.0.1"}, {"1.9", "1.10"}, {"1.0-1", "1.0-2"}, {"2.0", "1:0.5"},
        {"1.001", "1.2"}, {"1.0", "1.0.0"}, {"1:1.0-1", "2:0.1-1"},
    };
    for (auto& c : cases) {
        EXPECT_LT(Space::versionOrder(c.older, c.newer), 0) << c.older << " < " << c.newer;
        EXPECT_GT(Space::versionOrder(c.newer, c.older), 0) << c.newer << " > " << c.older;
    }
    EXPECT_EQ(Space::versionOrder("1.0", "1.0-7"), 0);  // a version without a release matches any
    EXPECT_EQ(Space::versionOrder("01.2", "1.2"), 0);
}

// A pacman root with real packages made by hand: the three newest of each name and
// architecture stay (pacman's installed one among them), the older ones and their signatures
// go, each argument of the administrator line quoted, and pacman still knows its package.
TEST(Space, PacmanKeepsTheThreeNewestOfEachPackage) {
    if (!present("/usr/bin/pacman") || !present("/usr/bin/zstd")) GTEST_SKIP() << "pacman is not installed";
    Space::Roots roots{scratch()};
    auto cache = roots.system + "/var/cache/pacman/pkg", db = roots.system + "/var/lib/pacman";
    folder(cache);
    folder(db);
    auto build = scratch();
    file(build + "/pacman.conf", "[options]\nArchitecture = x86_64\nSigLevel = Never\nLocalFileSigLevel = Never\n");
    auto make = [&](const std::string& name, const std::string& version, const std::string& arch) {
        auto dir = build + "/" + name + "-" + version + "-" + arch;
        file(dir + "/usr/share/" + name + "/version", version);
        file(dir + "/.PKGINFO", "pkgname = " + name + "\npkgver = " + version + "\narch = " + arch +
                                    "\nsize = 8\nbuilddate = 1700000000\npkgdesc = test\n");
        auto package = cache + "/" + name + "-" + version + "-" + arch + ".pkg.tar.zst";
        run("cd '" + dir + "' && tar --zstd -cf '" + package + "' .PKGINFO usr");
        return package;
    };
    // Out of order on purpose: the file names sort otherwise than the versions do.
    auto old1 = make("foo-bar", "1.9-1", "x86_64");
    auto old2 = make("foo-bar", "1.10-1", "x86_64");
    make("foo-bar", "1.10-2", "x86_64");
    make("foo-bar", "2.0rc1-1", "x86_64");
    auto newest = make("foo-bar", "1:0.5-1", "x86_64");
    make("foo-bar", "1.2-1", "any");  // another architecture is a package of its own
    make("baz", "1-1", "x86_64");
    allocated(old2 + ".sig", 4096);
    file(cache + "/foo-bar-3.0-1-x86_64.pkg.tar.zst.part", "half");  // a download under way
    // pacman installs only as root, whatever its root; an ordinary user's run checks the cache alone.
    bool installed = geteuid() == 0;
    if (installed)
        run("pacman --config '" + build + "/pacman.conf' --root '" + roots.system + "' --dbpath '" + db + "' --cachedir '" +
            cache + "' --noconfirm -U '" + newest + "' >/dev/null 2>&1");

    Tools tools({"/usr/bin/pacman"});
    auto found = Space::items(roots);
    auto* row = item(found, "packages:pacman");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->bytes, du(old1) + du(old2) + du(old2 + ".sig"));
    EXPECT_TRUE(row->admin && row->chosen);
    auto answer = Space::run({"packages:pacman"}, roots);
    EXPECT_EQ(answer["done"], Value::array({"packages:pacman"})) << answer.dump();
    EXPECT_EQ(listed(cache), (std::vector<std::string>{
                                 "baz-1-1-x86_64.pkg.tar.zst", "foo-bar-1.10-2-x86_64.pkg.tar.zst",
                                 "foo-bar-1.2-1-any.pkg.tar.zst", "foo-bar-1:0.5-1-x86_64.pkg.tar.zst",
                                 "foo-bar-2.0rc1-1-x86_64.pkg.tar.zst", "foo-bar-3.0-1-x86_64.pkg.tar.zst.part"}));
    auto lines = tools.log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("'-f' '--' '"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" '" + old1 + "'"), std::string::npos) << lines[0];
    auto q = Shell::run("/usr/bin/pacman", {"--root", roots.system, "--dbpath", db, "-Q"});
    if (installed) {
        EXPECT_EQ(q.out, "foo-bar 1:0.5-1\n");
    }
    EXPECT_FALSE(item(Space::items(roots), "packages:pacman"));  // nothing more to take
}

// A stand-in APT root (-o Dir=): the row counts what apt-get clean removes, and after the real
// apt-get has cleaned it only the lock is left, and the package lists' binary caches, which
// Debian 12's apt-get clean leaves.
TEST(Space, AptCleansItsOwnArchives) {
    Space::Roots roots{scratch()};
    auto cache = roots.system + "/var/cache/apt";
    allocated(cache + "/archives/hello_2.10-3_amd64.deb", 60'000);
    allocated(cache + "/archives/partial/curl_7.88.1-10_amd64.deb", 9'000);
    file(cache + "/archives/lock");
    allocated(cache + "/pkgcache.bin", 30'000);
    allocated(cache + "/srcpkgcache.bin", 20'000);
    folder(roots.system + "/etc/apt/apt.conf.d");
    folder(roots.system + "/var/lib/dpkg");
    file(roots.system + "/var/lib/dpkg/status");
    int64_t expected = du(cache + "/archives/hello_2.10-3_amd64.deb") +
                       du(cache + "/archives/partial/curl_7.88.1-10_amd64.deb");

    Tools tools({"/usr/bin/apt-get"});
    EXPECT_EQ(Space::packageCache(roots), expected);
    auto found = Space::items(roots);
    ASSERT_EQ(keys(found), std::vector<std::string>{"packages:apt-get"});
    EXPECT_EQ(found[0].bytes, expected);
    EXPECT_EQ(found[0].back, "пакет можно установить заново; в корзину ничего не попадает");
    auto answer = Space::run({"packages:apt-get"}, roots);
    EXPECT_EQ(answer["done"], Value::array({"packages:apt-get"})) << answer.dump();
    EXPECT_EQ(listed(cache + "/archives"), (std::vector<std::string>{"lock", "partial"}));
    EXPECT_EQ(listed(cache + "/archives/partial"), std::vector<std::string>{});
    EXPECT_TRUE(exists(cache + "/pkgcache.bin"));
    EXPECT_EQ(Space::packageCache(roots), 0);
}

// dnf4's and dnf5's caches and zypper's are measured where each keeps its packages, and cleaned
// with the manager's own command (stand-ins here: Debian's dnf and zypper need their daemons'
// repositories set up).
TEST(Space, DnfAndZypperCleanThroughTheirOwnCommands) {
    Space::Roots roots{scratch()};
    allocated(roots.system + "/var/cache/dnf/fedora-1a2b3c/packages/bash-5.2-1.fc39.x86_64.rpm", 50'000);
    allocated(roots.system + "/var/cache/dnf/fedora-1a2b3c/repodata/primary.xml.zst", 70'000);  // metadata stays
    allocated(roots.system + "/var/cache/libdnf5/updates-9f8e/packages/zsh-5.9-1.fc41.x86_64.rpm", 40'000);
    allocated(roots.system + "/var/cache/zypp/packages/repo-oss/x86_64/vim-9.1-1.x86_64.rpm", 30'000);
    Tools tools({}, {"dnf", "zypper"});
    auto found = Space::items(roots);
    auto* dnf = item(found, "packages:dnf");
    auto* zypper = item(found, "packages:zypper");
    ASSERT_TRUE(dnf && zypper);
    EXPECT_EQ(dnf->bytes,
              du(roots.system + "/var/cache/dnf/fedora-1a2b3c/packages") + du(roots.system + "/var/cache/libdnf5/updates-9f8e/packages"));
    EXPECT_EQ(zypper->bytes, du(roots.system + "/var/cache/zypp/packages"));
    auto answer = Space::run({"packages:dnf", "packages:zypper", "packages:gone"}, roots);
    EXPECT_EQ(answer["failed"], Value::array({{{"key", "packages:gone"}, {"why", "уже убрано или больше не найдено"}}}));
    auto lines = tools.log.lines();
    ASSERT_EQ(lines.size(), 3u);  // one prompt for both
    EXPECT_TRUE(lines[0].starts_with("pkexec /bin/sh -c ")) << lines[0];
    EXPECT_EQ(lines[1], "dnf --installroot=" + roots.system + " clean packages");
    EXPECT_EQ(lines[2], "zypper --non-interactive --root " + roots.system + " clean");
}

// A user installation from a local repository built here: the runtime no application uses is
// what flatpak uninstall --unused would take, with its folder's size; removing it leaves flatpak's
// own list consistent. The folders of an application no longer installed are offered, its cache
// chosen and its data and configuration not; an installed application's are not offered.
TEST(Space, FlatpakUnusedRuntimesAndRemovedApplicationsFolders) {
    if (!present("/usr/bin/flatpak")) GTEST_SKIP() << "flatpak is not installed";
    // For an ordinary user flatpak asks the system bus about parental controls before it installs;
    // an empty private bus answers that there are none.
    PrivateBus bus;
    auto work = scratch();
    auto user = work + "/user";
    setenv("FLATPAK_USER_DIR", user.c_str(), 1);
    auto repo = work + "/repo";
    auto make = [&](const std::string& kind, const std::string& id, const std::string& branch, const std::string& runtime) {
        auto dir = work + "/" + id;
        allocated(dir + (kind == "runtime" ? "/usr/blob" : "/files/blob"), 200'000);
        folder(dir + "/files");
        if (kind == "runtime") {
            file(dir + "/metadata", "[Runtime]\nname=" + id + "\nruntime=" + id + "/x86_64/" + branch + "\nsdk=" + id +
                                        "/x86_64/" + branch + "\n");
            run("flatpak build-export --runtime '" + repo + "' '" + dir + "' " + branch + " >/dev/null 2>&1");
        } else {
            file(dir + "/files/bin/run", "#!/bin/sh\n");
            file(dir + "/metadata", "[Application]\nname=" + id + "\nruntime=" + runtime + "\nsdk=" + runtime + "\n");
            run("flatpak build-finish --command=run '" + dir + "' >/dev/null 2>&1");
            run("flatpak build-export '" + repo + "' '" + dir + "' " + branch + " >/dev/null 2>&1");
        }
    };
    make("runtime", "org.test.Platform", "1", "");
    make("runtime", "org.test.Old", "1", "");
    make("app", "org.test.App", "stable", "org.test.Platform/x86_64/1");
    make("app", "org.test.Gone", "stable", "org.test.Old/x86_64/1");
    run("flatpak build-update-repo '" + repo + "' >/dev/null 2>&1");
    run("flatpak --user remote-add --no-gpg-verify local 'file://" + repo + "' && "
        "flatpak --user install -y --noninteractive local org.test.App org.test.Gone >/dev/null 2>&1 && "
        "flatpak --user uninstall -y --noninteractive org.test.Gone >/dev/null 2>&1");
    for (auto* part : {"cache", "data", "config"}) allocated(path(std::string(".var/app/org.test.Gone/") + part + "/x"), 8192);
    allocated(path(".var/app/org.test.App/cache/x"), 8192);

    Tools tools({"/usr/bin/flatpak"});
    const std::vector<std::string> ours = {"flatpak:", "var:"};
    auto found = Space::items();
    auto ref = "runtime/org.test.Old/x86_64/1";
    EXPECT_EQ(keys(found, ours), (std::vector<std::string>{"flatpak:user:runtime/org.test.Old/x86_64/1", "var:org.test.Gone:cache",
                                                     "var:org.test.Gone:data", "var:org.test.Gone:config"}));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].bytes, du(user + "/" + ref));
    EXPECT_GT(found[0].bytes, 200'000);
    EXPECT_EQ(found[0].name, "org.test.Old 1");
    EXPECT_FALSE(found[0].admin);  // the user's own installation asks for nothing
    EXPECT_EQ((std::vector<bool>{found[1].chosen, found[2].chosen, found[3].chosen}), (std::vector<bool>{true, false, false}));

    // The folders go to the Trash like any other finding: the protection rules let them pass.
    auto rows = Space::list();
    for (auto& r : rows)
        for (auto& id : r["ids"]) EXPECT_EQ(Guard::refuse(*Registry::get(id.get<std::string>())), std::nullopt) << r.dump();

    auto answer = Space::run({std::string("flatpak:user:") + ref});
    EXPECT_EQ(answer["done"], Value::array({std::string("flatpak:user:") + ref})) << answer.dump();
    auto left = Shell::run("/usr/bin/flatpak", {"--user", "list", "--columns=ref"});
    EXPECT_EQ(left.out, "org.test.App/x86_64/stable\norg.test.Platform/x86_64/1\n");
    EXPECT_EQ(keys(Space::items(), ours).size(), 3u);
    unsetenv("FLATPAK_USER_DIR");
}

// The journal goes down to the chosen size as journalctl's vacuum takes it: an archived file
// without entries always, the others oldest first while the folder holds more than the limit,
// never the active file; the real journalctl removes exactly the files counted.
TEST(Space, JournalVacuumedToTheChosenSize) {
    Space::Roots roots{scratch()};
    auto machine = roots.system + "/var/log/journal/0123456789abcdef0123456789abcdef";
    // A journal file of that size whose header counts `entries` (n_entries, byte 152).
    auto journal = [&](const std::string& name, int64_t bytes, uint64_t entries) {
        allocated(machine + "/" + name, bytes);
        std::fstream f(machine + "/" + name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(152);
        f.write(reinterpret_cast<const char*>(&entries), sizeof entries);
        return name;
    };
    auto archived = [&](int seq, const char* when, uint64_t entries = 7) {
        return journal("system@00112233445566778899aabbccddeeff-000000000000000" + std::to_string(seq) + "-" + when +
                           ".journal", 60'000'000, entries);
    };
    auto first = archived(1, "0005f0000000000c");  // one sequence space goes by number, not time
    auto second = archived(2, "0005f0000000000a");
    auto newest = archived(3, "0005f0000000000b");
    auto dirty = journal("user-1000@0005f00000000009-0123456789abcdef.journal~", 30'000'000, 3);  // oldest of all
    auto empty = journal("user-1000@00112233445566778899aabbccddeeff-0000000000000009-0005f0000000000f.journal", 20'000'000, 0);
    journal("system.journal", 50'000'000, 9);
    Prefs::set("journal", 150);  // MB
    Tools tools({"/usr/bin/journalctl"});
    int64_t expected = du(machine + "/" + empty) + du(machine + "/" + dirty) + du(machine + "/" + first) + du(machine + "/" + second);
    auto found = Space::items(roots);
    auto* row = item(found, "journal");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->bytes, expected);
    auto answer = Space::run({"journal"}, roots);
    EXPECT_EQ(answer["done"], Value::array({"journal"})) << answer.dump();
    EXPECT_EQ(listed(machine), (std::vector<std::string>{"system.journal", newest}));

    Prefs::set("journal", 120);
    EXPECT_EQ(Space::items(roots).size(), 0u);
    Prefs::set("journal", 1);  // below the floor: the floor holds
    ASSERT_EQ(Space::items(roots).size(), 1u);
    EXPECT_EQ(Space::items(roots)[0].what, "Архивные файлы журнала systemd сверх 100 МБ.");
    Prefs::remove("journal");
    EXPECT_GE(Space::journalKept(roots), Space::journalFloor);
    EXPECT_LE(Space::journalKept(roots), 4LL << 30);
}

// Core dumps are named by the program and time coredumpctl tells; a dump's file name, however
// hostile, reaches rm as one quoted argument, and a cancelled prompt removes nothing.
TEST(Space, CoreDumpsNamedByProgramAndRemovedBehindOnePrompt) {
    Space::Roots roots{scratch()};
    auto dumps = roots.system + "/var/lib/systemd/coredump";
    auto firefox = dumps + "/core.firefox-esr.1000.1827be70bda44e3b9598c4aaf5ac32bc.4242.1717652311000000.zst";
    auto hostile = dumps + "/core.x';touch BOOM;'.1000.1827be70bda44e3b9598c4aaf5ac32bc.77.1717652300000000.zst";
    allocated(firefox, 70'000);
    allocated(hostile, 10'000);
    file(dumps + "/notes.txt", "not a dump");
    setenv("COREDUMPCTL_SAYS", (std::string(SAMPLES_DIR) + "/tool-outputs/coredumpctl-list-json-short.json").c_str(), 1);
    Tools tools({}, {"coredumpctl"});
    auto found = Space::items(roots);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].name.starts_with("Дамп памяти firefox-esr")) << found[0].name;  // told by coredumpctl
    EXPECT_TRUE(found[1].name.starts_with("Дамп памяти x';touch BOOM;'")) << found[1].name;  // from its file name
    EXPECT_EQ(found[0].bytes, du(firefox));

    setenv("PKEXEC_ANSWER", "cancel", 1);
    auto cancelled = Space::run(keys(found), roots);
    EXPECT_EQ(cancelled["failed"].size(), 2u);
    EXPECT_EQ(cancelled["failed"][0]["why"], "отменено");
    EXPECT_TRUE(exists(firefox) && exists(hostile));

    setenv("PKEXEC_ANSWER", "run", 1);
    auto answer = Space::run(keys(found), roots);
    EXPECT_EQ(answer["done"].size(), 2u) << answer.dump();
    EXPECT_EQ(listed(dumps), std::vector<std::string>{"notes.txt"});
    EXPECT_FALSE(exists("BOOM"));
    unsetenv("COREDUMPCTL_SAYS");
}
