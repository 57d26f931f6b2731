// The Linux counter readers on captured /proc files, and the per-program traffic on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "fixtures/home.h"
#include "fixtures/machine.h"
#include "monitor/procs.h"
#include "platform/os.h"

namespace {

TEST(Counters, ReadTheCapturedMachine) {
    auto root = Fixture::machine();
    auto t = os::ticks(root);
    ASSERT_TRUE(t);
    // user, nice; system with hard and soft interrupts; idle with waiting for the disk
    EXPECT_EQ(t->user, 231206u);
    EXPECT_EQ(t->nice, 4373u);
    EXPECT_EQ(t->system, 64580u + 0 + 389);
    EXPECT_EQ(t->idle, 19604u + 438);

    auto m = os::memory(root);
    EXPECT_EQ(m.total, 24683500ull * 1024);
    EXPECT_EQ(m.free, 19431824ull * 1024);
    EXPECT_EQ(m.used, (24683500ull - 19431824) * 1024);

    // eth0 only: the loopback's 3267 bytes each way are not network traffic
    auto net = os::networkBytes(root);
    EXPECT_EQ(net.in, 392538063u);
    EXPECT_EQ(net.out, 612972u);

    EXPECT_EQ(os::bootTime(root), 1797422775.0);

    // A real stat line: resident pages (field 24) and the start in ticks after boot (field 22).
    Fixture::folder(root + "/proc/5744");
    std::filesystem::copy_file(std::string(FIXTURES_DIR) + "/proc/pid-stat", root + "/proc/5744/stat");
    auto procs = os::processes(root);
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_EQ(procs[0].pid, 5744);
    EXPECT_EQ(procs[0].name, "cat");
    EXPECT_EQ(procs[0].rss, 375 * int64_t(sysconf(_SC_PAGESIZE)));
    EXPECT_DOUBLE_EQ(*procs[0].started, 1797422775.0 + 160765.0 / double(sysconf(_SC_CLK_TCK)));
    EXPECT_EQ(procs[0].cpu, 0.0);
}

TEST(Counters, DiskBytesCountWholeDisksOnly) {
    auto root = Fixture::machine();
    const uint64_t vda = (3617730ull + 15344936) * 512;
    EXPECT_EQ(os::diskBytes(root), vda);
    // A partition repeats its disk's counts, and a loop device is no disk.
    Fixture::file(root + "/proc/diskstats",
                  " 254       0 vda 91144 23993 3617730 42482 101773 46868 15344936 145732 0 57228 223160\n"
                  " 254       1 vda1 900 0 800 0 900 0 1600 0 0 0 0\n"
                  "   7       0 loop0 5 0 4000 0 0 0 0 0 0 0 0\n");
    EXPECT_EQ(os::diskBytes(root), vda);
}

TEST(Counters, UnreadableFilesGiveNothing) {
    auto root = Fixture::scratch() + "/empty";
    Fixture::folder(root);
    EXPECT_FALSE(os::ticks(root));
    EXPECT_EQ(os::memory(root).total, 0u);
    EXPECT_EQ(os::networkBytes(root).in, 0u);
    EXPECT_EQ(os::diskBytes(root), 0u);
    EXPECT_FALSE(os::bootTime(root));
    EXPECT_TRUE(os::processes(root).empty());
    EXPECT_FALSE(os::battery(root));
}

TEST(Processes, FiguresAsTheProcessListerGivesThem) {
    auto root = Fixture::machine();
    auto hertz = uint64_t(sysconf(_SC_CLK_TCK));
    auto page = int64_t(sysconf(_SC_PAGESIZE));
    // Started 1507.00 s after boot, so it has lived 100 whole seconds at uptime 1607.62.
    auto start = 1507 * hertz;
    struct Case { int pid; std::string name; uint64_t used; double cpu; };
    const Case cases[] = {
        {30, "idle", 0, 0.0},
        {31, "tenths cut", hertz * 1234 / 1000, 1.2},      // 1.234 % shows as 1.2
        {32, "multi threaded", hertz * 150, 150.0},       // whole percents from 100 on
        {33, "name (with) parens", hertz * 5, 5.0},
    };
    for (auto& c : cases) Fixture::process(root, c.pid, c.name, c.used, start, 10);
    auto procs = Procs::all(root);
    ASSERT_EQ(procs.size(), std::size(cases));
    for (size_t i = 0; i < procs.size(); i++) {
        EXPECT_EQ(procs[i].pid, cases[i].pid);
        EXPECT_DOUBLE_EQ(procs[i].cpu, cases[i].cpu) << cases[i].name;
        EXPECT_EQ(procs[i].rss, 10 * page);
        EXPECT_DOUBLE_EQ(*procs[i].started, 1797422775.0 + 1507);
        EXPECT_EQ(procs[i].path, cases[i].name) << "no executable or command line: the name stands in";
    }
    auto load = os::processes(root, os::Detail::load);
    EXPECT_EQ(load[3].name, "name (with) parens");
}

// A machine up for weeks writes a longer uptime line than the captured one; the figures must not
// depend on how the text of that line is held.
TEST(Processes, AMachineUpForWeeks) {
    auto root = Fixture::machine();
    auto hertz = uint64_t(sysconf(_SC_CLK_TCK));
    Fixture::file(root + "/proc/uptime", "3462218.97 13270015.06\n");
    Fixture::process(root, 30, "busy", hertz * 50, (3462218 - 100) * hertz);
    EXPECT_DOUBLE_EQ(Procs::all(root).at(0).cpu, 50.0);
    // The live view measures over the interval between two readings, not over the lifetime.
    os::ProcessLoads loads(root);
    EXPECT_DOUBLE_EQ(loads.read().at(0).cpu, 0.0) << "nothing is known before a second reading";
    Fixture::file(root + "/proc/uptime", "3462228.97 13270015.06\n");
    Fixture::process(root, 30, "busy", hertz * 60, (3462218 - 100) * hertz);
    EXPECT_DOUBLE_EQ(loads.read().at(0).cpu, 100.0);
}

TEST(Processes, PathsNamesAndBrokenEntries) {
    auto root = Fixture::machine();
    Fixture::process(root, 41, "gnome-shell-cal", 0, 0);  // cut to 15 characters by the kernel
    Fixture::file(root + "/proc/41/cmdline", std::string("/usr/libexec/gnome-shell-calendar-server\0--x\0", 45));
    Fixture::process(root, 42, "Code Helper", 0, 0);
    Fixture::link("/Applications/My Code.app/Contents/MacOS/Code Helper (deleted)", root + "/proc/42/exe");
    Fixture::process(root, 43, "python3", 0, 0);
    Fixture::file(root + "/proc/43/cmdline", std::string("/usr/bin/python3\0-m\0http.server\0", 32));
    Fixture::folder(root + "/proc/44");
    Fixture::file(root + "/proc/44/stat", "44 (half a line\n");
    Fixture::folder(root + "/proc/self");
    Fixture::file(root + "/proc/self/stat", "1 (init) S");
    Fixture::file(root + "/proc/uptime", "");  // no age: no percentage, but still listed

    auto procs = Procs::all(root);
    ASSERT_EQ(procs.size(), 3u);
    EXPECT_EQ(procs[0].path, "/usr/libexec/gnome-shell-calendar-server");
    EXPECT_EQ(procs[1].path, "/Applications/My Code.app/Contents/MacOS/Code Helper") << "spaces kept, (deleted) dropped";
    EXPECT_EQ(procs[2].path, "/usr/bin/python3");
    auto load = os::processes(root, os::Detail::load);
    EXPECT_EQ(load[0].name, "gnome-shell-calendar-server");
    EXPECT_EQ(load[1].path, "") << "the live view reads no paths";
}

TEST(Processes, ThisMachineListsItself) {
    auto procs = Procs::all();
    auto self = std::find_if(procs.begin(), procs.end(), [](auto& p) { return p.pid == getpid(); });
    ASSERT_NE(self, procs.end());
    char exe[4096];
    auto n = readlink("/proc/self/exe", exe, sizeof exe);
    EXPECT_EQ(self->path, std::string(exe, size_t(n)));
    EXPECT_GT(self->rss, 0);
    ASSERT_TRUE(self->started);
    EXPECT_NEAR(*self->started, double(time(nullptr)), 600);
}

// On the live machine the view reads a process again only when its processor clock has moved:
// an idle one keeps its figures with no load, and one that changed program and ran shows the
// program it runs now.
TEST(Processes, TheLiveViewReadsAgainWhatRan) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t waiting = fork();
    if (waiting == 0) {
        char c;
        if (read(go[0], &c, 1) == 1) execl("/bin/sh", "sh", "-c", "while :; do :; done", nullptr);
        _exit(0);
    }
    close(go[0]);
    auto of = [](const std::vector<os::Process>& procs, pid_t pid) {
        auto p = std::find_if(procs.begin(), procs.end(), [&](auto& q) { return q.pid == pid; });
        return p == procs.end() ? os::Process{0, 0, std::nullopt, -1, "", ""} : *p;
    };
    os::ProcessLoads loads;
    for (int settled = 0; settled < 2; settled++) {  // the child has long been waiting by the last
        loads.read();
        usleep(300000);
    }
    auto idle = of(loads.read(), waiting);
    EXPECT_EQ(idle.cpu, 0);
    EXPECT_EQ(idle.name, "unit_tests");

    ASSERT_EQ(write(go[1], "x", 1), 1);
    usleep(300000);
    auto running = of(loads.read(), waiting);
    kill(waiting, SIGKILL);
    waitpid(waiting, nullptr, 0);
    close(go[1]);
    EXPECT_GT(running.cpu, 0);
    EXPECT_EQ(running.name, "sh");
}

TEST(Battery, OwnBatteryOnly) {
    struct Case { std::map<std::string, std::string> files; std::optional<std::map<std::string, int64_t>> figures; };
    const Case cases[] = {
        {{{"AC/type", "Mains\n"}}, std::nullopt},
        {{{"hidpp_battery_0/type", "Battery\n"}, {"hidpp_battery_0/scope", "Device\n"}}, std::nullopt},
        {{{"BAT0/type", "Battery\n"}, {"BAT0/present", "0\n"}}, std::nullopt},
        {{{"BAT0/type", "Battery\n"}, {"BAT0/energy_full_design", "57000000\n"}, {"BAT0/energy_full", "49020000\n"},
          {"BAT0/charge_full", "1\n"}, {"BAT0/cycle_count", "312\n"}},
         std::map<std::string, int64_t>{{"AppleRawMaxCapacity", 49020000}, {"CycleCount", 312}, {"DesignCapacity", 57000000}}},
        {{{"BAT1/type", "Battery\n"}, {"BAT1/charge_full_design", "4400000\n"}, {"BAT1/charge_full", "4100000\n"}},
         std::map<std::string, int64_t>{{"AppleRawMaxCapacity", 4100000}, {"DesignCapacity", 4400000}}},
    };
    for (auto& c : cases) {
        auto root = Fixture::scratch() + "/machine";
        for (auto& [name, content] : c.files) Fixture::file(root + "/sys/class/power_supply/" + name, content);
        EXPECT_EQ(os::battery(root), c.figures) << c.files.begin()->first;
    }
}

// A loopback server in this process: both ends of its connections are ours.
struct Loopback {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    Loopback() {
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at);
        listen(server, 4);
        getsockname(server, reinterpret_cast<sockaddr*>(&at), &len);
    }
    ~Loopback() { close(server); }
    std::pair<int, int> connection() {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at);
        return {client, accept(server, nullptr, nullptr)};
    }
};

os::Flow mine(const std::vector<os::Flow>& flows) {
    std::string tail = "." + std::to_string(getpid());
    for (auto& f : flows)
        if (f.label.size() > tail.size() && f.label.compare(f.label.size() - tail.size(), tail.size(), tail) == 0) return f;
    return {"", -1, -1};
}

TEST(Traffic, CountsThisProgramsConnections) {
    os::Traffic traffic;
    Loopback loop;
    auto [client, peer] = loop.connection();
    auto [idle, idlePeer] = loop.connection();
    auto before = traffic.read();
    if (before.empty()) GTEST_SKIP() << "the kernel gives no socket statistics here";
    auto first = mine(before);
    ASSERT_FALSE(first.label.empty());

    std::string block(100000, 'x');
    ASSERT_EQ(write(client, block.data(), block.size()), ssize_t(block.size()));
    for (size_t got = 0; got < block.size();) got += size_t(read(peer, block.data(), block.size()));
    auto after = mine(traffic.read());
    // Sent by one end, received by the other: both count for this program.
    EXPECT_GE(after.in - first.in, 100000);
    EXPECT_GE(after.out - first.out, 100000);

    // The busy connection closes; what it moved stays counted while the program lives on.
    close(peer);
    close(client);
    auto closed = mine(traffic.read());
    EXPECT_EQ(closed.label, after.label);
    EXPECT_GE(closed.in, after.in);
    EXPECT_GE(closed.out, after.out);
    close(idle);
    close(idlePeer);
}

// A captured /proc that shows one process holding the given sockets by their descriptor links.
uint64_t inodeOf(int fd) {
    struct stat st;
    fstat(fd, &st);
    return st.st_ino;
}

void holds(const std::string& root, const std::string& pid, const std::string& comm, std::vector<int> fds) {
    Fixture::file(root + "/proc/" + pid + "/comm", comm + "\n");
    std::filesystem::create_directories(root + "/proc/" + pid + "/fd");
    for (auto fd : fds)
        std::filesystem::create_symlink("socket:[" + std::to_string(inodeOf(fd)) + "]",
                                        root + "/proc/" + pid + "/fd/" + std::to_string(fd));
}

bool labelled(const std::vector<os::Flow>& flows, const std::string& label) {
    return std::ranges::any_of(flows, [&](auto& f) { return f.label == label; });
}

// A socket's program is looked for once: it keeps it after the process listing no longer shows
// it, and only a socket that is new is looked for again.
TEST(Traffic, LooksOnlyForNewSockets) {
    auto root = Fixture::scratch() + "/machine";
    os::Traffic traffic(root);
    Loopback loop;
    auto [client, peer] = loop.connection();
    holds(root, "412", "Mail", {client, peer});
    if (os::Traffic().read().empty()) GTEST_SKIP() << "the kernel gives no socket statistics here";
    EXPECT_TRUE(labelled(traffic.read(), "Mail.412"));

    std::filesystem::remove_all(root + "/proc");
    auto [other, otherPeer] = loop.connection();
    holds(root, "77", "curl", {other, otherPeer});
    auto second = traffic.read();
    EXPECT_TRUE(labelled(second, "Mail.412"));
    EXPECT_TRUE(labelled(second, "curl.77"));
    for (auto fd : {client, peer, other, otherPeer}) close(fd);
}

}  // namespace
