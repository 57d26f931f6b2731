#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/values.h"

// One measurement of the home folder, shared by the disk map, the large files, the duplicate
// finder and the file count. A file with several names counts once, where the walk meets it
// first; the large list has it once, with its other names. Folders are read without marking
// them as opened. The first caller of ensure walks; callers arriving meanwhile wait
// for that walk; later callers get the stored result at once until forget.
class Walk {
public:
    // Where a pass goes: everywhere; only where duplicate candidates come from; or only into the
    // home folder's entries the home screen shows (not hidden, not Library or Applications).
    enum class Reach { everything, candidates, shown };
    // What the home folder and its disk looked like: which folder it is, and the disk's free
    // blocks and free file slots, which a file made, removed, grown or shrunk anywhere on it
    // changes.
    struct Stamp {
        uint64_t device, inode, freeBlocks, freeFiles;
        bool operator==(const Stamp&) const = default;
    };

    // A file (or a package, listed as one file) seen by the walk.
    struct File {
        std::string path;
        int64_t size = 0;    // allocated bytes; for a package, its whole tree
        int64_t length = 0;  // logical length; for a package, equal to size
        int64_t changed = 0; // modification time, whole seconds
        uint64_t inode = 0;
        bool pack = false;
        // With inode, which file this is: the same file reached by two names (a bind mount, a
        // hard link made since the walk) is one file, never a copy of itself.
        uint64_t device = 0;
        uint64_t mount = 0;  // the mount the walk reached it on
    };

    // The names of a large file or a candidate that has several.
    struct Names {
        int64_t links = 1;                // how many it has in all
        std::vector<std::string> others;  // those in the home besides the one listed
    };

    // A folder of the disk map, down to five levels below the home folder.
    struct Node {
        std::string name, path;
        int64_t size = 0;  // the folder and everything below it
        std::vector<std::shared_ptr<Node>> kids;  // in the order they were finished
        bool leaf = false;  // a package: one block on the map
    };

    static constexpr int64_t bigFrom = 100'000'000;  // allocated bytes, for the large list
    static constexpr int64_t copyFrom = 1'000'000;   // logical bytes, for duplicate candidates
    static constexpr int64_t progressEvery = 25'000;

    // Called every 25,000 counted entries with (count, folder in ~ form), and once at the end
    // with (files, "").
    using Progress = std::function<void(int64_t count, const std::string& folder)>;
    // Called every 20 size groups with (groups started, groups in all).
    using Compared = std::function<void(int64_t started, int64_t total)>;

    static Walk& shared();
    // The duplicate finder's own walk: it enters only the folders candidates come from (visible,
    // outside Library, Applications and packages), so of what it finds only `loose` is whole,
    // and it is the same as the shared walk's. Walking a home with a large Library takes far
    // less than the whole walk.
    static Walk& candidates();
    // The shared walk when it is stored or under way, else the duplicate finder's own.
    static Walk& forCopies();
    // The home screen's own walk: it enters only the entries the home screen shows, so of what
    // it finds only `shares` is whole, and for those entries it is the same as the shared walk's.
    static Walk& shown();
    // The shared walk when it is stored or under way, else the home screen's own.
    static Walk& forShares();
    static std::optional<Stamp> stampNow();

    // What the home screen reads of a pass, by name or path and bytes.
    struct Shares {
        // What each entry of the home folder holds by itself (a file of several names once in
        // it, as a measure of that entry alone counts it), in listing order; a folder it could
        // not read holds its own entry.
        std::vector<std::pair<std::string, int64_t>> top;
        // The folders of the skip set the pass met, which it did not enter, each with what its
        // own entry takes (already in `top`).
        std::vector<std::pair<std::string, int64_t>> skipped;
    };
    // `shares` of the stored pass; none when none is stored, or it is of another home folder.
    std::optional<Shares> storedShares() const;
    // Only while the disk looks as it did when that pass began.
    std::optional<Shares> currentShares() const;

    void ensure(const Progress& progress = nullptr);
    void forget();
    Value tree() const;  // the disk map: {"n", "s", "p", "c", "k", "rest"}

    // Sets of byte-identical candidates, most space to free first (the duplicate finder). Size
    // groups are started in order, those that may free the most first, and none after the
    // budget; a comparison that runs past it is given up. Only candidates that are still the
    // files the walk saw (device, mount, inode, length, modification time) take part.
    std::vector<std::vector<File>> copies(double seconds, const Compared& progress = nullptr) const;

    // Read after ensure has returned.
    std::shared_ptr<Node> root;
    std::vector<File> big;    // largest first; equal sizes in walk order; one record a file
    std::map<std::string, Names> names;  // by the path of a large file or a candidate with several names
    std::vector<File> loose;  // in walk order
    int64_t files = 0;
    int64_t unread = 0;  // folders that could not be read: what they hold is unknown
    Shares shares;
    std::optional<Stamp> stamp;  // of the disk when the stored pass began

    std::atomic<bool> stop = false;  // ends a running walk at its next entry

    static const std::vector<std::string>& packs();  // folder extensions that mark a package
    static const std::vector<std::string>& kept();   // packages never offered as large files

private:
    explicit Walk(Reach reach) : reach(reach) {}
    void pass(const Progress& progress);

    const Reach reach;

    mutable std::mutex gate;
    std::condition_variable woken;
    bool done = false;
    bool running = false;
};
