#include "removal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/paths.h"
#include "core/values.h"

namespace Journal {
namespace {

constexpr size_t limit = 60;

std::string file() {
    return SUPPORT() + "/journal.json";
}

std::optional<int64_t> whole(const Value& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        return u <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(u)) : std::nullopt;
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::nullopt;
}

std::optional<Deed> decodeDeed(const Value& v) {
    if (!v.is_object() || !v.contains("id") || !v.contains("at") || !v.contains("moves") || !v.contains("bytes"))
        return std::nullopt;
    auto id = whole(v["id"]);
    auto bytes = whole(v["bytes"]);
    if (!id || !bytes || !v["at"].is_number() || !v["moves"].is_array()) return std::nullopt;
    Deed deed{*id, v["at"].get<double>(), {}, *bytes};
    for (auto& m : v["moves"]) {
        if (!m.is_object() || !m.contains("from") || !m.contains("to")) return std::nullopt;
        if (!m["from"].is_string() || !m["to"].is_string()) return std::nullopt;
        deed.moves.push_back({m["from"].get<std::string>(), m["to"].get<std::string>()});
    }
    return deed;
}

std::vector<Deed> load() {
    std::error_code ec;
    std::filesystem::create_directories(SUPPORT(), ec);
    std::ifstream in(file(), std::ios::binary);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    auto all = Value::parse(text.str(), nullptr, false);
    if (!all.is_array()) return {};
    std::vector<Deed> deeds;
    for (auto& v : all) {
        auto deed = decodeDeed(v);
        if (!deed) return {};
        deeds.push_back(std::move(*deed));
    }
    return deeds;
}

std::string encode(const std::vector<Deed>& deeds) {
    Value all = Value::array();
    for (auto& d : deeds) {
        Value moves = Value::array();
        for (auto& m : d.moves) moves.push_back({{"from", m.from}, {"to", m.to}});
        all.push_back({{"id", d.id}, {"at", d.at}, {"moves", std::move(moves)}, {"bytes", d.bytes}});
    }
    // A name that is not UTF-8 cannot be written as JSON; its bytes are replaced so that every
    // other deed is still saved (that one item then stays in the Trash after a restart).
    return all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        auto wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0) return false;
        done += size_t(wrote);
    }
    return true;
}

// A temporary file beside the journal, on disk before it takes the journal's name: whenever
// the process stops, journal.json is either the old complete list or the new one.
void save(const std::vector<Deed>& deeds) {
    std::error_code ec;
    std::filesystem::create_directories(SUPPORT(), ec);
    auto temp = file() + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return;
    bool ok = writeAll(fd, encode(deeds)) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), file().c_str()) != 0) {
        unlink(temp.c_str());
        return;
    }
    int folder = open(SUPPORT().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    fsync(folder);
    close(folder);
}

// The file as last read or written here. The copy in memory is kept while the file stays that
// one, because it holds every name exactly, also one that JSON cannot carry as it is; once
// something else replaces or removes the file (another process, a fresh home), it is read afresh.
using Stamp = std::optional<std::array<int64_t, 4>>;

Stamp stamp() {
    struct stat st;
    if (stat(file().c_str(), &st) != 0) return std::nullopt;
    return std::array<int64_t, 4>{int64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                                  int64_t(st.st_mtim.tv_nsec)};
}

struct Shared {
    std::mutex lock;
    std::vector<Deed> deeds;
    Stamp seen;
    bool read = false;
};

Shared& shared() {
    static Shared journal;
    return journal;
}

// Both under the lock.
std::vector<Deed>& current(Shared& j) {
    auto now = stamp();
    if (!j.read || now != j.seen) {
        j.deeds = load();
        j.seen = now;
        j.read = true;
    }
    return j.deeds;
}

void keep(Shared& j) {
    save(j.deeds);
    j.seen = stamp();
}

}  // namespace

int64_t add(std::vector<Move> moves, int64_t bytes) {
    auto& j = shared();
    std::lock_guard hold(j.lock);
    auto& deeds = current(j);
    int64_t id = deeds.empty() ? 1 : deeds.back().id + 1;
    deeds.push_back({id, now(), std::move(moves), bytes});
    if (deeds.size() > limit) deeds.erase(deeds.begin(), deeds.end() - limit);
    keep(j);
    return id;
}

std::optional<Deed> take(int64_t id) {
    auto& j = shared();
    std::lock_guard hold(j.lock);
    auto& deeds = current(j);
    for (auto it = deeds.begin(); it != deeds.end(); ++it) {
        if (it->id != id) continue;
        Deed deed = std::move(*it);
        deeds.erase(it);
        keep(j);
        return deed;
    }
    return std::nullopt;
}

int64_t resting() {
    auto& j = shared();
    std::lock_guard hold(j.lock);
    int64_t total = 0;
    for (auto& d : current(j))
        for (auto& m : d.moves)
            if (!m.to.empty() && exists(m.to)) {
                total += d.bytes;
                break;
            }
    return total;
}

}  // namespace Journal
