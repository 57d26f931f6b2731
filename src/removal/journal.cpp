#include "removal/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <utility>

#include "core/own.h"
#include "core/paths.h"
#include "core/values.h"

namespace Journal {
namespace {

constexpr size_t limit = 60;
constexpr size_t largest = size_t(1) << 30;  // bytes: 60 deeds of many thousand items each

std::string file() {
    return Own::place(SUPPORT(), "journal.json");
}

// The exact bytes of a path inside a JSON text. A path that is UTF-8 is written as it is, as
// every journal always was. One that is not (a name from another system, a broken name)
// cannot be a JSON string as it stands; it is written as the character U+0000, which no path
// can hold, followed by its bytes in lowercase hexadecimal, two digits a byte:
// "\u00002f746d702fff" is the path "/tmp/" followed by the byte 0xFF. (Text that itself
// begins with U+0000 is escaped the same way, so reading back is exact for any bytes.)
bool utf8(const std::string& text) {
    try {
        (void)Value(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

std::string escaped(const std::string& path) {
    if (utf8(path) && !path.starts_with('\0')) return path;
    static const char* hex = "0123456789abcdef";
    std::string out(1, '\0');
    for (unsigned char c : path) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& text) {
    if (text.empty() || text[0] != '\0') return text;
    if (text.size() % 2 == 0) return std::nullopt;
    std::string out;
    for (size_t i = 1; i < text.size(); i += 2) {
        auto digit = [](char c) { return isdigit(uint8_t(c)) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out += char(high << 4 | low);
    }
    return out;
}

std::optional<Move> decodeMove(const Value& m) {
    if (!m.is_object() || !m.contains("from") || !m.contains("to")) return std::nullopt;
    if (!m["from"].is_string() || !m["to"].is_string()) return std::nullopt;
    auto from = unescaped(m["from"].get<std::string>());
    auto to = unescaped(m["to"].get<std::string>());
    if (!from || !to) return std::nullopt;
    return Move{*from, *to, m.contains("over") && m["over"].is_boolean() && m["over"].get<bool>()};
}

std::optional<Deed> decodeDeed(const Value& v) {
    if (!v.is_object() || !v.contains("id") || !v.contains("at") || !v.contains("moves") || !v.contains("bytes"))
        return std::nullopt;
    auto id = whole(v["id"]);
    auto bytes = whole(v["bytes"]);
    if (!id || !bytes || !v["at"].is_number() || !v["moves"].is_array()) return std::nullopt;
    Deed deed{*id, v["at"].get<double>(), {}, *bytes};
    if (v.contains("cleared") && v["cleared"].is_object()) deed.cleared = v["cleared"];
    for (auto& m : v["moves"]) {
        auto move = decodeMove(m);
        if (!move) return std::nullopt;
        deed.moves.push_back(std::move(*move));
    }
    return deed;
}

// The deeds in the file; none when it is there but cannot be read, which must not be replaced.
std::optional<std::vector<Deed>> load() {
    auto text = contents(file(), largest);
    if (!text) return errno == ENOENT ? std::optional(std::vector<Deed>{}) : std::nullopt;
    auto all = parsed(*text);
    if (!all.is_array()) return std::vector<Deed>{};
    std::vector<Deed> deeds;
    for (auto& v : all) {
        auto deed = decodeDeed(v);
        if (!deed) return std::vector<Deed>{};
        deeds.push_back(std::move(*deed));
    }
    return deeds;
}

std::string encode(const std::vector<Deed>& deeds) {
    Value all = Value::array();
    for (auto& d : deeds) {
        Value moves = Value::array();
        for (auto& m : d.moves) {
            Value move = {{"from", escaped(m.from)}, {"to", escaped(m.to)}};
            if (m.over) move["over"] = true;
            moves.push_back(std::move(move));
        }
        Value deed = {{"id", d.id}, {"at", d.at}, {"moves", std::move(moves)}, {"bytes", d.bytes}};
        if (d.cleared.is_object()) deed["cleared"] = d.cleared;
        all.push_back(std::move(deed));
    }
    return all.dump();
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        auto wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += size_t(wrote);
    }
    return true;
}

// A temporary file beside the journal, on disk before it takes the journal's name: whenever
// the process stops, journal.json is either the old complete list or the new one.
bool save(const std::vector<Deed>& deeds) {
    auto temp = file() + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = writeAll(fd, encode(deeds)) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), file().c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    auto path = file();
    int folder = open(path.substr(0, path.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return true;
    fsync(folder);
    close(folder);
    return true;
}

// Our own threads take the mutex, other processes of the program the lock file beside the
// journal; the journal is read afresh under both, so no process works on a stale copy.
std::mutex& lock = *new std::mutex;  // outlives static destruction, for workers still running

struct Held {
    std::lock_guard<std::mutex> own{lock};
    int fd;
    explicit Held(int how) {
        Own::settled();
        std::error_code ec;  // a folder that cannot be made shows as a failed open below
        std::filesystem::create_directories(SUPPORT(), ec);
        fd = open((file() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            while (flock(fd, how) != 0 && errno == EINTR) {}
    }
    ~Held() {
        if (fd >= 0) close(fd);
    }
};

bool inTrash(const Deed& d) {
    for (auto& m : d.moves)
        if (!m.to.empty() && exists(m.to)) return true;
    return false;
}

// A deed is held by a lock on its own byte of journal.json.busy, the byte at its number: an
// open file description's lock, so two threads of one process exclude each other as two
// processes do, and the kernel lets it go with the process whatever ends it. A separate file,
// as where flock is built on byte locks (NFS) the journal's own lock would clash with these.
std::string busyFile() {
    return file() + ".busy";
}

struct flock deedByte(int64_t id) {
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = off_t(id);
    byte.l_len = 1;
    return byte;
}

// False only when another command holds the deed. Where locks cannot be had at all (no file,
// a file system without them) nothing is held and nothing is kept waiting.
bool holdDeed(Hold& hold, int64_t id, bool wait) {
    int fd = open(busyFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    auto byte = deedByte(id);
    int done;
    while ((done = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &byte)) != 0 && errno == EINTR) {}
    if (done != 0) {
        bool other = errno == EAGAIN || errno == EACCES;
        close(fd);
        return !other;
    }
    if (hold.fd >= 0) close(hold.fd);
    hold.fd = fd;
    return true;
}

bool carried(int busy, int64_t id) {
    if (busy < 0 || id < 0) return false;
    auto byte = deedByte(id);
    return fcntl(busy, F_OFD_GETLK, &byte) == 0 && byte.l_type != F_UNLCK;
}

// Past the limit the oldest deed goes, but one with nothing left in the Trash (emptied, put
// back by hand, a batch cut short before anything moved) goes before any whose items could
// still come back. A deed some command is carrying out never goes, nor does the newest, whose
// items may be about to move; while all that could go are such, the journal holds more.
void trim(std::vector<Deed>& deeds) {
    if (deeds.size() <= limit) return;
    int busy = open(busyFile().c_str(), O_RDWR | O_CLOEXEC);
    auto free = [&](const Deed& d) { return !carried(busy, d.id); };
    while (deeds.size() > limit) {
        auto newest = deeds.end() - 1;
        auto spent = std::find_if(deeds.begin(), newest, [&](const Deed& d) { return !inTrash(d) && free(d); });
        if (spent == newest) spent = std::find_if(deeds.begin(), newest, free);
        if (spent == newest) break;
        deeds.erase(spent);
    }
    if (busy >= 0) close(busy);
}

std::optional<Deed> lookup(const std::optional<std::vector<Deed>>& deeds, int64_t id) {
    if (!deeds) return std::nullopt;
    for (auto& d : *deeds)
        if (d.id == id) return d;
    return std::nullopt;
}

// Reads, lets the change edit the deeds, and saves them when it says so. False when the
// journal could not be read or saved.
bool changed(const std::function<bool(std::vector<Deed>& deeds)>& edit) {
    Held held(LOCK_EX);
    auto deeds = load();
    if (!deeds) return false;
    if (!edit(*deeds)) return true;
    trim(*deeds);
    return save(*deeds);
}

}  // namespace

Hold::~Hold() {
    if (fd >= 0) close(fd);
}

int64_t add(std::vector<Move> moves, int64_t bytes, Hold* hold, Value cleared) {
    int64_t id = 0;
    bool saved = changed([&](std::vector<Deed>& deeds) {
        // One above every number in the file, which anyone may have written out of order: a
        // number given twice would let an undo take back another deed.
        id = 1;
        for (auto& d : deeds) {
            if (d.id == INT64_MAX) return (id = 0), false;
            id = std::max(id, d.id + 1);
        }
        deeds.push_back({id, now(), std::move(moves), bytes, std::move(cleared)});
        // Held before the journal is trimmed and saved, so no other command ever sees it unheld.
        if (hold) holdDeed(*hold, id, false);
        return true;
    });
    if (saved) return id;
    if (hold && hold->fd >= 0) close(std::exchange(hold->fd, -1));
    return 0;
}

bool update(int64_t id, std::vector<Move> moves, int64_t bytes) {
    return changed([&](std::vector<Deed>& deeds) {
        auto at = deeds.begin();
        while (at != deeds.end() && at->id < id) ++at;
        bool there = at != deeds.end() && at->id == id;
        if (moves.empty()) {
            if (there) deeds.erase(at);
            return there;
        }
        if (!there) at = deeds.insert(at, {id, now(), {}, 0});
        at->moves = std::move(moves);
        at->bytes = bytes;
        return true;
    });
}

std::optional<Deed> find(int64_t id) {
    Held held(LOCK_SH);
    return lookup(load(), id);
}

std::optional<Deed> carry(int64_t id, Hold& hold) {
    {
        Held journal(LOCK_SH);
        auto deed = lookup(load(), id);
        if (!deed || holdDeed(hold, id, false)) return deed;
    }
    // Another command carries it: once it is done, what it left is ours. Waited for outside the
    // journal's lock, which that command needs to finish.
    holdDeed(hold, id, true);
    return find(id);
}

std::optional<Deed> take(int64_t id) {
    std::optional<Deed> taken;
    changed([&](std::vector<Deed>& deeds) {
        for (auto it = deeds.begin(); it != deeds.end(); ++it) {
            if (it->id != id) continue;
            taken = std::move(*it);
            deeds.erase(it);
            return true;
        }
        return false;
    });
    return taken;
}

int64_t resting() {
    Held held(LOCK_SH);
    int64_t total = 0;
    for (auto& d : load().value_or(std::vector<Deed>{}))
        if (inTrash(d)) total += d.bytes;
    return total;
}

int64_t newest() {
    Held held(LOCK_SH);
    auto deeds = load().value_or(std::vector<Deed>{});
    return deeds.empty() ? 0 : deeds.back().id;
}

}  // namespace Journal
