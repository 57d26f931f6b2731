/*
 * Builds two lists the user can pick files from: the biggest files the shared disk walk found, and
 * what lies in Downloads, grouped by age. Both pass each path through Kinds for a verdict and
 * register it, so that a row carries an identifier that later removal can look up; nothing is
 * deleted here. Last-opened times are taken before a file is judged or measured, since reading it
 * could change them. The list of installed programs is passed to Kinds along with the path.
 */
#include "scanners/files.h"

#include <algorithm>
#include <cmath>

#include "apps/apps.h"
#include "core/paths.h"
#include "core/wording.h"
#include "disk/walk.h"
#include "kinds/kinds.h"
#include "platform/os.h"
#include "removal/guard.h"
#include "removal/registry.h"

namespace Files {
namespace {

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string nameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// Only the part after the last dot counts: "a.tar.gz" gives "gz", and ".bashrc" gives "bashrc".
std::string extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// The installed programs, each by its lowercased name and the file it runs from.
std::vector<Kinds::Program> installed() {
    std::vector<Kinds::Program> out;
    for (auto& p : Apps::all())
        out.push_back({lowercase(p.name), realPath(p.desktop ? p.desktop->exe : p.path)});
    return out;
}

// The order must match the numbers groupOf returns, which index this array and the groups in
// downloads().
const char* const groupNames[] = {"Старше года", "От трёх месяцев до года", "Последние три месяца"};

// Limits are in whole days: 366 falls in group 0, 365 and 91 in group 1, 90 in group 2. Negative
// ages, from dates in the future, also land in group 2.
int groupOf(int64_t days) {
    if (days >= 366) return 0;
    if (days >= 91) return 1;
    return 2;
}

// An unknown date counts as the present moment, giving 0 days and so the newest group. Part days
// are dropped: 90.9 days becomes 90.
int64_t daysSince(const std::optional<Date>& added, Date at) {
    return int64_t(std::trunc((at - added.value_or(at)) / 86400));
}

// What a large file is: installers, partial downloads and archives as Downloads and the cleaning
// scan read them, everything else by the kind its extension names.
Kinds::Word described(const std::string& path, const std::vector<Kinds::Program>& programs) {
    auto& word = Kinds::word(lowercase(extension(nameOf(path))));
    auto verdict = Kinds::judge(path, programs);
    const char* title = nullptr;
    switch (verdict.sort) {
    case Kinds::Sort::installer: title = "Установщик"; break;
    case Kinds::Sort::program: title = "Программа"; break;
    case Kinds::Sort::partial: title = "Недокачанный файл"; break;
    case Kinds::Sort::archive: title = "Архив"; break;
    default: return word;
    }
    // Only the title and explanation come from the verdict; the c value stays that of the
    // extension's word. The third value is 0 when the verdict is go, otherwise 1.
    return {title, word.c, verdict.go ? 0 : 1, verdict.says};
}

// Goes by the name alone, so the file is not opened to decide whether the installed programs are
// needed.
bool installerLike(const std::string& path) {
    auto t = Kinds::type(nameOf(path), false);
    return t == "DMG" || t == "PKG" || os::installerKind(lowercase(t));
}

}  // namespace

Value big() {
    auto& walk = Walk::shared();
    walk.ensure();
    Kinds::Dates dates;
    std::optional<std::vector<Kinds::Program>> programs;  // asked only when an installer is shown
    Value rows = Value::array();
    // The limit counts positions in the walk's list, so files that have vanished use up places and
    // fewer than 80 rows may result.
    for (size_t i = 0; i < walk.big.size() && i < 80; i++) {
        auto& f = walk.big[i];
        if (!exists(f.path)) continue;
        auto opened = dates.opened(f.path);  // before anything reads the file
        // Once loaded, the list is kept for all later files in this call.
        if (!programs && installerLike(f.path)) programs = installed();
        auto w = described(f.path, programs ? *programs : std::vector<Kinds::Program>{});
        Value also = Value::array();
        // A file absent from walk.names has just its one name.
        int64_t links = 1;
        if (auto named = walk.names.find(f.path); named != walk.names.end()) {
            links = named->second.links;
            for (auto& other : named->second.others) also.push_back(tilde(other));
        }
        auto name = nameOf(f.path);
        rows.push_back({{"id", Registry::add(f.path, f.size, Rule::file, folderOf(f.path))},
                        {"n", name}, {"s", GB(f.size)}, {"kind", w.kind}, {"c", w.c}, {"v", w.v}, {"w", w.w},
                        {"p", tilde(folderOf(f.path))}, {"o", ago(opened, "нет данных")},
                        {"t", f.changed}, {"also", also}, {"links", links}});
    }
    return {{"rows", rows}, {"unread", walk.unread}};
}

Value downloads() {
    auto programs = installed();
    Kinds::Dates dates;
    auto folder = os::userFolder("DOWNLOAD");
    std::vector<std::string> paths;
    for (auto& n : names(folder))
        if (!n.starts_with(".")) paths.push_back(folder + "/" + n);
    auto at = now();
    // The times are read before anything reads the files themselves.
    std::vector<std::optional<Date>> opened, added;
    for (auto& path : paths) {
        opened.push_back(dates.opened(path));
        added.push_back(dates.added(path));
    }
    auto measured = sizes(paths);
    std::vector<Value> groups[3];
    for (size_t i = 0; i < paths.size(); i++) {
        auto& path = paths[i];
        auto name = nameOf(path);
        auto type = Kinds::type(name, isFolder(path));
        // A type of one to four letters is shown as it is; a longer or empty one becomes the
        // general tag.
        auto tag = type == "DIR" ? "ПАПКА" : letters(type) >= 1 && letters(type) <= 4 ? type : "ФАЙЛ";
        auto days = daysSince(added[i], at);
        auto verdict = Kinds::judge(path, programs);
        auto says = verdict.says;
        // Tests the verdict before the protection rules can clear go, so a row held only by them
        // gets no opening date.
        if (!verdict.go) says += " Открывали: " + ago(opened[i], "нет данных") + ".";
        auto id = Registry::add(path, measured[i], Rule::file, folder);
        // A downloads folder may lie outside the home, where nothing is removed: the row says so
        // and is not chosen.
        if (auto no = Guard::refuse(*Registry::get(id))) {
            verdict.go = false;
            says += " Не удаляется: " + *no + ".";
        }
        Value row = {tag, name, says, GB(measured[i]), verdict.go ? 1 : 0,
                     verdict.personal ? "личное: проверьте" : "", id,
                     int64_t(added[i].value_or(modified(path).value_or(0)))};
        groups[groupOf(days)].push_back(std::move(row));
    }
    Value out = Value::array();
    for (int g = 0; g < 3; g++) {
        auto& rows = groups[g];
        if (rows.empty()) continue;
        // Position 3 is the size in the row built above; change the two together. Rows of equal
        // size keep their listing order.
        std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a[3].template get<double>() > b[3].template get<double>(); });
        out.push_back({{"b", groupNames[g]}, {"items", rows}});
    }
    return out;
}

}  // namespace Files
