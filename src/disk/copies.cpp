#include "disk/copies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/paths.h"
#include "core/quiet.h"
#include "core/wording.h"
#include "kinds/kinds.h"
#include "platform/os.h"
#include "removal/bin.h"
#include "removal/registry.h"

namespace {

constexpr size_t sample = 65'536;
constexpr int64_t tailFrom = 131'073;
constexpr size_t largestWindow = 16'777'216;  // of each file, before the files that differ leave
constexpr size_t readTogether = 268'435'456;  // the windows of all files, between two looks at the clock
constexpr size_t largestPiece = 262'144;      // of each file, compared at once
constexpr size_t inCache = 4'194'304;         // the pieces of all files of one comparison

using Clock = std::chrono::steady_clock;
using Batch = std::vector<Walk::File>;

// A candidate open for reading. It is opened without following a link and without waiting (a
// FIFO or a device put in its place would block or never end), and without marking it as read;
// it counts only as a regular file that is still the one the walk saw.
struct Opened {
    int fd = -1;
    explicit Opened(const Walk::File& f) {
        fd = openQuietly(f.path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && !same(f)) {
            close(fd);
            fd = -1;
        }
    }
    Opened(Opened&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Opened(const Opened&) = delete;
    ~Opened() { if (fd >= 0) close(fd); }

    bool same(const Walk::File& f) const {
        struct stat st;
        return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == f.device &&
               uint64_t(st.st_ino) == f.inode && st.st_size == f.length && st.st_mtim.tv_sec == f.changed &&
               os::mountId(fd, "").value_or(0) == f.mount;
    }
};

// Reads n bytes at offset, all of them or none.
bool readAt(int fd, char* into, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        auto r = pread(fd, into + got, n - got, at + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// The first 64 KiB, and the last 64 KiB of a file long enough to have a separate tail. The
// digest only sorts candidates: files are offered as copies after a comparison byte for byte.
std::optional<XXH128_hash_t> sampled(const Walk::File& f) {
    Opened file(f);
    if (file.fd < 0) return std::nullopt;
    thread_local std::vector<char> buffer(2 * sample);
    size_t head = size_t(std::min<int64_t>(f.length, sample));
    if (!readAt(file.fd, buffer.data(), head, 0)) return std::nullopt;
    size_t n = head;
    if (f.length >= tailFrom) {
        if (!readAt(file.fd, buffer.data() + head, sample, off_t(f.length - int64_t(sample)))) return std::nullopt;
        n += sample;
    }
    return XXH3_128bits(buffer.data(), n);
}

// Files of one length whose samples agree, split into the sets of byte-identical files. The
// files are read a window at a time, and each window piece by piece, the pieces shared out
// among the cores; a piece is small enough that what the files hold there stays in the cache
// while it is compared. A file leaves as soon as it differs from every other, so near-copies
// cost only the windows up to their first difference. Past the deadline the comparison is
// given up and finds no set.
class Side {
public:
    Side(const Batch& files, Clock::time_point deadline) : deadline(deadline) {
        for (auto& f : files) {
            Opened o(f);
            if (o.fd < 0) continue;
            posix_fadvise(o.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            members.push_back({f, std::move(o)});
        }
        if (members.empty()) return;
        length = members[0].file.length;
        window = std::clamp(readTogether / members.size() / 4096 * 4096, size_t(65'536), largestWindow);
    }

    std::vector<Batch> sets() {
        if (members.size() < 2) return {};
        std::vector<std::vector<size_t>> classes(1);
        for (size_t i = 0; i < members.size(); i++) classes[0].push_back(i);
        for (int64_t at = 0; at < length && !classes.empty(); at += int64_t(window)) {
            if (Clock::now() > deadline) return {};
            size_t n = size_t(std::min<int64_t>(int64_t(window), length - at));
            std::vector<std::vector<size_t>> next;
            for (auto& c : classes)
                for (auto& split : apart(c, n, at))
                    if (split.size() >= 2) next.push_back(std::move(split));
            classes = std::move(next);
        }
        std::vector<Batch> out;
        for (auto& c : classes) {
            out.emplace_back();
            for (auto i : c) out.back().push_back(members[i].file);
        }
        return out;
    }

private:
    struct Member {
        Walk::File file;
        Opened open;
    };

    static constexpr size_t unread = SIZE_MAX;

    // Splits a class by the next n bytes of its files, keeping the order of the files; a file
    // that cannot be read leaves. In each piece, each file is given the first file of the
    // class that holds the same there; files given the same in every piece are alike.
    std::vector<std::vector<size_t>> apart(const std::vector<size_t>& c, size_t n, int64_t at) {
        size_t k = c.size();
        size_t size = std::clamp(inCache / k / 4096 * 4096, size_t(4096), largestPiece);
        size_t pieces = (n + size - 1) / size;
        std::vector<size_t> given(pieces * k);
        tbb::parallel_for(size_t(0), pieces, [&](size_t p) {
            size_t from = p * size;
            inPiece(c, at + int64_t(from), std::min(size, n - from), &given[p * k]);
        });
        std::map<std::vector<size_t>, size_t> where;
        std::vector<std::vector<size_t>> out;
        for (size_t j = 0; j < k; j++) {
            std::vector<size_t> key;
            for (size_t p = 0; p < pieces; p++) key.push_back(given[p * k + j]);
            if (std::find(key.begin(), key.end(), unread) != key.end()) continue;
            auto [it, fresh] = where.emplace(std::move(key), out.size());
            if (fresh) out.emplace_back();
            out[it->second].push_back(c[j]);
        }
        return out;
    }

    // What each file of a class holds in one piece: the first file of the class that holds
    // the same there (itself when none before it does), or unread. Only the pieces of those
    // first files are kept while the others are read and compared with them.
    void inPiece(const std::vector<size_t>& c, int64_t at, size_t len, size_t* given) const {
        thread_local std::vector<std::vector<char>> held;
        std::vector<size_t> firsts;
        for (size_t j = 0; j < c.size(); j++) {
            if (held.size() <= firsts.size()) held.emplace_back();
            auto& into = held[firsts.size()];
            if (into.size() < len) into.resize(len);
            given[j] = unread;
            if (!readAt(members[c[j]].open.fd, into.data(), len, off_t(at))) continue;
            for (size_t r = 0; r < firsts.size() && given[j] == unread; r++)
                if (memcmp(held[r].data(), into.data(), len) == 0) given[j] = firsts[r];
            if (given[j] != unread) continue;
            given[j] = j;
            firsts.push_back(j);
        }
    }

    Clock::time_point deadline;
    std::vector<Member> members;
    int64_t length = 0;
    size_t window = largestWindow;
};

// One file reached by two names (a bind mount, a hard link) is compared once, by the first.
Batch once(const Batch& group) {
    std::set<std::pair<uint64_t, uint64_t>> seen;
    Batch out;
    for (auto& f : group)
        if (seen.insert({f.device, f.inode}).second) out.push_back(f);
    return out;
}

// Splits files by their samples, keeping each part in the order the files came; a file that
// cannot be sampled is left out.
std::vector<Batch> bySample(const Batch& files) {
    std::vector<std::optional<XXH128_hash_t>> digests(files.size());
    tbb::parallel_for(size_t(0), files.size(), [&](size_t i) { digests[i] = sampled(files[i]); });
    std::map<std::pair<uint64_t, uint64_t>, size_t> where;
    std::vector<Batch> out;
    for (size_t i = 0; i < files.size(); i++) {
        if (!digests[i]) continue;
        auto [it, fresh] = where.emplace(std::pair{digests[i]->high64, digests[i]->low64}, out.size());
        if (fresh) out.emplace_back();
        out[it->second].push_back(files[i]);
    }
    return out;
}

// The sets of one size group.
std::vector<Batch> sameIn(const Batch& group, Clock::time_point deadline) {
    auto parts = bySample(once(group));
    std::erase_if(parts, [](auto& part) { return part.size() < 2; });
    std::vector<std::vector<Batch>> found(parts.size());
    tbb::parallel_for(size_t(0), parts.size(), [&](size_t i) { found[i] = Side(parts[i], deadline).sets(); });
    std::vector<Batch> sets;
    for (auto& part : found)
        for (auto& set : part) sets.push_back(std::move(set));
    return sets;
}

// The size groups of two or more files, those that may free the most first.
std::vector<Batch> sizeGroups(const std::vector<Walk::File>& loose) {
    std::map<int64_t, Batch> bySize;
    for (auto& f : loose) bySize[f.length].push_back(f);
    std::vector<Batch> groups;
    for (auto& [length, files] : bySize)
        if (files.size() >= 2) groups.push_back(std::move(files));
    std::stable_sort(groups.begin(), groups.end(), [](auto& a, auto& b) {
        return int64_t(a.size() - 1) * a[0].length > int64_t(b.size() - 1) * b[0].length;
    });
    return groups;
}

}  // namespace

// Every core takes the next size group in order, so groups start largest first and the
// progress counts up; each group's sets land in its own slot, so the result is the same as
// comparing them one after another.
std::vector<std::vector<Walk::File>> Walk::copies(double seconds, const Compared& progress) const {
    auto groups = sizeGroups(loose);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::vector<Batch>> found(groups.size());
    std::mutex taking;
    size_t next = 0;
    auto take = [&]() -> std::optional<size_t> {
        std::lock_guard hold(taking);
        if (next >= groups.size() || Clock::now() > deadline || stop) return std::nullopt;
        auto i = next++;
        if ((i + 1) % 20 == 0 && progress) progress(int64_t(i + 1), int64_t(groups.size()));
        return i;
    };
    // Each group is compared in isolation: a core waiting inside one for the others' pieces
    // must not start another taker, which would hold this group's result back until every group
    // is taken, past the budget.
    int cores = tbb::this_task_arena::max_concurrency();
    tbb::parallel_for(0, cores, [&](int) {
        while (auto i = take())
            found[*i] = tbb::this_task_arena::isolate([&] { return sameIn(groups[*i], deadline); });
    }, tbb::simple_partitioner());
    std::vector<Batch> sets;
    for (auto& group : found)
        for (auto& set : group) sets.push_back(std::move(set));
    std::stable_sort(sets.begin(), sets.end(), [](auto& a, auto& b) {
        return int64_t(a.size() - 1) * a[0].size > int64_t(b.size() - 1) * b[0].size;
    });
    return sets;
}

namespace Files {
namespace {

// The copies the page was given, by their ids ("c1", "c2", ...), each with its set.
struct Copy {
    Walk::File file;
    size_t set;
};

std::mutex tableLock;
std::map<std::string, Copy> table;
std::vector<std::vector<std::string>> sets;  // the ids of each set, the copy to keep first
int64_t nextId = 1;

// Two moves at once must not each keep the copy the other takes.
std::mutex moving;

std::vector<std::string> remember(const std::vector<const Walk::File*>& set) {
    std::lock_guard hold(tableLock);
    std::vector<std::string> ids;
    for (auto* f : set) {
        auto id = "c" + std::to_string(nextId++);
        table.emplace(id, Copy{*f, sets.size()});
        ids.push_back(id);
    }
    sets.push_back(ids);
    return ids;
}

// The chosen ids that are known, by set, in the order of each set, each once.
std::map<size_t, std::vector<std::string>> chosenBySet(const std::vector<std::string>& ids) {
    std::lock_guard hold(tableLock);
    std::set<std::string> wanted;
    for (auto& id : ids)
        if (table.contains(id)) wanted.insert(id);
    std::map<size_t, std::vector<std::string>> out;
    for (auto& id : wanted) out[table.at(id).set];
    for (auto& [set, chosen] : out)
        for (auto& id : sets[set])
            if (wanted.contains(id)) chosen.push_back(id);
    return out;
}

Walk::File fileOf(const std::string& id) {
    std::lock_guard hold(tableLock);
    return table.at(id).file;
}

std::vector<std::string> membersOf(size_t set) {
    std::lock_guard hold(tableLock);
    return sets[set];
}

// Why a copy is no longer the file that was compared; none when it still is.
std::optional<std::string> changed(const Walk::File& f) {
    auto st = info(f.path);
    if (!st) return "файл пропал";
    if (!S_ISREG(st->st_mode)) return "на месте файла теперь папка или ссылка";
    Opened file(f);
    if (file.fd < 0) return "файл изменился после поиска";
    return std::nullopt;
}

// Byte for byte, now.
bool alike(const Walk::File& a, const Walk::File& b) {
    auto found = Side({a, b}, Clock::time_point::max()).sets();
    return found.size() == 1 && found[0].size() == 2;
}

struct Verdicts {
    std::vector<std::string> going;  // registry ids for Bin::move
    Value stay = Value::array();
};

// The copies of one set that may go; each needs a copy that stays and is still alike.
void judge(size_t set, std::vector<std::string> chosen, Verdicts& out) {
    auto members = membersOf(set);
    std::vector<std::string> kept;
    for (auto& id : members)
        if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) kept.push_back(id);
    if (kept.empty()) {
        kept.push_back(chosen.front());
        out.stay.push_back({{"id", chosen.front()}, {"why", "одна копия остаётся"}});
        chosen.erase(chosen.begin());
    }
    std::vector<Walk::File> keepers;
    for (auto& id : kept)
        if (auto f = fileOf(id); !changed(f)) keepers.push_back(f);
    for (auto& id : chosen) {
        auto f = fileOf(id);
        if (!exists(f.path)) continue;  // gone already, as Bin::move skips it
        std::optional<std::string> why = changed(f);
        if (!why && keepers.empty()) why = "копии, которая остаётся, больше нет";
        if (!why && !alike(f, keepers.front())) why = "копии больше не совпадают";
        if (why) {
            out.stay.push_back({{"id", id}, {"why", *why}});
            continue;
        }
        auto folder = f.path.substr(0, f.path.rfind('/'));
        out.going.push_back(Registry::add(f.path, f.size, Rule::file, folder));
    }
}

}  // namespace

int rank(const std::string& path) {
    if (path.starts_with(os::userFolder("DOWNLOAD") + "/")) return 3;
    if (path.starts_with(os::userFolder("DESKTOP") + "/")) return 2;
    static const std::regex numbered(R"(\(\d+\)\.)");
    auto name = lowercase(path.substr(path.rfind('/') + 1));
    if (name.find("копия") != std::string::npos || name.find(" copy") != std::string::npos ||
        std::regex_search(name, numbered))
        return 1;
    return 0;
}

Value copies(const Walk::Progress& walking, const Walk::Compared& compared) {
    auto& walk = Walk::forCopies();
    walk.ensure(walking);
    auto found = walk.copies(90, compared);
    Value rows = Value::array();
    for (size_t i = 0; i < found.size() && i < 80; i++) {
        auto& set = found[i];
        std::vector<std::pair<int, const Walk::File*>> ranked;
        for (auto& f : set) ranked.push_back({rank(f.path), &f});
        std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) {
            if (a.first != b.first) return a.first < b.first;
            if (a.second->changed != b.second->changed) return a.second->changed < b.second->changed;
            return a.second->path.size() < b.second->path.size();
        });
        std::vector<const Walk::File*> ordered;
        for (auto& [r, f] : ranked) ordered.push_back(f);
        auto ids = remember(ordered);
        auto& first = *ordered[0];
        auto name = first.path.substr(first.path.rfind('/') + 1);
        auto dot = name.rfind('.');
        auto [kindName, tone] = Kinds::kind(lowercase(dot == std::string::npos ? "" : name.substr(dot + 1)));
        Value places = Value::array();
        for (size_t j = 0; j < ordered.size(); j++) {
            auto folder = ordered[j]->path.substr(0, ordered[j]->path.rfind('/'));
            Value place = {{"dir", tilde(folder)}, {"name", ordered[j]->path.substr(folder.size() + 1)}, {"id", ids[j]},
                           {"t", ordered[j]->changed}};
            if (auto named = walk.names.find(ordered[j]->path); named != walk.names.end()) {
                Value also = Value::array();
                for (auto& other : named->second.others) also.push_back(tilde(other));
                place["also"] = std::move(also);
                place["links"] = named->second.links;
            }
            places.push_back(std::move(place));
        }
        rows.push_back({{"n", name}, {"kind", kindName}, {"tone", tone}, {"k", int(set.size())},
                        {"one", GB(first.size)}, {"places", places}});
    }
    return rows;
}

Value moveCopies(const std::vector<std::string>& ids) {
    std::lock_guard hold(moving);
    Verdicts verdicts;
    for (auto& [set, chosen] : chosenBySet(ids)) judge(set, chosen, verdicts);
    auto answer = Bin::move(verdicts.going);
    if (!verdicts.stay.empty()) {
        answer["failed"] = answer["failed"].get<int>() + int(verdicts.stay.size());
        if (answer["why"] == "") answer["why"] = verdicts.stay.back()["why"];
    }
    answer["stay"] = std::move(verdicts.stay);
    return answer;
}

}  // namespace Files
