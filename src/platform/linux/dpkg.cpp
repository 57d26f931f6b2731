#include "platform/linux/dpkg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include "core/paths.h"
#include "core/shell.h"

// dpkg keeps the files of each installed package in info/PACKAGE.list, one path a line, the
// name with its architecture (PACKAGE:ARCH.list) when the package may be installed for several
// (dpkg's lib/dpkg/db-fsys-files.c reads them; `dpkg-query -S` loads every one of them on each
// call). Reading only the lines asked about, on every core,
// answers the same question without a process and in a fraction of the time.
namespace os::dpkg {
namespace {

std::string database() {
    const char* dir = getenv("DPKG_ADMINDIR");
    return dir && *dir == '/' ? dir : "/var/lib/dpkg";
}

// The database changes as dpkg rewrites its status file and replaces file lists in info/ (each
// by a rename, which changes the folder).
struct Stamp {
    std::string at;
    timespec status{}, info{};
    bool operator==(const Stamp& o) const {
        return at == o.at && status.tv_sec == o.status.tv_sec && status.tv_nsec == o.status.tv_nsec &&
               info.tv_sec == o.info.tv_sec && info.tv_nsec == o.info.tv_nsec;
    }
};

Stamp stamp(const std::string& at) {
    Stamp s{at};
    if (auto st = info(at + "/status")) s.status = st->st_mtim;
    if (auto st = info(at + "/info")) s.info = st->st_mtim;
    return s;
}

// What has been asked since the database last changed: the owner of each path and the line of
// each package, "" for none.
struct Known {
    Stamp when;
    std::map<std::string, std::string> owner, line;
};

std::mutex lock;
Known known;

std::vector<std::string> lists(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& name : names(folder))
        if (name.size() > 5 && name.ends_with(".list")) out.push_back(name);
    return out;
}

// The first package by name where several list one path (the architectures of one package).
void claim(std::map<std::string, std::string>& into, std::string_view path, const std::string& package) {
    auto [it, fresh] = into.try_emplace(std::string(path), package);
    if (!fresh && package < it->second) it->second = package;
}

// A whole file into a buffer each thread keeps, so that a thousand lists cost no allocation.
std::string_view whole(const std::string& path) {
    thread_local std::string buffer(1 << 16, 0);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    size_t have = 0;
    for (;;) {
        if (have == buffer.size()) buffer.resize(buffer.size() * 2);
        auto got = read(fd, buffer.data() + have, buffer.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += size_t(got);
    }
    close(fd);
    return {buffer.data(), have};
}

std::map<std::string, std::string> search(const std::string& at, const std::set<std::string>& wanted) {
    std::unordered_set<std::string_view> asked(wanted.begin(), wanted.end());
    // Most lines are told apart by their length alone.
    std::vector<bool> lengths;
    for (auto& p : wanted) {
        if (p.size() >= lengths.size()) lengths.resize(p.size() + 1);
        lengths[p.size()] = true;
    }
    auto files = lists(at + "/info");
    std::map<std::string, std::string> out;
    std::mutex into;
    tbb::parallel_for(size_t(0), files.size(), [&](size_t i) {
        auto rest = whole(at + "/info/" + files[i]);
        while (!rest.empty()) {
            auto end = rest.find('\n');
            auto line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.size() >= lengths.size() || !lengths[line.size()] || !asked.contains(line)) continue;
            std::lock_guard hold(into);
            claim(out, line, files[i].substr(0, files[i].size() - 5));
        }
    });
    return out;
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        auto end = std::min(text.find(by, at), text.size());
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// One question to dpkg-query for all of them; a package asked without its architecture is
// answered by the line of its one installed architecture.
std::map<std::string, std::string> ask(const std::set<std::string>& packages) {
    std::vector<std::string> args = {"-W", "-f=${binary:Package}\t${Version}\t${Installed-Size}\t${Essential}\t${Priority}\n", "--"};
    args.insert(args.end(), packages.begin(), packages.end());
    std::map<std::string, std::string> out;
    for (auto& line : split(Shell::run("/usr/bin/dpkg-query", args, 60).out, '\n')) {
        auto name = line.substr(0, line.find('\t'));
        out[name] = line;
        out[name.substr(0, name.find(':'))] = line;
    }
    return out;
}

// The cache of answers, started afresh when the database changed.
Known& current(const Stamp& now) {
    if (!(known.when == now)) known = {now, {}, {}};
    return known;
}

// The answers of `table` for keys: those known since the database last changed, and for the
// others what `fetch` finds (asked outside the lock, once for all of them), kept for next time.
template <typename Fetch>
std::map<std::string, std::string> answers(const std::vector<std::string>& keys,
                                           std::map<std::string, std::string> Known::*table, Fetch fetch) {
    auto now = stamp(database());
    std::set<std::string> missing;
    {
        std::lock_guard hold(lock);
        for (auto& key : keys)
            if (!(current(now).*table).contains(key)) missing.insert(key);
    }
    auto found = missing.empty() ? std::map<std::string, std::string>{} : fetch(missing);
    std::lock_guard hold(lock);
    auto& kept = current(now).*table;
    for (auto& key : missing) kept[key] = found.contains(key) ? found[key] : "";
    std::map<std::string, std::string> out;
    for (auto& key : keys)
        if (auto k = kept.find(key); k != kept.end() && !k->second.empty()) out[key] = k->second;
    return out;
}

}  // namespace

std::map<std::string, std::string> facts(const std::vector<std::string>& packages) {
    return answers(packages, &Known::line, [](const std::set<std::string>& missing) { return ask(missing); });
}

std::map<std::string, std::string> owners(const std::vector<std::string>& paths) {
    auto at = database();
    return answers(paths, &Known::owner, [&](const std::set<std::string>& missing) { return search(at, missing); });
}

}  // namespace os::dpkg
