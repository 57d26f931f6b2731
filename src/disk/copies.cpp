#include "disk/copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include <tbb/parallel_for.h>

#include "core/paths.h"
#include "core/wording.h"
#include "removal/registry.h"
#include "kinds/kinds.h"

namespace {

constexpr size_t sample = 65'536;
constexpr int64_t tailFrom = 131'073;
constexpr size_t chunk = 4'194'304;

using Clock = std::chrono::steady_clock;
using Digest = std::string;  // lower-case hex

struct Hash {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    Hash() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
    void feed(const char* data, size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }
    Digest hex() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned n = 0;
        EVP_DigestFinal_ex(ctx.get(), d, &n);
        static const char digits[] = "0123456789abcdef";
        Digest out;
        for (unsigned i = 0; i < n; i++) out += {digits[d[i] >> 4], digits[d[i] & 15]};
        return out;
    }
};

struct Opened {
    int fd;
    explicit Opened(const std::string& path) : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Opened() { if (fd >= 0) close(fd); }
};

// Reads up to n bytes at offset; -1 on a read error.
ssize_t readAt(int fd, char* into, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        auto r = pread(fd, into + got, n - got, at + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

// The first 64 KiB, and the last 64 KiB of a file long enough to have a separate tail.
std::optional<Digest> sampled(const Walk::File& f) {
    Opened file(f.path);
    if (file.fd < 0) return std::nullopt;
    std::vector<char> buffer(sample);
    auto head = readAt(file.fd, buffer.data(), sample, 0);
    if (head < 0) return std::nullopt;
    Hash h;
    h.feed(buffer.data(), size_t(head));
    if (f.length >= tailFrom) {
        auto tail = readAt(file.fd, buffer.data(), sample, off_t(f.length - int64_t(sample)));
        if (tail > 0) h.feed(buffer.data(), size_t(tail));  // a failed tail leaves what was read
    }
    return h.hex();
}

std::optional<Digest> whole(const Walk::File& f) {
    Opened file(f.path);
    if (file.fd < 0) return std::nullopt;
    posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    thread_local std::vector<char> buffer(chunk);
    Hash h;
    for (;;) {
        auto got = read(file.fd, buffer.data(), chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return h.hex();
        h.feed(buffer.data(), size_t(got));
    }
}

using Batch = std::vector<Walk::File>;

// Splits files by a digest, keeping each group in the order the files came; a file without a
// digest is left out.
std::vector<Batch> byDigest(const Batch& files, const std::vector<std::optional<Digest>>& digests) {
    std::map<Digest, size_t> where;
    std::vector<Batch> out;
    for (size_t i = 0; i < files.size(); i++) {
        if (!digests[i]) continue;
        auto [it, fresh] = where.emplace(*digests[i], out.size());
        if (fresh) out.emplace_back();
        out[it->second].push_back(files[i]);
    }
    return out;
}

// The sets of one size group. Sample digests all run; whole digests stop at the deadline.
std::vector<Batch> sameIn(const Batch& group, Clock::time_point deadline) {
    std::vector<std::optional<Digest>> samples(group.size());
    tbb::parallel_for(size_t(0), group.size(), [&](size_t i) { samples[i] = sampled(group[i]); });
    std::vector<Batch> sets;
    for (auto& alike : byDigest(group, samples)) {
        if (alike.size() < 2) continue;
        std::vector<std::optional<Digest>> digests(alike.size());
        tbb::parallel_for(size_t(0), alike.size(), [&](size_t i) {
            if (Clock::now() <= deadline) digests[i] = whole(alike[i]);
        });
        for (auto& set : byDigest(alike, digests))
            if (set.size() >= 2) sets.push_back(std::move(set));
    }
    return sets;
}

}  // namespace

// Size groups are compared in parallel; each group's sets land in its own slot, so the result
// is the same as comparing them one after another.
std::vector<std::vector<Walk::File>> Walk::copies(double seconds, const Compared& progress) const {
    std::map<int64_t, Batch> bySize;
    for (auto& f : loose) bySize[f.length].push_back(f);
    std::vector<Batch> groups;
    for (auto& [length, files] : bySize)
        if (files.size() >= 2) groups.push_back(std::move(files));
    std::stable_sort(groups.begin(), groups.end(), [](auto& a, auto& b) {
        return int64_t(a.size()) * a[0].length > int64_t(b.size()) * b[0].length;
    });
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::vector<Batch>> found(groups.size());
    std::mutex telling;
    tbb::parallel_for(size_t(0), groups.size(), [&](size_t i) {
        if (Clock::now() > deadline || stop) return;
        if ((i + 1) % 20 == 0 && progress) {
            std::lock_guard hold(telling);
            progress(int64_t(i + 1), int64_t(groups.size()));
        }
        found[i] = sameIn(groups[i], deadline);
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

int rank(const std::string& path) {
    auto rel = path.size() > HOME().size() ? path.substr(HOME().size() + 1) : "";
    if (rel.starts_with("Downloads/")) return 3;
    if (rel.starts_with("Desktop/")) return 2;
    static const std::regex numbered(R"(\(\d+\)\.)");
    auto name = lowercase(path.substr(path.rfind('/') + 1));
    if (name.find("копия") != std::string::npos || name.find(" copy") != std::string::npos ||
        std::regex_search(name, numbered))
        return 1;
    return 0;
}

Value copies(const Walk::Compared& progress) {
    auto& walk = Walk::shared();
    walk.ensure();
    auto sets = walk.copies(90, progress);
    Value rows = Value::array();
    for (size_t i = 0; i < sets.size() && i < 80; i++) {
        auto& set = sets[i];
        std::vector<std::pair<int, const Walk::File*>> ranked;
        for (auto& f : set) ranked.push_back({rank(f.path), &f});
        std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) {
            if (a.first != b.first) return a.first < b.first;
            if (a.second->changed != b.second->changed) return a.second->changed < b.second->changed;
            return a.second->path.size() < b.second->path.size();
        });
        auto& first = *ranked[0].second;
        auto name = first.path.substr(first.path.rfind('/') + 1);
        auto dot = name.rfind('.');
        auto [kindName, tone] = Kinds::kind(lowercase(dot == std::string::npos ? "" : name.substr(dot + 1)));
        Value places = Value::array();
        for (auto& [r, f] : ranked) {
            auto folder = f->path.substr(0, f->path.rfind('/'));
            places.push_back({{"dir", tilde(folder)}, {"name", f->path.substr(folder.size() + 1)},
                              {"id", Registry::add(f->path, f->size, Rule::file, folder)}});
        }
        rows.push_back({{"n", name}, {"kind", kindName}, {"tone", tone}, {"k", int(set.size())},
                        {"one", GB(first.size)}, {"places", places}});
    }
    return rows;
}

}  // namespace Files
