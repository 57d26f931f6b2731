/*
 * Finds disk space that package caches, unused Flatpak parts, folders of removed applications, old
 * journal files and core dumps take up, and frees what is chosen. Five sources scan in parallel,
 * and items() merges their rows, largest first. list() turns the rows into values for the page,
 * while run() scans afresh and matches rows by key, so a key has to come out the same in both
 * scans. A row carries either commands, which run() executes, or a path for the Trash, which it
 * leaves to the page. Sizes follow the rule of the tool that does the removal, so a size function
 * and its command must change together.
 */
#include "system/space.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <map>
#include <regex>
#include <sstream>

#include "core/paths.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "core/wording.h"
#include "platform/os.h"
#include "removal/registry.h"

namespace Space {

// Lower bound in bytes for both the chosen and the computed journal limit: a preference of 50 MB
// still gives 100 MB.
const int64_t journalFloor = 100'000'000;

namespace {

const char* const reinstall = "пакет можно установить заново; в корзину ничего не попадает";

// Expects an absolute path: under the root "/mnt/x", "/var/cache" becomes "/mnt/x/var/cache". The
// root "/" is a case of its own so that paths do not begin with two slashes.
std::string at(const Roots& roots, const std::string& path) {
    return roots.system == "/" ? path : roots.system + path;
}

// Decides whether a command is built plain or with the tool's own option for working on another
// root.
bool real(const Roots& roots) { return roots.system == "/"; }

// Space taken on disk, not the file's length: st_blocks counts units of 512 bytes whatever the
// file system's block size, so a sparse file counts for what it really holds. A missing file, a
// link or a folder gives 0.
int64_t allocated(const std::string& path) {
    auto st = info(path);
    return st && S_ISREG(st->st_mode) ? int64_t(st->st_blocks) * 512 : 0;
}

// Regular files directly in a folder (links not followed), sorted by name.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> out;
    for (auto& name : names(folder))
        if (auto st = info(folder + "/" + name); st && S_ISREG(st->st_mode)) out.push_back(name);
    // The fixed order makes ties come out alike on each scan, both in pacman's stable sort and
    // where journal files are put in place.
    std::sort(out.begin(), out.end());
    return out;
}

// Does not descend into subfolders; names in "except" must match exactly.
int64_t filesSize(const std::string& folder, const std::vector<std::string>& except = {}) {
    int64_t total = 0;
    for (auto& name : filesIn(folder))
        if (std::find(except.begin(), except.end(), name) == except.end()) total += allocated(folder + "/" + name);
    return total;
}

// ---- the package managers' caches ------------------------------------------------------------

// apt-get(8), "clean": "clears out the local repository of retrieved package files. It removes
// everything but the lock file from /var/cache/apt/archives/ and /var/cache/apt/archives/partial/".
// Debian 12's apt 2.6 leaves the package lists' binary caches (pkgcache.bin) beside them.
int64_t aptBytes(const Roots& roots) {
    auto archives = at(roots, "/var/cache/apt/archives");
    // The partial folder is added separately because filesSize stays in one folder.
    return filesSize(archives, {"lock"}) + filesSize(archives + "/partial");
}

// dnf(8) "clean packages" removes the downloaded packages of every repository: dnf4 keeps them in
// /var/cache/dnf/REPO-HASH/packages, dnf5 in /var/cache/libdnf5/REPO-HASH/packages.
int64_t dnfBytes(const Roots& roots) {
    // Adds up both layouts, so packages left by one generation of dnf are counted beside those of
    // the other.
    int64_t total = 0;
    for (auto* top : {"/var/cache/dnf", "/var/cache/libdnf5"}) {
        auto folder = at(roots, top);
        for (auto& repo : names(folder))
            if (isFolder(folder + "/" + repo)) total += treeSize(folder + "/" + repo + "/packages");
    }
    return total;
}

// zypper(8) "clean": "By default, only caches of downloaded packages are cleaned", which lie in
// /var/cache/zypp/packages (zypp.conf's packagesdir).
int64_t zypperBytes(const Roots& roots) {
    return treeSize(at(roots, "/var/cache/zypp/packages"));
}

// One package manager whose own command empties its cache. bytes must measure just what clean
// removes: the figure is shown beforehand and counted as freed once the command succeeds.
struct Manager {
    const char* tool;
    int64_t (*bytes)(const Roots&);
    std::vector<std::string> (*clean)(const Roots&);
};

std::vector<std::string> aptClean(const Roots& roots) {
    if (real(roots)) return {"/usr/bin/apt-get", "clean"};
    // apt-get takes another root through its Dir setting, under which its other directories are
    // resolved.
    return {"/usr/bin/apt-get", "-o", "Dir=" + roots.system, "clean"};
}

std::vector<std::string> dnfClean(const Roots& roots) {
    // The word "packages" limits the cleaning to downloaded packages, as dnfBytes measures; the
    // repositories' metadata stays.
    if (real(roots)) return {"/usr/bin/dnf", "clean", "packages"};
    return {"/usr/bin/dnf", "--installroot=" + roots.system, "clean", "packages"};
}

std::vector<std::string> zypperClean(const Roots& roots) {
    if (real(roots)) return {"/usr/bin/zypper", "--non-interactive", "clean"};
    // --non-interactive and --root are zypper's global options and have to stand before the
    // subcommand.
    return {"/usr/bin/zypper", "--non-interactive", "--root", roots.system, "clean"};
}

// Several of these may be present at once, and each then gets its own row. pacman is not in the
// table because its row removes a computed list of files instead of running one fixed cleaning
// command.
const Manager managers[] = {
    {"/usr/bin/apt-get", aptBytes, aptClean},
    {"/usr/bin/dnf", dnfBytes, dnfClean},
    {"/usr/bin/zypper", zypperBytes, zypperClean},
};

// ---- pacman: paccache's rule -------------------------------------------------------------------

// libalpm's rpmvercmp (lib/libalpm/version.c): alternating runs of digits and letters, a number
// beating letters, a longer separator run winning, and a trailing letter run losing to nothing.
int segments(const std::string& a, const std::string& b) {
    // Gives -1, 0 or 1 as a is older than, equal to or newer than b. For "1.10" and "1.9" the
    // first runs match, then 10 beats 9 and the result is 1, where a plain text comparison would
    // say the opposite.
    if (a == b) return 0;
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        size_t si = i, sj = j;
        while (i < a.size() && !std::isalnum((unsigned char)a[i])) i++;
        while (j < b.size() && !std::isalnum((unsigned char)b[j])) j++;
        // One text ended in its separators; the rules after the loop decide by what the other
        // still has.
        if (i == a.size() || j == b.size()) break;
        // Compares separator lengths, not characters: "1.2" and "1_2" go on as equals, while
        // "1..2" beats "1.2".
        if (i - si != j - sj) return i - si < j - sj ? -1 : 1;
        // The kind of a's run is applied to both texts, so a run of the other kind in b comes out
        // empty. a's own run has at least one character, which guarantees progress.
        bool number = std::isdigit((unsigned char)a[i]);
        auto kind = [number](char c) { return number ? std::isdigit((unsigned char)c) : std::isalpha((unsigned char)c); };
        size_t ei = i, ej = j;
        while (ei < a.size() && kind(a[ei])) ei++;
        while (ej < b.size() && kind(b[ej])) ej++;
        // b has the other kind here: "1.1" against "1.a" gives 1, and the reverse gives -1.
        if (ej == j) return number ? 1 : -1;
        auto x = a.substr(i, ei - i), y = b.substr(j, ej - j);
        if (number) {
            // Without leading zeros the longer number is the larger one, so numbers of any length
            // compare without conversion or overflow: "010" and "9" become "10" and "9". For a run
            // of zeros the search finds nothing, and min turns that into erasing the whole run, so
            // "0" equals "00".
            x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        }
        if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        i = ei, j = ej;
    }
    if (i >= a.size() && j >= b.size()) return 0;
    // One text has something left. "1.0" loses to "1.0.1", whose rest starts with a separator, but
    // beats "1.0rc1", whose rest starts with a letter.
    bool aEnded = i >= a.size();
    if ((aEnded && !std::isalpha((unsigned char)b[j])) || (!aEnded && std::isalpha((unsigned char)a[i]))) return -1;
    return 1;
}

}  // namespace

// alpm_pkg_vercmp: epoch, then version, then the release where both have one.
int versionOrder(const std::string& a, const std::string& b) {
    // An absent epoch counts as 0, so "1:1.0" is newer than "2.0".
    struct Evr { std::string epoch = "0", version, release; };
    auto parse = [](const std::string& s) {
        Evr e;
        auto colon = s.find(':');
        size_t from = 0;
        // Only digits before the first colon make an epoch; otherwise the colon stays part of the
        // version. With nothing before the colon the epoch is 0.
        if (colon != std::string::npos && std::all_of(s.begin(), s.begin() + long(colon), ::isdigit)) {
            e.epoch = colon ? s.substr(0, colon) : "0";
            from = colon + 1;
        }
        // The last dash separates the release, so "2:1.0-3" gives epoch 2, version 1.0 and release
        // 3.
        auto dash = s.rfind('-');
        if (dash != std::string::npos && dash >= from) {
            e.version = s.substr(from, dash - from);
            e.release = s.substr(dash + 1);
        } else e.version = s.substr(from);
        return e;
    };
    auto x = parse(a), y = parse(b);
    if (int c = segments(x.epoch, y.epoch)) return c;
    if (int c = segments(x.version, y.version)) return c;
    // A version given without a release matches any release of it: "1.0" equals "1.0-5".
    if (x.release.empty() || y.release.empty()) return 0;
    return segments(x.release, y.release);
}

namespace {

// paccache (pacman-contrib) by default keeps the three newest versions of each package name and
// architecture among the cache's "*.pkg.tar*" files (signatures go with their package); a file
// name is NAME-VERSION-RELEASE-ARCH.pkg.tar.EXT, the name itself possibly holding dashes.
struct Cached { std::string file, name, version; };

// Returns full paths of the package files beyond the newest "keep" of each group, each followed by
// its signature if there is one. packageItems both measures this list and hands it to rm.
std::vector<std::string> pacmanSurplus(const std::string& cache, size_t keep = 3) {
    std::map<std::string, std::vector<Cached>> groups;
    for (auto& file : filesIn(cache)) {
        auto pkg = file.find(".pkg.tar");
        // Signatures and partial downloads must not take one of the kept places.
        if (pkg == std::string::npos || file.ends_with(".sig") || file.ends_with(".part")) continue;
        auto stem = file.substr(0, pkg);
        std::vector<std::string> parts;
        std::stringstream split(stem);
        for (std::string part; std::getline(split, part, '-');) parts.push_back(part);
        // Name, version, release and architecture need at least four parts; a file named otherwise
        // is left alone.
        if (parts.size() < 4) continue;
        // Read from the end, since the name may hold dashes: "gcc-libs-13.2.1-3-x86_64" gives
        // architecture x86_64, release 3, version 13.2.1 and the name gcc-libs from the remaining
        // two parts.
        auto arch = parts.back(), release = parts[parts.size() - 2], version = parts[parts.size() - 3];
        std::string name = parts[0];
        // Written as i + 3 < size to leave out the last three parts without an unsigned
        // subtraction.
        for (size_t i = 1; i + 3 < parts.size(); i++) name += "-" + parts[i];
        // The architecture is in the key so that builds for different architectures do not push
        // each other out.
        groups[name + " " + arch].push_back({file, name, version + "-" + release});
    }
    std::vector<std::string> surplus;
    for (auto& [key, list] : groups) {
        // Newest first, so the files to keep fill the first places and the surplus starts at index
        // "keep". With five versions, the ones at 3 and 4 go.
        std::stable_sort(list.begin(), list.end(),
                         [](const Cached& a, const Cached& b) { return versionOrder(a.version, b.version) > 0; });
        for (size_t i = keep; i < list.size(); i++) {
            surplus.push_back(cache + "/" + list[i].file);
            if (exists(cache + "/" + list[i].file + ".sig")) surplus.push_back(cache + "/" + list[i].file + ".sig");
        }
    }
    return surplus;
}

// pacman.conf(5): CacheDir defaults to /var/cache/pacman/pkg/.
std::string pacmanCache(const Roots& roots) { return at(roots, "/var/cache/pacman/pkg"); }

void packageItems(const Roots& roots, std::vector<Item>& out) {
    for (auto& m : managers) {
        if (!Shell::present(m.tool)) continue;
        auto bytes = m.bytes(roots);
        // A tool that is present but has nothing to clear gets no row.
        if (bytes <= 0) continue;
        // Relies on each path in the table holding a slash: "/usr/bin/apt-get" gives "apt-get",
        // which also makes the key "packages:apt-get".
        std::string tool = std::strrchr(m.tool, '/') + 1;
        // Items are filled by position: key, name, what, why, back, bytes, chosen, admin,
        // commands, trash. The last two are alternatives, so a row with commands leaves trash
        // empty.
        out.push_back({"packages:" + tool, "Скачанные пакеты (" + tool + ")",
                       "Файлы пакетов, скачанные для установки и обновлений.",
                       "Установленные программы остаются; при следующем обновлении нужное скачается снова.",
                       reinstall, bytes, true, true, {m.clean(roots)}, ""});
    }
    if (!Shell::present("/usr/bin/pacman")) return;
    auto surplus = pacmanSurplus(pacmanCache(roots));
    if (surplus.empty()) return;
    int64_t bytes = 0;
    // "--" ends the options, so what follows is taken as file names.
    std::vector<std::string> remove = {"/bin/rm", "-f", "--"};
    for (auto& file : surplus) bytes += allocated(file), remove.push_back(file);
    out.push_back({"packages:pacman", "Старые версии пакетов (pacman)",
                   "Версии пакетов в кэше pacman старше трёх последних каждого пакета.",
                   "Три последние версии каждого пакета остаются для отката, как их оставляет paccache.",
                   reinstall, bytes, true, true, {remove}, ""});
}

// ---- Flatpak -----------------------------------------------------------------------------------

struct Installation { std::string scope, root; };

// flatpak(1): the user installation is $FLATPAK_USER_DIR or ~/.local/share/flatpak, the system one
// $FLATPAK_SYSTEM_DIR or /var/lib/flatpak.
std::vector<Installation> installations(const Roots& roots) {
    // A variable that is set but empty counts as unset. The scope names double as flatpak's --user
    // and --system options.
    auto env = [](const char* name, std::string fallback) {
        auto* v = std::getenv(name);
        return v && *v ? std::string(v) : fallback;
    };
    return {{"user", env("FLATPAK_USER_DIR", os::dataHome() + "/flatpak")},
            {"system", env("FLATPAK_SYSTEM_DIR", at(roots, "/var/lib/flatpak"))}};
}

// Characters accepted in a part of a ref and in a folder name under ~/.var/app. It keeps out
// slashes and spaces, so an accepted part is one path component and one word.
const std::regex refPart("^[A-Za-z0-9._-]+$");

// flatpak uninstall --unused computes the plan and asks before doing anything; with nothing to
// answer it prints its table (" 1.  ID  BRANCH  r", with ARCH before BRANCH where arches differ),
// takes the missing answer for a no and changes nothing. So the plan is flatpak's own.
std::vector<std::string> unusedRefs(const Installation& inst) {
    auto said = Shell::run("/usr/bin/flatpak", {"uninstall", "--" + inst.scope, "--unused"}, 60, true);
    std::vector<std::string> refs;
    std::istringstream lines(said.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        // Picks the table's rows out of the other output: a numbered first word such as "1." and a
        // final "r", with at least the ID and branch between them.
        if (w.size() < 4 || !w[0].ends_with(".") || !std::isdigit((unsigned char)w[0][0]) || w.back() != "r") continue;
        // The branch is counted from the end because the optional ARCH column shifts it: "1. ID
        // BRANCH r" has four words, "1. ID ARCH BRANCH r" five.
        auto id = w[1], branch = w[w.size() - 2];
        std::string arch = w.size() >= 5 ? w[2] : "";
        // The table does not tell a runtime from an application, and may omit the architecture, so
        // the installation's folders supply both. Without an architecture, each one that has this
        // branch on disk gives a ref of its own.
        for (auto& kind : {"runtime", "app"}) {
            auto base = inst.root + "/" + kind + "/" + id;
            for (auto& a : names(base))
                if ((arch.empty() || a == arch) && isFolder(base + "/" + a + "/" + branch))
                    refs.push_back(std::string(kind) + "/" + id + "/" + a + "/" + branch);
        }
    }
    return refs;
}

void flatpakItems(const Roots& roots, std::vector<Item>& out) {
    if (!Shell::present("/usr/bin/flatpak")) return;
    for (auto& inst : installations(roots)) {
        if (!isFolder(inst.root)) continue;
        for (auto& ref : unusedRefs(inst)) {
            std::stringstream split(ref);
            std::vector<std::string> p;
            for (std::string part; std::getline(split, part, '/');) p.push_back(part);
            // A ref must be exactly kind/ID/arch/branch, since it becomes both a folder path to
            // measure and a command argument.
            if (p.size() != 4 || !std::all_of(p.begin(), p.end(), [](auto& s) { return std::regex_match(s, refPart); }))
                continue;
            bool user = inst.scope == "user";
            // Names one exact ref, so the removal covers just the row the user chose. The options
            // answer flatpak's question in advance, unlike the listing, where the missing answer
            // stops it. The user installation needs no administrator rights; the system one does.
            out.push_back({"flatpak:" + inst.scope + ":" + ref, p[1] + " " + p[3] + (user ? "" : " (для всех пользователей)"),
                           "Среда или расширение Flatpak, которым не пользуется ни одно установленное приложение.",
                           "Так её убирает сам Flatpak командой flatpak uninstall --unused.",
                           "нужную среду Flatpak установит заново вместе с приложением; в корзину ничего не попадает",
                           treeSize(inst.root + "/" + ref), true, !user,
                           {{"/usr/bin/flatpak", "uninstall", "--" + inst.scope, "--noninteractive", "-y", ref}}, ""});
        }
    }
}

// ~/.var/app/ID of an application installed in neither installation (its folder app/ID there).
void leftoverItems(const Roots& roots, std::vector<Item>& out) {
    auto base = HOME() + "/.var/app";
    auto insts = installations(roots);
    for (auto& id : names(base)) {
        if (!std::regex_match(id, refPart) || !isFolder(base + "/" + id)) continue;
        // Being installed in either place is enough to keep the folder out of the list.
        bool installed = std::any_of(insts.begin(), insts.end(), [&](auto& i) { return isFolder(i.root + "/app/" + id); });
        if (installed) continue;
        struct Part { const char* folder; const char* what; bool chosen; };
        // The cache alone is chosen beforehand; data and settings wait for the user's own decision
        // because they may not be replaceable.
        for (auto part : {Part{"cache", "Кэш удалённого приложения Flatpak.", true},
                          Part{"data", "Данные удалённого приложения Flatpak: в них могут быть ваши файлы.", false},
                          Part{"config", "Настройки удалённого приложения Flatpak.", false}}) {
            auto path = base + "/" + id + "/" + part.folder;
            if (!isFolder(path)) continue;
            // Has no commands: the path in the last field marks the row for the Trash, so list()
            // registers it and run() passes over it.
            out.push_back({"var:" + id + ":" + part.folder, id + " — " + part.folder, part.what,
                           "Приложение " + id + " больше не установлено.",
                           "папка уходит в корзину, её можно вернуть", treeSize(path), part.chosen, false, {}, path});
        }
    }
}

// ---- the journal and core dumps ------------------------------------------------------------------

// Whether a journal file holds no entries: its header's n_entries (a little-endian 64-bit count
// at byte 152) is 0. A file too short to hold it counts as not empty, as journald reads it.
bool emptyJournal(const std::string& path) {
    // Does not follow a link put in the file's place, and O_NONBLOCK keeps the open from waiting
    // if the name turns out to be a pipe.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    // A file that cannot be opened counts as holding entries, so it falls under the size limit
    // instead of being counted as certain to go.
    if (fd < 0) return false;
    // Only a comparison with zero is made, so the machine's byte order does not matter.
    uint64_t entries = 1;
    bool whole = pread(fd, &entries, sizeof entries, 152) == ssize_t(sizeof entries);
    close(fd);
    return whole && entries == 0;
}

// journald's vacuum (src/journal/journal-vacuum.c, which journalctl --vacuum-size runs): in each
// journal folder an archived file ("NAME@SEQNUMID-SEQNUM-REALTIME.journal", or "NAME@REALTIME-
// RANDOM.journal~" of a dirty shutdown) without entries always goes; the others go oldest first
// while the folder's journal files together take more than the limit; the active files stay
// whatever their size.
struct Archived {
    std::string id;                 // the sequence number space; empty for a dirty file
    uint64_t seqnum = 0, realtime = 0;
    int64_t bytes;
};

// Stops at the first character that is not a hexadecimal digit and gives 0 when there is none.
uint64_t hex(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 16); }

// Needs a name with "@", which vacuumBytes checks first. "system@ab-1f-5e.journal" gives id "ab",
// seqnum 31 and realtime 94; "system@5e-9a.journal~" gives realtime 94 and no id. A name of
// neither form keeps zeros, which puts it first when compared by time with a dated file.
Archived archivedFile(const std::string& name, int64_t bytes) {
    auto mark = name.find('@');
    auto fields = name.substr(mark + 1, name.find(".journal") - mark - 1);
    Archived a{"", 0, 0, bytes};
    if (name.ends_with("~")) a.realtime = hex(fields.substr(0, fields.find('-')));
    else if (auto d1 = fields.find('-'), d2 = fields.rfind('-'); d1 != std::string::npos && d1 != d2) {
        a.id = fields.substr(0, d1);
        a.seqnum = hex(fields.substr(d1 + 1, d2 - d1 - 1));
        a.realtime = hex(fields.substr(d2 + 1));
    }
    return a;
}

// journald's own order: by sequence number within one sequence space, by time otherwise. It
// is not a strict order across spaces, so the files are put in place one by one as journald's
// sort leaves them, never handed to a sort that relies on it.
bool before(const Archived& a, const Archived& b) {
    if (!a.id.empty() && a.id == b.id) return a.seqnum < b.seqnum;
    return a.realtime < b.realtime;
}

// Predicts what the vacuum would free in one folder without changing anything. With a limit of
// 100, an active file of 80 and archives of 30, 20 and 10 from oldest to newest, usage is 140:
// removing 30 leaves 110, removing 20 leaves 90, and the result is 50.
int64_t vacuumBytes(const std::string& folder, int64_t limit) {
    int64_t usage = 0, emptied = 0;
    std::vector<Archived> archived;
    for (auto& name : filesIn(folder)) {
        if (!name.ends_with(".journal") && !name.ends_with(".journal~")) continue;
        auto bytes = allocated(folder + "/" + name);
        // No "@" means an active file: it adds to the usage but is not a candidate, so large
        // active files can push out every archive.
        if (name.find('@') == std::string::npos) {
            usage += bytes;
            continue;
        }
        // Files without entries go in any case, so they stay out of the usage and do not cause
        // others to be removed.
        if (emptyJournal(folder + "/" + name)) {
            emptied += bytes;
            continue;
        }
        usage += bytes;
        auto a = archivedFile(name, bytes);
        // Inserts before the first file that this one precedes; where nothing decides, it lands
        // after those already placed.
        auto at = archived.begin();
        while (at != archived.end() && !before(a, *at)) at++;
        archived.insert(at, a);
    }
    int64_t freed = 0;
    for (auto& a : archived) {
        // Tested before each removal, so the last file removed may bring the folder well below the
        // limit.
        if (usage - freed <= limit) break;
        freed += a.bytes;
    }
    return emptied + freed;
}

// One folder per machine, from both the persistent journal and the one in /run that lasts until a
// restart.
std::vector<std::string> journalFolders(const Roots& roots) {
    std::vector<std::string> out;
    for (auto* top : {"/var/log/journal", "/run/log/journal"}) {
        auto folder = at(roots, top);
        for (auto& machine : names(folder))
            if (isFolder(folder + "/" + machine)) out.push_back(folder + "/" + machine);
    }
    return out;
}

int64_t journalLimit(const Roots& roots) {
    // The setting is in decimal megabytes; zero or less means not chosen and leads to the computed
    // default.
    auto chosen = Prefs::integer("journal") * 1'000'000;
    return std::max(chosen > 0 ? chosen : journalKept(roots), journalFloor);
}

void journalItems(const Roots& roots, std::vector<Item>& out) {
    if (!Shell::present("/usr/bin/journalctl")) return;
    auto limit = journalLimit(roots);
    int64_t bytes = 0;
    std::vector<std::vector<std::string>> commands;
    // A number without a suffix is in bytes to journalctl, so the tool gets the same limit as the
    // estimate.
    auto size = "--vacuum-size=" + std::to_string(limit);
    for (auto& folder : journalFolders(roots)) {
        auto freed = vacuumBytes(folder, limit);
        bytes += freed;
        // The limit applies to each folder separately, so another root needs one command per
        // folder with something to free. A positive total therefore implies at least one command.
        if (freed > 0 && !real(roots)) commands.push_back({"/usr/bin/journalctl", "--directory=" + folder, size});
    }
    if (bytes <= 0) return;
    // On the running system journalctl finds its own folders, and one command serves for them.
    if (real(roots)) commands = {{"/usr/bin/journalctl", size}};
    out.push_back({"journal", "Старые записи системного журнала",
                   "Архивные файлы журнала systemd сверх " + std::to_string(limit / 1'000'000) + " МБ.",
                   "Свежие записи остаются; размер можно выбрать в настройках.",
                   "удалённые записи не вернуть; в корзину ничего не попадает", bytes, true, true, commands, ""});
}

// systemd-coredump(8) keeps each dump as /var/lib/systemd/coredump/core.COMM.UID.BOOTID.PID.USEC
// and a compression suffix; coredumpctl tells the executable and time of each one it has in the
// journal ("list --json=short": time in microseconds, pid, uid, exe).
struct Dump { std::string exe; int64_t time; };

std::map<std::string, Dump> toldDumps(const Roots& roots) {
    std::map<std::string, Dump> told;  // by "UID.PID"
    if (!Shell::present("/usr/bin/coredumpctl")) return told;
    std::vector<std::string> args = {"list", "--json=short", "--no-pager"};
    // Without this, another root's dumps would be looked up in the running system's journal.
    if (!real(roots)) args.push_back("--directory=" + at(roots, "/var/log/journal"));
    // Parsing is told not to throw: unreadable output gives a value that is not an array, hence an
    // empty map, and dumpItems falls back on the file names.
    auto listed = Value::parse(Shell::run("/usr/bin/coredumpctl", args, 30).out, nullptr, false);
    if (!listed.is_array()) return told;
    for (auto& d : listed)
        if (d.is_object() && d.value("uid", -1) >= 0 && d.value("pid", -1) >= 0)
            told[std::to_string(d.value("uid", 0)) + "." + std::to_string(d.value("pid", 0))] =
                {d.value("exe", ""), d.value("time", int64_t(0))};
    return told;
}

void dumpItems(const Roots& roots, std::vector<Item>& out) {
    auto folder = at(roots, "/var/lib/systemd/coredump");
    auto told = toldDumps(roots);
    for (auto& name : filesIn(folder)) {
        if (!name.starts_with("core.")) continue;
        std::vector<std::string> p;
        std::stringstream split(name);
        // "core.bash.1000.BOOT.4242.1700000000000000.zst" puts the command in p[1], the UID in
        // p[2], the PID in p[4] and the microseconds in p[5]. Six parts are the least, as the
        // compression suffix may be absent.
        for (std::string part; std::getline(split, part, '.');) p.push_back(part);
        if (p.size() < 6) continue;
        auto found = told.find(p[2] + "." + p[4]);
        // Prefers the last component of the executable's path; without a journal record or a path,
        // the command from the file name serves.
        auto program = found != told.end() && !found->second.exe.empty() ? found->second.exe.substr(found->second.exe.rfind('/') + 1) : p[1];
        auto micro = found != told.end() ? found->second.time : std::atoll(p[5].c_str());
        // Microseconds become seconds here; if no date text results, the row's name simply goes
        // without it.
        auto when = dated(Date(double(micro) / 1e6), "d MMMM yyyy, HH:mm");
        out.push_back({"core:" + name, "Дамп памяти " + program + (when.empty() ? "" : ", " + when),
                       "Снимок памяти программы в момент её аварийного завершения.",
                       "Нужен только для поиска причины сбоя.",
                       "удалённый дамп не вернуть; в корзину ничего не попадает", allocated(folder + "/" + name), true, true,
                       {{"/bin/rm", "-f", "--", folder + "/" + name}}, ""});
    }
}

// ---- running -----------------------------------------------------------------------------------

// Every row's commands in one line, each row's outcome after a marker line of its own.
std::string adminLine(const std::vector<const Item*>& rows) {
    // A row's commands are joined with "&&" in a subshell, so a failure skips the rest of that row
    // but not the rows after it. Tool output is discarded to keep it from mixing with the markers.
    // Each row needs at least one command, since an empty subshell is a syntax error that would
    // stop the whole line.
    std::string line;
    for (size_t k = 0; k < rows.size(); k++) {
        std::string commands;
        for (auto& command : rows[k]->commands) {
            if (!commands.empty()) commands += " && ";
            commands += Shell::argument(Shell::where(command[0]));
            for (size_t i = 1; i < command.size(); i++) commands += " " + Shell::argument(command[i]);
        }
        line += "(" + commands + ") >/dev/null 2>&1; echo \"@brinefold-row " + std::to_string(k) + " $?\"; ";
    }
    // Makes the line as a whole succeed, so a failed tool shows up in its own marker and not as a
    // failure of the administrator call.
    return line + "exit 0";
}

// Reads the markers back; the format here must match the one adminLine prints. A row without a
// marker keeps -1 and so counts as failed, and a row number out of range is ignored.
std::vector<int> adminCodes(const std::string& out, size_t count) {
    std::vector<int> codes(count, -1);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int k = -1, code = -1;
        if (std::sscanf(line.c_str(), "@brinefold-row %d %d", &k, &code) == 2 && k >= 0 && size_t(k) < count) codes[size_t(k)] = code;
    }
    return codes;
}

}  // namespace

int64_t journalKept(const Roots& roots) {
    struct statvfs fs {};
    auto folder = at(roots, "/var/log/journal");
    // Before the journal folder exists, the file system holding /var is measured instead; if that
    // fails too, a fixed size stands in.
    if (statvfs(isFolder(folder) ? folder.c_str() : at(roots, "/var").c_str(), &fs) != 0) return 4'000'000'000;
    // f_blocks is counted in units of f_frsize. A 20 GB file system gives 2 GB, one of 500 GB is
    // capped at 4 GiB, and one of 500 MB would give 50 MB and is raised to journalFloor.
    auto tenth = int64_t(fs.f_blocks) * int64_t(fs.f_frsize) / 10;
    return std::max(std::min<int64_t>(tenth, 4LL * 1024 * 1024 * 1024), journalFloor);
}

// Walks the same table as cleanCommands, so the total covers what those commands clear; pacman's
// surplus is in neither.
int64_t packageCache(const Roots& roots) {
    int64_t total = 0;
    for (auto& m : managers)
        if (Shell::present(m.tool)) total += m.bytes(roots);
    return total;
}

std::vector<std::vector<std::string>> cleanCommands(const Roots& roots) {
    std::vector<std::vector<std::string>> out;
    for (auto& m : managers)
        if (Shell::present(m.tool)) out.push_back(m.clean(roots));
    return out;
}

std::vector<Item> items(const Roots& roots) {
    // Every source at once: flatpak and the managers' tools take most of the time, each alone.
    using Source = void (*)(const Roots&, std::vector<Item>&);
    std::vector<std::future<std::vector<Item>>> asked;
    // Each source fills a vector of its own, so no locking is needed. roots is captured by
    // reference, which requires the caller's object to last until the futures are collected below.
    for (Source source : {packageItems, flatpakItems, leftoverItems, journalItems, dumpItems})
        asked.push_back(std::async(std::launch::async, [source, &roots] {
            std::vector<Item> found;
            source(roots, found);
            return found;
        }));
    std::vector<Item> out;
    // Collected in launch order, whichever source ends first; with the stable sort, rows of equal
    // size keep that order.
    for (auto& a : asked)
        for (auto& item : a.get()) out.push_back(std::move(item));
    std::stable_sort(out.begin(), out.end(), [](const Item& a, const Item& b) { return a.bytes > b.bytes; });
    return out;
}

Value list(const Roots& roots) {
    Value rows = Value::array();
    for (auto& i : items(roots)) {
        Value ids = Value::array();
        // Only rows bound for the Trash get an identifier; for the others ids stays empty and the
        // key alone is what run() needs.
        if (!i.trash.empty()) ids.push_back(Registry::add(i.trash, i.bytes, Rule::leftover, HOME() + "/.var/app"));
        rows.push_back({{"key", i.key}, {"n", i.name}, {"d", i.what}, {"why", i.why}, {"back", i.back},
                        {"gb", GB(i.bytes)}, {"on", i.chosen}, {"admin", i.admin}, {"ids", ids}});
    }
    return rows;
}

Value run(const std::vector<std::string>& keys, const Roots& roots) {
    // Scanning again means the commands come from the present state of the disk, and the caller
    // supplies nothing but keys. The lists below point into this vector, so it must not be changed
    // afterwards.
    auto found = items(roots);
    std::vector<const Item*> admin, user;
    Value done = Value::array(), failed = Value::array();
    int64_t bytes = 0;
    for (auto& key : keys) {
        auto it = std::find_if(found.begin(), found.end(), [&](const Item& i) { return i.key == key; });
        if (it == found.end()) {
            failed.push_back({{"key", key}, {"why", "уже убрано или больше не найдено"}});
            continue;
        }
        if (!it->trash.empty()) continue;  // the page sends these to the Trash itself
        (it->admin ? admin : user).push_back(&*it);
    }
    // Credits the size measured in the scan, and only for a row whose code is 0.
    auto report = [&](const Item& item, int code, const std::string& why) {
        if (code == 0) {
            done.push_back(item.key);
            bytes += item.bytes;
        } else failed.push_back({{"key", item.key}, {"why", why}});
    };
    if (!admin.empty()) {
        // All administrator rows go in one call, and their order in the list is the row number in
        // the markers.
        auto said = Shell::admin(adminLine(admin), 1800);
        auto codes = adminCodes(said.out, admin.size());
        for (size_t k = 0; k < admin.size(); k++) {
            // Cancelling and a failed call concern the whole line, so they are tested before the
            // separate codes, which mean something only if the line ran.
            if (said.cancelled) report(*admin[k], -1, "отменено");
            else if (!said.ok) report(*admin[k], -1, said.out.empty() ? "нет прав администратора" : said.out);
            else report(*admin[k], codes[k], "не получилось: код завершения " + std::to_string(codes[k]));
        }
    }
    for (auto* item : user) {
        // Holds the outcome of the last command run; the loop stops at the first failure, so that
        // command's code and output make the report.
        Shell::Ran ran{0, ""};
        for (auto& command : item->commands) {
            std::vector<std::string> args(command.begin() + 1, command.end());
            ran = Shell::run(command[0], args, 600, true);
            if (ran.code != 0) break;
        }
        // The start of the tool's own output serves as the reason; a silent failure is reported by
        // its exit code.
        auto why = ran.out.substr(0, 200);
        report(*item, ran.code, why.empty() ? "не получилось: код завершения " + std::to_string(ran.code) : "не получилось: " + why);
    }
    return {{"done", done}, {"failed", failed}, {"gb", GB(bytes)}};
}

}  // namespace Space
