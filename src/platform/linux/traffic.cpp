#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

struct Counted { uint64_t in, out; };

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
        into[m->idiag_inode] = {info.tcpi_bytes_received, info.tcpi_bytes_acked};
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

// The program behind each socket, as "name.pid"; sockets of other users' programs stay unknown.
std::map<uint64_t, std::string> owners(const std::string& root, const std::map<uint64_t, Counted>& socks) {
    std::map<uint64_t, std::string> out;
    for (auto& pid : procfs::entries(root + "/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto folder = root + "/proc/" + pid;
        std::string label;
        for (auto& fd : procfs::entries(folder + "/fd")) {
            char buf[64];
            auto n = readlink((folder + "/fd/" + fd).c_str(), buf, sizeof buf - 1);
            if (n < 9 || std::strncmp(buf, "socket:[", 8) != 0) continue;
            buf[n] = 0;
            auto inode = std::strtoull(buf + 8, nullptr, 10);
            if (!socks.count(inode) || out.count(inode)) continue;
            if (label.empty()) {
                auto stat = procfs::read(folder + "/comm");
                while (!stat.empty() && stat.back() == '\n') stat.pop_back();
                label = stat + "." + pid;
            }
            out[inode] = label;
        }
    }
    return out;
}

}  // namespace

std::vector<Flow> Traffic::read() {
    auto now = sockets();
    if (!now) {
        socks.clear();
        totals.clear();
        return {};
    }
    auto owner = owners(root, *now);
    std::map<uint64_t, Sock> seen;
    std::map<std::string, std::pair<double, double>> next;
    for (auto& [inode, label] : owner) {
        auto c = (*now)[inode];
        // A socket seen before adds what it moved since; a new one all it has moved.
        Counted from{0, 0};
        if (auto was = socks.find(inode); was != socks.end() && was->second.label == label && c.in >= was->second.in &&
                                          c.out >= was->second.out)
            from = {was->second.in, was->second.out};
        auto& t = next.try_emplace(label, totals.count(label) ? totals[label] : std::pair(0.0, 0.0)).first->second;
        t.first += double(c.in - from.in);
        t.second += double(c.out - from.out);
        seen[inode] = {c.in, c.out, label};
    }
    socks = std::move(seen);
    totals = std::move(next);
    std::vector<Flow> out;
    for (auto& [label, t] : totals) out.push_back({label, t.first, t.second});
    return out;
}

}  // namespace os
