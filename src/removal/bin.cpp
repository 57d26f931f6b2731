#include "removal/bin.h"

#include <dirent.h>

#include <filesystem>

#include "core/paths.h"
#include "core/shell.h"
#include "core/wording.h"
#include "platform/os.h"
#include "removal/guard.h"
#include "removal/journal.h"
#include "removal/registry.h"

namespace Bin {
namespace {

// Where the Trash cannot take an application, the file manager may still delete it.
bool finderDeletes(const std::string& path) {
    auto said = Shell::script("tell application \"Finder\" to delete (POSIX file \"" + Shell::quoted(path) + "\" as alias)");
    return said.ok && !exists(path);
}

}  // namespace

Value move(const std::vector<std::string>& ids) {
    std::vector<Journal::Move> moves;
    int64_t total = 0;
    int failed = 0;
    std::string why;
    for (auto& id : ids) {
        auto f = Registry::get(id);
        // Gone already: another command (or the user) removed it meanwhile.
        if (!f || !exists(f->path)) continue;
        if (auto refused = Guard::refuse(*f)) {
            failed++;
            why = *refused;
            continue;
        }
        std::string reason;
        if (auto to = os::trash(f->path, reason)) {
            moves.push_back({f->path, *to});
            total += f->size;
            continue;
        }
        if (!exists(f->path)) continue;  // taken by another command at the same moment
        if (f->rule == Rule::app && finderDeletes(f->path)) {
            moves.push_back({f->path, ""});
            total += f->size;
            continue;
        }
        failed++;
        why = reason;
    }
    int64_t op = moves.empty() ? 0 : Journal::add(moves, total);
    return {{"op", op}, {"n", moves.size()}, {"gb", GB(total)}, {"failed", failed}, {"why", why}};
}

Value undo(int64_t op) {
    int n = 0, failed = 0;
    auto deed = Journal::take(op);
    if (!deed) return {{"n", 0}, {"failed", 0}};
    for (auto m = deed->moves.rbegin(); m != deed->moves.rend(); ++m) {
        std::error_code ec;
        if (m->to.empty() || !exists(m->to) || exists(m->from)) {
            failed++;
            continue;
        }
        std::filesystem::create_directories(std::filesystem::path(m->from).parent_path(), ec);
        if (ec || !os::restore(m->to, m->from)) {
            failed++;
            continue;
        }
        n++;
    }
    return {{"n", n}, {"failed", failed}};
}

Size size() {
    auto folder = os::trashFolder();
    DIR* dir = opendir(folder.c_str());
    // No Trash folder yet is an empty Trash; one we may not read is known only through the journal.
    if (!dir) return errno == ENOENT ? Size{0, 0, true} : Size{Journal::resting(), 0, false};
    std::vector<std::string> items;
    while (auto* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != ".DS_Store") items.push_back(folder + "/" + n);
    }
    closedir(dir);
    int64_t bytes = 0;
    for (auto b : sizes(items)) bytes += b;
    return {bytes, int(items.size()), true};
}

Value empty() {
    auto before = size().bytes;
    std::string why;
    bool ok = os::emptyTrash(why);
    return {{"ok", ok}, {"gb", GB(before)}, {"why", ok ? "" : why}};
}

}  // namespace Bin
