// Processor time of one live sample among 300 processes that hold 20,000 open descriptors, every
// sample reading the per-program traffic too (its clock moves two seconds a sample, past the
// pause between traffic readings), beside `ps aux` listing the same processes in the same run.
// Sleeping children make up the count when the machine runs fewer than 300; one of them holds
// a loopback connection, so there are sockets to tell by program.
//
//   sample:        no socket opened between samples (the usual round)
//   sample_new:    a connection opened and closed between samples, so every round looks for
//                  the owner of a new socket
//   sample_search: the same, the connection's descriptors in flight inside a local socket, held
//                  by no process: every round reads every descriptor of every process in vain
//   ps_aux:        the processor time of one `ps aux` run, as the kernel accounts it
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "monitor/monitor.h"
#include "platform/os.h"

namespace {

constexpr size_t wanted = 300, descriptors = 20000;

// A loopback server; both ends of its connections are in this process or its children.
struct Loopback {
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    Loopback() {
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at);
        listen(server, 16);
        getsockname(server, reinterpret_cast<sockaddr*>(&at), &len);
    }
    ~Loopback() { close(server); }
    std::pair<int, int> connection() const {
        int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        return {client, accept4(server, nullptr, nullptr, SOCK_CLOEXEC)};
    }
};

struct Sleepers {
    std::vector<pid_t> pids;
    explicit Sleepers(const Loopback& loop) {
        auto have = os::processes("/", os::Detail::load).size();
        size_t count = have < wanted ? wanted - have : 1;
        for (size_t i = 0; i < count; i++) {
            pid_t pid = fork();
            if (pid == 0) hold(i == 0 ? &loop : nullptr, descriptors / count);
            if (pid < 0) break;
            pids.push_back(pid);
        }
    }
    [[noreturn]] static void hold(const Loopback* loop, size_t files) {
        for (size_t i = 0; i < files; i++) open("/dev/null", O_RDONLY);
        if (loop) loop->connection();
        pause();
        _exit(0);
    }
    ~Sleepers() {
        for (auto pid : pids) kill(pid, SIGKILL);
        for (auto pid : pids) waitpid(pid, nullptr, 0);
    }
};

// Every sample reads the traffic, as though two seconds had passed since the last.
Monitor live() {
    return Monitor({"/", [t = 0.0]() mutable { return t += 2; }, nullptr});
}

void sample(benchmark::State& state) {
    Loopback loop;
    Sleepers sleepers(loop);
    usleep(200000);
    auto monitor = live();
    monitor.sample();
    for (auto _ : state) benchmark::DoNotOptimize(monitor.sample());
    state.counters["processes"] = double(os::processes("/", os::Detail::load).size());
}
BENCHMARK(sample)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void sample_new(benchmark::State& state) {
    Loopback loop;
    Sleepers sleepers(loop);
    usleep(200000);
    auto monitor = live();
    monitor.sample();
    for (auto _ : state) {
        state.PauseTiming();
        auto [a, b] = loop.connection();
        state.ResumeTiming();
        benchmark::DoNotOptimize(monitor.sample());
        state.PauseTiming();
        close(a);
        close(b);
        state.ResumeTiming();
    }
}
BENCHMARK(sample_new)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Descriptors sent over a local socket and not yet received belong to no process.
void post(int channel, int a, int b) {
    int fds[2] = {a, b};
    char byte = 0, control[CMSG_SPACE(sizeof fds)] = {};
    iovec data{&byte, 1};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    auto* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    memcpy(CMSG_DATA(c), fds, sizeof fds);
    sendmsg(channel, &msg, 0);
}

void collect(int channel) {
    char byte, control[CMSG_SPACE(2 * sizeof(int))];
    iovec data{&byte, 1};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(channel, &msg, MSG_CMSG_CLOEXEC) <= 0) return;
    int fds[2];
    memcpy(fds, CMSG_DATA(CMSG_FIRSTHDR(&msg)), sizeof fds);
    close(fds[0]);
    close(fds[1]);
}

void sample_search(benchmark::State& state) {
    Loopback loop;
    Sleepers sleepers(loop);
    usleep(200000);
    int channel[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel);
    auto monitor = live();
    monitor.sample();
    for (auto _ : state) {
        state.PauseTiming();
        auto [a, b] = loop.connection();
        post(channel[0], a, b);
        close(a);
        close(b);
        state.ResumeTiming();
        benchmark::DoNotOptimize(monitor.sample());
        state.PauseTiming();
        collect(channel[1]);
        state.ResumeTiming();
    }
    close(channel[0]);
    close(channel[1]);
}
BENCHMARK(sample_search)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// ps's processor time is the child's own, read from the kernel when it is reaped.
void ps_aux(benchmark::State& state) {
    Loopback loop;
    Sleepers sleepers(loop);
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl("/bin/ps", "ps", "aux", nullptr);
            _exit(127);
        }
        int status;
        rusage use{};
        wait4(pid, &status, 0, &use);
        state.SetIterationTime(double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                               double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6);
    }
}
BENCHMARK(ps_aux)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
