#include "disk/similar.h"

#include <sys/stat.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <tuple>

#include "core/paths.h"

namespace Similar {
namespace {

// ---- prints ----

// cos((2x + 1) u pi / 64) for the eight lowest frequencies u of 32 samples.
const std::array<std::array<double, 32>, 8> basis = [] {
    std::array<std::array<double, 32>, 8> b{};
    for (int u = 0; u < 8; u++)
        for (int x = 0; x < 32; x++) b[size_t(u)][size_t(x)] = std::cos((2 * x + 1) * u * M_PI / 64);
    return b;
}();

// ---- kept prints ----

// One file's print as it was when the file had this identity; written as it lies in memory,
// read back only when the whole file is as long as its records say.
struct Record {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime = 0;  // bytes, nanoseconds since 1970
    Print print = 0;
    int64_t width = 0, height = 0;
    double taken = NAN;  // the moment the picture's record gives; NaN when none
    uint32_t flags = 0;
    uint32_t spare = 0;
    std::array<uint8_t, 16 * 16> grey{};
    std::array<uint8_t, 4 * 4 * 2> tint{};
};
static_assert(sizeof(Record) == 360);
constexpr uint32_t recorded = 1, fine = 2, broken = 4, large = 8;
constexpr char magic[8] = {'B', 'F', 'L', 'I', 'K', 'E', 'N', '1'};
constexpr size_t keptLimit = 256u << 20;

using Key = std::tuple<uint64_t, uint64_t, int64_t, int64_t>;

std::string keptFile() {
    return os::stateHome() + "/brinefold/likenesses";
}

std::map<Key, Record> load() {
    std::map<Key, Record> kept;
    auto bytes = contents(keptFile(), keptLimit);
    if (!bytes || bytes->size() < sizeof magic || memcmp(bytes->data(), magic, sizeof magic) != 0 ||
        (bytes->size() - sizeof magic) % sizeof(Record) != 0)
        return kept;
    for (size_t at = sizeof magic; at < bytes->size(); at += sizeof(Record)) {
        Record r;
        memcpy(&r, bytes->data() + at, sizeof r);
        kept[{r.dev, r.ino, r.size, r.mtime}] = r;
    }
    return kept;
}

void save(const std::map<Key, Record>& kept) {
    std::string bytes(magic, sizeof magic);
    bytes.reserve(sizeof magic + kept.size() * sizeof(Record));
    for (auto& [key, r] : kept) bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    std::error_code ec;
    std::filesystem::create_directories(os::stateHome() + "/brinefold", ec);
    replaceFile(keptFile(), bytes);
}

// One look at a time: each reads the kept prints, adds to them and writes them back whole.
std::mutex serial;

// ---- the metric tree ----

// A BK-tree over the distinct prints: a child hangs at its distance from its parent, so a
// query within d visits only children whose distance lies within d of its own.
struct Tree {
    struct Node {
        Print print;
        std::vector<size_t> pictures;
        std::map<int, size_t> children;
    };
    std::vector<Node> nodes;

    void add(Print p, size_t picture) {
        if (nodes.empty()) return nodes.push_back({p, {picture}, {}});
        size_t at = 0;
        for (;;) {
            int d = apart(nodes[at].print, p);
            if (d == 0) return nodes[at].pictures.push_back(picture);
            auto it = nodes[at].children.find(d);
            if (it == nodes[at].children.end()) {
                nodes[at].children[d] = nodes.size();
                nodes.push_back({p, {picture}, {}});
                return;
            }
            at = it->second;
        }
    }

    template <typename Visit> void near(Print p, int within, Visit visit) const {
        if (nodes.empty()) return;
        std::vector<size_t> open = {0};
        while (!open.empty()) {
            auto& n = nodes[open.back()];
            open.pop_back();
            int d = apart(n.print, p);
            if (d <= within) visit(n);
            for (auto it = n.children.lower_bound(d - within); it != n.children.end() && it->first <= d + within; ++it)
                open.push_back(it->second);
        }
    }
};

size_t root(std::vector<size_t>& up, size_t i) {
    while (up[i] != i) i = up[i] = up[up[i]];
    return i;
}

}  // namespace

std::vector<std::vector<size_t>> groups(const std::vector<Picture>& pictures, const Measure& within) {
    Tree tree;
    for (size_t i = 0; i < pictures.size(); i++) tree.add(pictures[i].print, i);
    std::vector<size_t> up(pictures.size());
    std::iota(up.begin(), up.end(), 0);
    for (auto& n : tree.nodes) {
        tree.near(n.print, within.bits, [&](const Tree::Node& m) {
            for (auto a : n.pictures)
                for (auto b : m.pictures)
                    if (a < b && alike(pictures[a], pictures[b], within)) up[root(up, b)] = root(up, a);
        });
    }
    std::map<size_t, std::vector<size_t>> by;
    for (size_t i = 0; i < pictures.size(); i++) by[root(up, i)].push_back(i);
    std::vector<std::vector<size_t>> out;
    for (auto& [r, members] : by) {
        if (members.size() < 2) continue;
        std::stable_sort(members.begin(), members.end(),
                         [&](size_t a, size_t b) { return better(pictures[a].asset, pictures[b].asset); });
        out.push_back(std::move(members));
    }
    // Most space to give back first.
    auto spare = [&](const std::vector<size_t>& g) {
        int64_t bytes = 0;
        for (size_t i = 1; i < g.size(); i++)
            for (auto r : pictures[g[i]].asset.resources) bytes += r;
        return bytes;
    };
    std::stable_sort(out.begin(), out.end(), [&](auto& a, auto& b) { return spare(a) > spare(b); });
    return out;
}

namespace {

// ---- reading ----

struct Entry {
    os::Asset asset;
    Key key;
    Record record;
    bool known = false;  // its facts came with it (a listing read its header)
    bool hit = false;    // its print was kept from before
};

void fill(os::Asset& a, const Record& r) {
    a.width = r.width;
    a.height = r.height;
    a.recorded = r.flags & recorded;
    a.fine = r.flags & fine;
    if (!std::isnan(r.taken)) a.created = r.taken;
}

// Reads one picture that was not kept: its likeness and, when it came without them, its facts.
void read(Entry& e) {
    os::Unread why;
    auto like = os::likeness(e.asset.file, why);
    if (!like) {
        e.record.flags = why == os::Unread::tooLarge ? large : broken;
        return;
    }
    if (!e.known) {
        auto facts = os::picture(e.asset.file);
        facts.id = e.asset.id;
        facts.screenshot = e.asset.screenshot;
        e.asset = facts;
    }
    e.record.print = print(like->grey);
    for (size_t y = 0; y < 16; y++)
        for (size_t x = 0; x < 16; x++) {
            auto at = [&](size_t dy, size_t dx) { return unsigned(like->grey[(2 * y + dy) * 32 + 2 * x + dx]); };
            e.record.grey[y * 16 + x] = uint8_t((at(0, 0) + at(0, 1) + at(1, 0) + at(1, 1) + 2) / 4);
        }
    e.record.tint = like->tint;
    e.record.width = e.asset.width;
    e.record.height = e.asset.height;
    e.record.taken = e.asset.recorded && e.asset.created ? *e.asset.created : NAN;
    e.record.flags = (e.asset.recorded ? recorded : 0) | (e.asset.fine ? fine : 0);
}

}  // namespace

Print print(const std::array<uint8_t, 32 * 32>& grey) {
    // Rows first: the eight lowest frequencies of each row, then of each column of those.
    std::array<std::array<double, 8>, 32> rows{};
    for (size_t y = 0; y < 32; y++)
        for (size_t u = 0; u < 8; u++) {
            double sum = 0;
            for (size_t x = 0; x < 32; x++) sum += grey[y * 32 + x] * basis[u][x];
            rows[y][u] = sum;
        }
    std::array<double, 64> low{};
    for (size_t v = 0; v < 8; v++)
        for (size_t u = 0; u < 8; u++) {
            double sum = 0;
            for (size_t y = 0; y < 32; y++) sum += rows[y][u] * basis[v][y];
            low[v * 8 + u] = sum;
        }
    // Each frequency above or below the median of all but the mean's: brightness and contrast
    // move every one alike, so neither changes the print.
    std::array<double, 63> rest;
    std::copy(low.begin() + 1, low.end(), rest.begin());
    std::nth_element(rest.begin(), rest.begin() + 31, rest.end());
    double median = rest[31];
    Print p = 0;
    for (size_t i = 1; i < 64; i++)
        if (low[i] > median) p |= Print(1) << i;
    return p;
}

int apart(Print a, Print b) {
    return std::popcount(a ^ b);
}

bool alike(const Picture& a, const Picture& b, const Measure& within) {
    if (apart(a.print, b.print) > within.bits) return false;
    auto difference = [](auto& x, auto& y) {
        int sum = 0;
        for (size_t i = 0; i < x.size(); i++) sum += std::abs(int(x[i]) - int(y[i]));
        return sum;
    };
    if (difference(a.grey, b.grey) > within.grey * int(a.grey.size())) return false;
    // Colour by the cell that differs most: the editions of one design in other colours often
    // differ in one part of the picture only.
    for (size_t i = 0; i < a.tint.size(); i += 2)
        if (std::abs(int(a.tint[i]) - int(b.tint[i])) + std::abs(int(a.tint[i + 1]) - int(b.tint[i + 1])) > within.tint)
            return false;
    return true;
}

bool better(const os::Asset& a, const os::Asset& b) {
    int64_t pa = a.width * a.height, pb = b.width * b.height;
    if (pa != pb) return pa > pb;
    int64_t ba = a.resources.empty() ? 0 : a.resources[0], bb = b.resources.empty() ? 0 : b.resources[0];
    if (ba != bb) return ba > bb;
    double ta = a.created.value_or(INFINITY), tb = b.created.value_or(INFINITY);
    if (ta != tb) return ta < tb;
    return a.file < b.file;
}

Found look(std::vector<os::Asset> stills, const Measure& within, const Progress& progress) {
    std::lock_guard hold(serial);
    auto kept = load();
    std::vector<Entry> entries;
    entries.reserve(stills.size());
    for (auto& a : stills) {
        struct stat st;
        if (a.file.empty() || lstat(a.file.c_str(), &st) != 0) continue;
        Entry e;
        e.asset = std::move(a);
        e.known = e.asset.width > 0 || e.asset.recorded;
        e.key = {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                 int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
        e.record = {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), std::get<3>(e.key)};
        if (auto it = kept.find(e.key); it != kept.end()) {
            e.record = it->second;
            e.hit = true;
            if (!e.known) fill(e.asset, e.record);
        }
        entries.push_back(std::move(e));
    }
    std::vector<size_t> misses;
    for (size_t i = 0; i < entries.size(); i++)
        if (!entries[i].hit) misses.push_back(i);
    std::atomic<size_t> done = 0;
    tbb::parallel_for(size_t(0), misses.size(), [&](size_t i) {
        read(entries[misses[i]]);
        if (progress) progress(++done, misses.size());
    });
    Found found;
    found.read = misses.size();
    for (auto i : misses) kept[entries[i].key] = entries[i].record;
    if (!misses.empty()) save(kept);
    for (auto& e : entries) {
        if (e.record.flags & broken) found.broken++;
        else if (e.record.flags & large) found.large++;
        else found.pictures.push_back({std::move(e.asset), e.record.print, e.record.grey, e.record.tint});
    }
    found.groups = groups(found.pictures, within);
    return found;
}

}  // namespace Similar
