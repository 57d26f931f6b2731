#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>

#include "platform/linux/proc.h"
#include "platform/os.h"

// Per-program traffic from the kernel's socket statistics: every TCP socket with its bytes
// received and acknowledged (inet_diag with TCP info), tied to its program through the socket
// links in /proc/<pid>/fd.
namespace os {
namespace {

// One TCP socket's bytes received and acknowledged, and the user it belongs to.
struct Counted { uint64_t in, out; uint32_t uid; };

// Asks for every TCP socket of one address family that is not listening, with its TCP info.
bool ask(int fd, uint8_t family) {
    struct {
        nlmsghdr head;
        inet_diag_req_v2 req;
    } msg{};
    msg.head.nlmsg_len = sizeof msg;
    msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    msg.req.sdiag_family = family;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = 0xfff & ~(1u << 10);  // all states but listening (TCP_LISTEN = 10)
    msg.req.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    return send(fd, &msg, sizeof msg, 0) == ssize_t(sizeof msg);
}

void take(const nlmsghdr* h, std::map<uint64_t, Counted>& into) {
    auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (!m->idiag_inode) return;
    int left = int(h->nlmsg_len) - int(NLMSG_LENGTH(sizeof *m));
    for (auto* a = reinterpret_cast<const rtattr*>(m + 1); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        // Older kernels send a shorter TCP info without these two counters.
        if (a->rta_type != INET_DIAG_INFO || RTA_PAYLOAD(a) < offsetof(tcp_info, tcpi_bytes_received) + 8) continue;
        tcp_info info{};
        std::memcpy(&info, RTA_DATA(a), std::min<size_t>(RTA_PAYLOAD(a), sizeof info));
        into[m->idiag_inode] = {info.tcpi_bytes_received, info.tcpi_bytes_acked, m->idiag_uid};
    }
}

// Reads the answers to one request until the kernel says it is done; false when it refuses.
bool collect(int fd, std::map<uint64_t, Counted>& into) {
    alignas(nlmsghdr) char buf[32768];
    for (;;) {
        auto n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        int left = int(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            take(h, into);
        }
    }
}

std::optional<std::map<uint64_t, Counted>> sockets() {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    std::map<uint64_t, Counted> found;
    bool ok = ask(fd, AF_INET) && collect(fd, found);
    // A machine without IPv6 refuses that half only.
    if (ok && ask(fd, AF_INET6)) collect(fd, found);
    close(fd);
    if (!ok) return std::nullopt;
    return found;
}

// The socket inode behind one descriptor link ("socket:[123]"); 0 for anything else.
uint64_t socketOf(int folder, const char* fd) {
    char buf[64];
    auto n = readlinkat(folder, fd, buf, sizeof buf - 1);
    if (n < 9 || std::strncmp(buf, "socket:[", 8) != 0) return 0;
    buf[n] = 0;
    return std::strtoull(buf + 8, nullptr, 10);
}

// The descriptor numbers of one process, read in one batch; none when they may not be read
// (another user's process).
std::vector<std::string> descriptors(const std::string& folder, int& fd) {
    fd = open((folder + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    return procfs::entries(fd);
}

// Another user's descriptors may not be read: their sockets are never looked for.
bool ours(uint32_t uid) {
    auto me = geteuid();
    return me == 0 || uid == me;
}

}  // namespace

// The program behind each socket not known yet, as "name.pid", looked for in the processes that
// held sockets before first and no further than the last one found.
std::map<uint64_t, Traffic::Owner> Traffic::search(std::set<uint64_t> wanted) const {
    std::map<uint64_t, Owner> out;
    std::vector<int> pids;
    for (auto& name : procfs::entries(root + "/proc"))
        if (name.find_first_not_of("0123456789") == std::string::npos) pids.push_back(std::atoi(name.c_str()));
    std::stable_partition(pids.begin(), pids.end(), [&](int pid) { return holders.contains(pid); });
    for (auto pid : pids) {
        if (wanted.empty()) break;
        auto folder = root + "/proc/" + std::to_string(pid);
        int fd;
        std::string label;
        for (auto& name : descriptors(folder, fd)) {
            auto inode = socketOf(fd, name.c_str());
            if (!inode || !wanted.erase(inode)) continue;
            if (label.empty()) {
                auto comm = procfs::read(folder + "/comm");
                while (!comm.empty() && comm.back() == '\n') comm.pop_back();
                label = comm + "." + std::to_string(pid);
            }
            out[inode] = {label, pid};
        }
        if (fd >= 0) close(fd);
    }
    return out;
}

// A socket keeps its program for as long as it lives, so only sockets not seen before are
// looked for, and when there are none no process is read at all.
std::vector<Flow> Traffic::read() {
    auto now = sockets();
    if (!now) {
        socks.clear();
        totals.clear();
        return {};
    }
    std::set<uint64_t> fresh;
    for (auto& [inode, c] : *now)
        if (!socks.contains(inode) && ours(c.uid)) fresh.insert(inode);
    auto found = fresh.empty() ? std::map<uint64_t, Owner>{} : search(std::move(fresh));
    std::map<uint64_t, Sock> seen;
    std::map<std::string, std::pair<double, double>> next;
    holders.clear();
    for (auto& [inode, c] : *now) {
        // A socket seen before adds what it moved since; a new one all it has moved.
        Sock s{0, 0, {}};
        if (auto was = socks.find(inode); was != socks.end()) s = was->second;
        else if (auto f = found.find(inode); f != found.end()) s.owner = f->second;
        if (c.in < s.in || c.out < s.out) s.in = s.out = 0;
        seen[inode] = {c.in, c.out, s.owner};
        if (s.owner.label.empty()) continue;
        holders.insert(s.owner.pid);
        auto& t = next.try_emplace(s.owner.label, totals.count(s.owner.label) ? totals[s.owner.label] : std::pair(0.0, 0.0))
                      .first->second;
        t.first += double(c.in - s.in);
        t.second += double(c.out - s.out);
    }
    socks = std::move(seen);
    totals = std::move(next);
    std::vector<Flow> out;
    for (auto& [label, t] : totals) out.push_back({label, t.first, t.second});
    return out;
}

}  // namespace os
