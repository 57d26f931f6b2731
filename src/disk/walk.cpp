#include "disk/walk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <tbb/task_group.h>

#include "core/paths.h"
#include "core/prefs.h"
#include "core/quiet.h"
#include "core/wording.h"
#include "platform/os.h"

namespace {

constexpr int deepest = 200;  // entries this deep below the home folder are left out
constexpr int mapped = 5;     // folders down to this depth get nodes

bool among(const std::vector<std::string>& list, const std::string& word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// What the walk keeps of an entry's status. A folder holds one for each of its entries while its
// subfolders are walked, so it keeps a third of a file's whole status.
struct Seen {
    uint64_t device, inode;
    int64_t blocks, length, changed;  // changed: modification time, whole seconds
    uint32_t mode, links;
};

Seen seen(const struct statx& st) {
    return {uint64_t(makedev(st.stx_dev_major, st.stx_dev_minor)), st.stx_ino, int64_t(st.stx_blocks),
            int64_t(st.stx_size), int64_t(st.stx_mtime.tv_sec), st.stx_mode, st.stx_nlink};
}

int64_t allocated(const Seen& st) {
    return st.blocks * 512;
}

constexpr size_t batchBytes = 32'768;  // of a folder's listing, read at once

// Each entry of a batch but "." and "..", in the order the file system lists them.
template <typename Each>
void eachName(const std::vector<char>& raw, Each each) {
    for (size_t at = 0; at < raw.size();) {
        // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name
        unsigned short length;
        memcpy(&length, raw.data() + at + 16, sizeof length);
        const char* name = raw.data() + at + 19;
        at += length;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        each(name);
    }
}

// The next batch of the folder's listing; empty at its end or on a read error, which ends the
// listing as the end does.
std::vector<char> nextBatch(int fd) {
    std::vector<char> raw(batchBytes);
    auto got = syscall(SYS_getdents64, fd, raw.data(), raw.size());
    raw.resize(got > 0 ? size_t(got) : 0);
    return raw;
}

// A file with several names, where the walk met it first: its allocation, the nodes whose
// totals hold it (from its folder up), and how many of its names the walk has met. Once all
// are met nothing more can repeat it, and it is forgotten.
struct Linked {
    int64_t size;
    int64_t links, met;
    std::vector<std::shared_ptr<Walk::Node>> nodes;
};

// One name of a large file with several.
struct Alias {
    uint64_t inode;
    int64_t links;
    std::string path;
};

// What one folder adds to the folder above it.
struct Sub {
    bool readable = true;
    int64_t total = 0;
    int64_t unread = 0;  // folders below that could not be read
    std::shared_ptr<Walk::Node> node;
    std::vector<Walk::File> big, loose;
    std::unordered_map<uint64_t, Linked> linked;  // by inode: the walk stays on one device
    std::vector<Alias> aliases;  // every name of a large file or a candidate with several
    Walk::Shares shares;  // `top` only of the home folder
};

Sub unreadable() {
    Sub out;
    out.readable = false;
    return out;
}

// One batch of a folder's listing as getdents64 gives it, and what reading its entries' status
// leaves to keep. Most files only add their size, so a chunk keeps their sum and their number,
// and names only of what is kept whole: a folder of many files costs little.
struct Chunk {
    std::vector<char> raw;  // the batch, until its entries' status is read
    int64_t adds = 0;       // the allocation of the files that only add their size
    int64_t plain = 0;      // and how many they are
    struct Kept {
        std::string name;
        Seen st;
        int sub = -1;  // its place among the chunk's subfolders
    };
    std::vector<Kept> kept;  // subfolders and files kept whole, in listing order
    int subs = 0;
    std::vector<Sub> found;  // the subfolders' results
};

// Where a folder lies, as the folders above it decided.
struct Above {
    int depth;          // of the folder itself
    bool visible;       // the folder above is visible
    bool insidePackage; // some folder above is a package
};

// One pass over the home folder. Subfolders are walked in parallel, and their results are put
// together in listing order, so totals, lists and the order of kids come out exactly as one
// depth-first traversal in listing order gives them.
class Pass {
public:
    Pass(const std::atomic<bool>& stop, const Walk::Progress& progress, Walk::Reach reach)
        : stop(stop), progress(progress), reach(reach) {
        for (auto& p : Prefs::list("skip")) skip.insert(p);
        skip.insert(HOME() + "/Library/Mobile Documents");
        skip.insert(HOME() + "/Library/CloudStorage");
    }

    // The home folder's result; none when it cannot be read. A home folder that is a link to
    // a folder is walked where it leads.
    std::optional<Sub> home() {
        struct statx st;
        if (statx(AT_FDCWD, HOME().c_str(), 0, STATX_BASIC_STATS, &st) != 0 || !S_ISDIR(st.stx_mode)) return std::nullopt;
        auto seenHome = seen(st);
        device = seenHome.device;
        auto name = HOME().substr(HOME().rfind('/') + 1);
        auto out = folder(AT_FDCWD, HOME(), name, HOME(), seenHome, {0, true, false});
        if (!out.readable) return std::nullopt;
        return out;
    }

    std::atomic<int64_t> counted = 0;
    std::atomic<bool> stopped = false;

private:
    // The folder opened as `opening` relative to the open folder `at`.
    Sub folder(int at, const std::string& opening, const std::string& name, const std::string& path,
               const Seen& st, Above above) {
        Sub out;
        out.total = allocated(st);
        int depth = above.depth;
        if (depth > 0 && skip.count(path)) {
            out.shares.skipped.emplace_back(path, out.total);
            return out;
        }
        if (depth <= mapped && !above.insidePackage) {
            out.node = std::make_shared<Walk::Node>();
            out.node->name = name;
            out.node->path = path;
        }
        bool visible = depth == 0 || (above.visible && name[0] != '.' &&
                                      !(depth == 1 && (name == "Library" || name == "Applications")));
        bool package = false, offered = false;
        auto dot = name.rfind('.');
        if (depth > 0 && !above.insidePackage && dot != std::string::npos && among(Walk::packs(), name.substr(dot + 1))) {
            if (out.node) out.node->leaf = true;
            package = true;
            offered = above.visible && !among(Walk::kept(), name.substr(dot + 1));
        }
        if (reach == Walk::Reach::candidates && (!visible || package)) return out;
        if (reach == Walk::Reach::shown && depth == 1 && !visible) return out;
        if (st.device == device) {
            int fd = openQuietlyAt(at, opening.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth ? O_NOFOLLOW : 0));
            if (fd < 0) return unreadable();
            // Nor is a folder where another mount begins entered: a bind mount of the same disk
            // has the same device, and would count (and offer) its folder twice.
            auto on = os::mountId(fd, "");
            if (depth == 0) mount = on;
            if (on == mount) contents(fd, path, depth, visible, above.insidePackage || package, out);
            else close(fd);
        }
        if (out.node) out.node->size = out.total;
        if (package && offered && out.total >= Walk::bigFrom)
            out.big.push_back({path, out.total, out.total, st.changed, st.inode, true, st.device, mount.value_or(0)});
        return out;
    }

    // Lists and measures the folder's entries, walks its subfolders, and adds it all to `out`.
    // A folder of many entries is read on every core: each batch of its listing, as it comes,
    // is a task that reads its entries' status relative to the open folder. Closes `fd`.
    void contents(int fd, const std::string& path, int depth, bool visible, bool inPackage, Sub& out) {
        std::vector<std::unique_ptr<Chunk>> chunks;
        auto first = nextBatch(fd);
        auto second = first.empty() ? first : nextBatch(fd);
        if (second.empty()) {
            chunks.push_back(std::make_unique<Chunk>());
            chunks[0]->raw = std::move(first);
            status(fd, *chunks[0], depth, visible, inPackage);
        } else {
            statusInParallel(fd, std::move(first), std::move(second), depth, visible, inPackage, chunks);
        }
        walkSubs(fd, path, depth, visible, inPackage, chunks);
        close(fd);
        for (auto& c : chunks) {
            if (stopped) return;
            out.total += c->adds;
            count(path, c->plain);
            for (auto& k : c->kept) {
                if (k.sub >= 0) {
                    adoptAt(depth, k.name, k.st, c->found[k.sub], out);
                    continue;
                }
                count(path, 1);
                auto a = allocated(k.st);
                if (depth == 0) out.shares.top.emplace_back(k.name, a);
                if (k.st.links > 1 && mayList(k.st)) out.aliases.push_back({k.st.inode, int64_t(k.st.links), path + "/" + k.name});
                if (k.st.links == 1 || firstName(k.st, out)) out.total += a;
                if (S_ISREG(k.st.mode) && !inPackage && visible) keepFile(path + "/" + k.name, k.st, out, mount.value_or(0));
            }
        }
    }

    // The batches of a long listing, each read as it comes and its status read as a task of its
    // own. The reader reads the status of a batch itself while enough batches wait, so the
    // batches held at once are as many however many cores there are.
    void statusInParallel(int fd, std::vector<char> first, std::vector<char> second, int depth, bool visible,
                          bool inPackage, std::vector<std::unique_ptr<Chunk>>& chunks) {
        constexpr int waitingAtMost = 16;
        std::atomic<int> waiting = 0;
        tbb::task_group group;
        auto batch = std::move(first);
        auto next = std::move(second);
        while (!batch.empty()) {
            chunks.push_back(std::make_unique<Chunk>());
            auto* c = chunks.back().get();
            c->raw = std::move(batch);
            if (waiting >= waitingAtMost) {
                status(fd, *c, depth, visible, inPackage);
            } else {
                waiting++;
                group.run([this, fd, c, depth, visible, inPackage, &waiting] {
                    // A descriptor of its own: cores sharing one would all count its uses on
                    // the same line of memory.
                    int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    status(own >= 0 ? own : fd, *c, depth, visible, inPackage);
                    if (own >= 0) close(own);
                    waiting--;
                });
            }
            batch = std::move(next);
            next = batch.empty() || stopped ? std::vector<char>() : nextBatch(fd);
        }
        group.wait();
    }

    // Reads the status of a batch's entries and keeps what the walk needs of each.
    void status(int fd, Chunk& c, int depth, bool visible, bool inPackage) {
        eachName(c.raw, [&](const char* name) {
            if (stop) stopped = true;
            if (stopped || depth + 1 >= deepest) return;
            struct statx st;
            if (!statusAt(fd, name, st)) return;
            // A file bound over another (the same disk, so the same device) belongs where it
            // came from; a folder where another mount begins is stopped at when it is entered.
            if (!S_ISDIR(st.stx_mode) && elsewhere(st, mount)) return;
            auto s = seen(st);
            bool listed = S_ISREG(st.stx_mode) && !inPackage && visible && mayList(s);
            // The home folder's own entries are kept whole: the home screen reads what each holds.
            if (!S_ISDIR(st.stx_mode) && s.links == 1 && !listed && depth > 0) {
                c.adds += allocated(s);
                c.plain++;
                return;
            }
            c.kept.push_back({name, s, S_ISDIR(st.stx_mode) ? c.subs++ : -1});
        });
        std::vector<char>().swap(c.raw);
    }

    void walkSubs(int fd, const std::string& path, int depth, bool visible, bool inPackage,
                  std::vector<std::unique_ptr<Chunk>>& chunks) {
        int subs = 0;
        for (auto& c : chunks) {
            c->found.resize(size_t(c->subs));
            subs += c->subs;
        }
        auto one = [&](Chunk& c, const Chunk::Kept& k) {
            if (stop) stopped = true;
            if (stopped) return;
            c.found[k.sub] = folder(fd, k.name, k.name, path + "/" + k.name, k.st, {depth + 1, visible, inPackage});
        };
        tbb::task_group group;
        for (auto& c : chunks)
            for (auto& k : c->kept) {
                if (k.sub < 0) continue;
                if (subs == 1) one(*c, k);
                else group.run([&one, &c, &k] { one(*c, k); });
            }
        group.wait();
    }

    // Large enough for the large list or the copy candidates.
    static bool mayList(const Seen& st) {
        return allocated(st) >= Walk::bigFrom || st.length >= Walk::copyFrom;
    }

    // Whether this is the first name of a file with several met in the folder.
    static bool firstName(const Seen& st, Sub& out) {
        auto [it, fresh] = out.linked.try_emplace(st.inode, Linked{allocated(st), int64_t(st.links), 1, {}});
        if (fresh && out.node) it->second.nodes.push_back(out.node);
        if (!fresh && ++it->second.met >= it->second.links) out.linked.erase(it);
        return fresh;
    }

    // A file met before in this folder, under another name, takes back what it added below.
    static void joinLinked(Sub& sub, Sub& out) {
        for (auto& [inode, first] : sub.linked) {
            auto here = out.linked.find(inode);
            if (here == out.linked.end()) {
                if (out.node) first.nodes.push_back(out.node);
                out.linked.emplace(inode, std::move(first));
                continue;
            }
            sub.total -= first.size;
            for (auto& n : first.nodes) n->size -= first.size;
            here->second.met += first.met;
            if (here->second.met >= here->second.links) out.linked.erase(here);
        }
    }

    // A subfolder's result joins its folder's; the home folder also notes what each entry holds
    // by itself, before a file it shares with an entry before it is taken back.
    static void adoptAt(int depth, const std::string& name, const Seen& st, Sub& sub, Sub& out) {
        if (depth == 0) out.shares.top.emplace_back(name, sub.readable ? sub.total : allocated(st));
        auto& skipped = sub.shares.skipped;
        out.shares.skipped.insert(out.shares.skipped.end(), std::make_move_iterator(skipped.begin()), std::make_move_iterator(skipped.end()));
        if (!sub.readable) {
            out.unread++;
            return;
        }
        joinLinked(sub, out);
        out.total += sub.total;
        out.unread += sub.unread;
        out.aliases.insert(out.aliases.end(), std::make_move_iterator(sub.aliases.begin()), std::make_move_iterator(sub.aliases.end()));
        if (sub.node && out.node) out.node->kids.push_back(sub.node);
        out.big.insert(out.big.end(), std::make_move_iterator(sub.big.begin()), std::make_move_iterator(sub.big.end()));
        out.loose.insert(out.loose.end(), std::make_move_iterator(sub.loose.begin()), std::make_move_iterator(sub.loose.end()));
    }

    void count(const std::string& folder, int64_t n) {
        auto was = counted.fetch_add(n);
        if (!progress) return;
        for (auto at = (was / Walk::progressEvery + 1) * Walk::progressEvery; at <= was + n; at += Walk::progressEvery)
            progress(at, tilde(folder));
    }

    static void keepFile(const std::string& path, const Seen& st, Sub& out, uint64_t mount) {
        if (!mayList(st)) return;
        auto a = allocated(st);
        int64_t l = st.length;
        if (a == 0 && l > 0) return;  // not on this disk: a placeholder of a cloud copy
        Walk::File f{path, a, l, st.changed, st.inode, false, st.device, mount};
        if (l >= Walk::copyFrom) out.loose.push_back(f);  // one of several names is one candidate at publishing
        if (a >= Walk::bigFrom) out.big.push_back(std::move(f));
    }

    const std::atomic<bool>& stop;
    const Walk::Progress& progress;
    Walk::Reach reach;
    std::unordered_set<std::string> skip;
    dev_t device = 0;
    std::optional<uint64_t> mount;  // the home folder's
};

// The large list, or the candidates, with one record for a file of several names, the first
// met; `names` gets the others.
std::vector<Walk::File> oneRowEach(std::vector<Walk::File> files, const std::vector<Alias>& aliases,
                                   std::map<std::string, Walk::Names>& names) {
    std::unordered_map<uint64_t, Walk::Names> byInode;
    for (auto& a : aliases) byInode[a.inode].links = a.links;
    std::vector<Walk::File> out;
    std::unordered_map<uint64_t, std::string> kept;  // by inode, the listed name
    for (auto& f : files) {
        if (f.pack || !byInode.contains(f.inode)) out.push_back(std::move(f));
        else if (kept.try_emplace(f.inode, f.path).second) out.push_back(std::move(f));
    }
    for (auto& a : aliases)
        if (auto listed = kept.find(a.inode); listed != kept.end() && listed->second != a.path)
            byInode[a.inode].others.push_back(a.path);
    for (auto& [inode, path] : kept) names[path] = std::move(byInode[inode]);
    return out;
}

// Parallel walking keeps one open folder per level on each core; the default limit of open
// files would cut a deep tree short.
void roomForFolders() {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

const char* shownName(const Walk::Node& node) {
    static const std::string homeTrash = [] {
        auto files = os::trashFolder();
        return files.substr(0, files.rfind('/'));
    }();
    if (node.name == ".Trash" || node.path == homeTrash) return "Корзина";
    return nullptr;
}

Value out(const Walk::Node& node, int depth) {
    auto special = shownName(node);
    Value v = {{"n", special ? special : node.name}, {"s", GB(node.size)}, {"p", tilde(node.path)}};
    if (depth >= mapped || node.leaf || node.kids.empty()) return v;
    auto kids = node.kids;
    std::stable_sort(kids.begin(), kids.end(), [](auto& a, auto& b) { return a->size > b->size; });
    int64_t least = node.size >= 4'000'000'000 ? node.size / 200 : 20'000'000;
    size_t shown = 0;
    while (shown < kids.size() && shown < 11 && kids[shown]->size >= least) shown++;
    if (shown == 0) return v;
    Value c = Value::array();
    int64_t sum = 0;
    for (size_t i = 0; i < shown; i++) {
        c.push_back(out(*kids[i], depth + 1));
        sum += kids[i]->size;
    }
    int64_t rest = node.size - sum;
    if (rest > least / 4) c.push_back({{"n", "Остальное"}, {"s", GB(rest)}, {"p", tilde(node.path)}, {"rest", true}});
    v["c"] = std::move(c);
    return v;
}

}  // namespace

Walk& Walk::shared() {
    static Walk& walk = *new Walk(Reach::everything);  // a worker may still be walking while the process exits
    return walk;
}

Walk& Walk::candidates() {
    static Walk& walk = *new Walk(Reach::candidates);
    return walk;
}

Walk& Walk::shown() {
    static Walk& walk = *new Walk(Reach::shown);
    return walk;
}

Walk& Walk::forCopies() {
    auto& whole = shared();
    std::lock_guard hold(whole.gate);
    return whole.done || whole.running ? whole : candidates();
}

Walk& Walk::forShares() {
    auto& whole = shared();
    std::lock_guard hold(whole.gate);
    return whole.done || whole.running ? whole : shown();
}

const std::vector<std::string>& Walk::packs() {
    static const std::vector<std::string> list = {
        "app", "photoslibrary", "musiclibrary", "tvlibrary", "imovielibrary", "fcpbundle", "pvm", "utm",
        "vmwarevm", "logicx", "band", "xcodeproj", "xcworkspace", "playground", "framework", "bundle",
        "plugin", "kext", "sparsebundle", "rtfd", "key", "pages", "numbers", "aplibrary", "lrdata",
        "theater", "photosasset", "dSYM", "xcarchive", "backupdb", "docker"};
    return list;
}

const std::vector<std::string>& Walk::kept() {
    static const std::vector<std::string> list = {"app", "photoslibrary", "musiclibrary", "tvlibrary",
                                                  "framework", "bundle", "plugin", "kext", "aplibrary"};
    return list;
}

// Waiters wait for the pass to end rather than for `done`: a forget between the end of the
// pass and their waking would otherwise leave them asleep with nobody left to wake them.
void Walk::ensure(const Progress& progress) {
    std::unique_lock hold(gate);
    if (done) return;
    if (running) {
        woken.wait(hold, [this] { return !running; });
        return;
    }
    running = true;
    stop = false;
    hold.unlock();
    pass(progress);
    hold.lock();
    done = true;
    running = false;
    woken.notify_all();
}

void Walk::pass(const Progress& progress) {
    roomForFolders();
    auto began = stampNow();
    Pass walk(stop, progress, reach);
    auto home = walk.home();
    int64_t counted = walk.counted;
    {
        std::lock_guard hold(gate);
        // A stopped pass never saw the home folder finished: its map would be partial.
        root = home && !walk.stopped ? home->node : nullptr;
        if (home) {
            names.clear();
            big = oneRowEach(std::move(home->big), home->aliases, names);
            std::stable_sort(big.begin(), big.end(), [](auto& a, auto& b) { return a.size > b.size; });
            loose = oneRowEach(std::move(home->loose), home->aliases, names);
            shares = std::move(home->shares);
        }
        stamp = began;
        files = counted;
        unread = home ? home->unread : 0;
    }
    if (progress) progress(counted, "");
}

std::optional<Walk::Stamp> Walk::stampNow() {
    struct statvfs v;
    struct stat st;
    if (stat(HOME().c_str(), &st) != 0 || statvfs(HOME().c_str(), &v) != 0) return std::nullopt;
    return Stamp{uint64_t(st.st_dev), uint64_t(st.st_ino), v.f_bfree, v.f_ffree};
}

std::optional<Walk::Shares> Walk::storedShares() const {
    std::lock_guard hold(gate);
    auto now = stampNow();
    if (!done || !stamp || !now || stamp->device != now->device || stamp->inode != now->inode) return std::nullopt;
    return shares;
}

std::optional<Walk::Shares> Walk::currentShares() const {
    std::lock_guard hold(gate);
    if (!done || !stamp || stamp != stampNow()) return std::nullopt;
    return shares;
}

void Walk::forget() {
    std::lock_guard hold(gate);
    done = false;
    root = nullptr;
    big.clear();
    loose.clear();
    names.clear();
    shares = {};
    stamp.reset();
    files = 0;
    unread = 0;
}

Value Walk::tree() const {
    if (!root) return {{"n", "~"}, {"s", 0}, {"c", Value::array()}};
    auto v = out(*root, 0);
    v["unread"] = unread;
    if (!v.contains("c")) return v;
    auto& c = v["c"];
    for (size_t i = 0; i < c.size() && i < 4; i++)
        if (c[i].contains("c")) c[i]["k"] = int(i);
    return v;
}
