/*
 * Classifies files by extension and by what lies around them on disk, and works out when a file
 * arrived and was last used. judge turns a path into an uppercase type and tries installers,
 * partial downloads, archives, folders and then media and documents, the first match deciding;
 * installers are checked against the installed programs, archives against the folders beside them.
 * words, word and kind are separate table lookups that need lowercase extensions without the dot.
 * Dates copies the recent-files record once at construction and combines it with per-file answers
 * from the system.
 */
#include "kinds/kinds.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "core/modules.h"
#include "core/wording.h"
#include "platform/os.h"

namespace Kinds {
namespace {

// Without a slash, rfind gives npos, npos + 1 wraps to 0 and the whole string comes back.
std::string nameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// Cuts only the last extension: "a.tar.gz" gives "a.tar", which unpacked relies on.
std::string stem(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool oneOf(const std::string& word, std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* w) { return word == w; });
}

bool installerType(const std::string& type) {
    return oneOf(type, {"DMG", "PKG"}) || os::installerKind(lowercase(type));
}

// The program is installed, and from somewhere other than this very file: by a name the file
// starts with (an empty name would claim every installer), or as the package databases say.
bool installedElsewhere(const std::string& path, const std::string& type, const std::vector<Program>& installed) {
    // Links are resolved first so that a program run from this very file is recognised and skipped
    // below. Names must be stored in lowercase to match: "Firefox 120.0.dmg" becomes "firefox
    // 120.0", which a program named "firefox" claims.
    auto real = realPath(path);
    auto bare = lowercase(stem(nameOf(path)));
    for (auto& p : installed)
        if (!p.name.empty() && p.runs != real && bare.starts_with(p.name)) return true;
    // For DMG and PKG the name match alone decides; the package databases are asked only about the
    // other installer types.
    return !oneOf(type, {"DMG", "PKG"}) && os::installedFrom(path);
}

bool runsAsProgram(const std::string& path, const std::vector<Program>& installed) {
    auto real = realPath(path);
    return std::any_of(installed.begin(), installed.end(), [&](auto& p) { return p.runs == real; });
}

// Nothing written to it for a day: not a download still under way.
bool settled(const std::string& path) {
    // An unknown modification time counts as not settled, so the callers leave their flag off.
    auto changed = modified(path);
    return changed && now() - *changed > 86'400;
}

// The check for a running program comes first: a file the menu launches must not be classed as an
// installer, even if its type says so. The third field is set only when the program is installed
// elsewhere and the file is also settled.
Verdict installer(const std::string& path, const std::string& type, const std::vector<Program>& installed) {
    if (runsAsProgram(path, installed)) return {Sort::program, "Программа: её запускает меню."};
    if (!installedElsewhere(path, type, installed)) return {Sort::installer, "Установщик или образ диска."};
    return {Sort::installer, "Установщик. Программа уже стоит.", settled(path)};
}

// The archive's entry paths without a leading "./", each with at least one name; none when it
// cannot be listed, or without the module archive (libarchive).
std::optional<std::vector<std::string>> listing(const std::string& path) {
    using Entry = void (*)(const std::string&, std::optional<std::vector<std::string>>&);
    // Looked up once and kept for the life of the process, a null result included. The cast is
    // unchecked, so Entry must match the signature the module exports.
    static auto entry = reinterpret_cast<Entry>(Modules::find("archive", "brinefold_archive_listing"));
    std::optional<std::vector<std::string>> out;
    if (entry) entry(path, out);
    return out;
}

// The first name of each path, or of each path below `top`.
std::set<std::string> firstNames(const std::vector<std::string>& paths, const std::string& top = "") {
    std::set<std::string> out;
    for (auto& p : paths) {
        // The added slash keeps "ab/x" from counting as below "a". With top "a", the paths
        // "a/x/1", "a/x/2" and "a/y" give x and y, while "a" itself is skipped.
        if (!top.empty() && !p.starts_with(top + "/")) continue;
        auto rest = top.empty() ? p : p.substr(top.size() + 1);
        auto name = rest.substr(0, rest.find('/'));
        if (!name.empty()) out.insert(name);
    }
    return out;
}

// Compares names only, not sizes or contents, and allows extra files in the folder. An empty
// expected set must fail here, because all_of over nothing would be true.
bool holdsAll(const std::string& folder, const std::set<std::string>& expected) {
    if (!isFolder(folder) || names(folder).empty() || expected.empty()) return false;
    return std::all_of(expected.begin(), expected.end(), [&](auto& n) { return exists(folder + "/" + n); });
}

}  // namespace

const std::unordered_map<std::string, Word>& words() {
    static const std::unordered_map<std::string, Word> table = [] {
        const std::string archive = "Архив. Проверьте, распакован ли он и нужен ли сам.";
        const std::string tar = "Архив. Проверьте, нужен ли он.";
        const std::string mov = "Ваше видео. Программа не знает, нужно ли оно.";
        const std::string mkv = "Видео. Решите сами, нужно ли оно.";
        const std::string wav = "Звук без сжатия. Решите сами, нужен ли он.";
        const std::string vm = "Внутри целая система и файлы, которые лежат в ней. Удаляйте, только если она больше не нужна.";
        return std::unordered_map<std::string, Word>{
            {"dmg", {"Образ диска", 2, 0, "Образ с установщиком. Скачивается заново с сайта программы."}},
            {"iso", {"Образ диска", 2, 0, "Образ диска. Обычно скачивается заново."}},
            {"pkg", {"Установщик", 3, 0, "Установщик. После установки больше не нужен."}},
            {"ipsw", {"Прошивка", 3, 0, "Прошивка iPhone или iPad. Скачивается заново при восстановлении."}},
            {"xip", {"Архив", 1, 0, "Архив с Xcode. После распаковки больше не нужен."}},
            {"zip", {"Архив", 1, 1, archive}},
            {"rar", {"Архив", 1, 1, archive}},
            {"7z", {"Архив", 1, 1, archive}},
            {"tar", {"Архив", 1, 1, tar}},
            {"gz", {"Архив", 1, 1, tar}},
            {"mov", {"Видео", 0, 1, mov}},
            {"mp4", {"Видео", 0, 1, mov}},
            {"mkv", {"Видео", 0, 1, mkv}},
            {"avi", {"Видео", 0, 1, mkv}},
            {"m4v", {"Видео", 0, 1, mkv}},
            {"wav", {"Аудио", 2, 1, wav}},
            {"aiff", {"Аудио", 2, 1, wav}},
            {"pvm", {"Виртуальная машина", 1, 1, vm}},
            {"utm", {"Виртуальная машина", 1, 1, vm}},
            {"vmwarevm", {"Виртуальная машина", 1, 1, vm}},
            {"fcpbundle", {"Проект", 0, 1, "Проект Final Cut со всеми материалами."}},
            {"imovielibrary", {"Проект", 0, 1, "Медиатека iMovie со всеми проектами."}},
            {"sparsebundle", {"Образ диска", 2, 1, "Растущий образ диска. Внутри могут быть ваши файлы."}},
            {"psd", {"Проект", 3, 1, "Файл Photoshop."}},
        };
    }();
    return table;
}

// The reference points into static storage, so it stays valid; an unknown extension shares the one
// fallback entry.
const Word& word(const std::string& ext) {
    static const Word other{"Файл", 3, 1, "Ваш файл. Программа не знает, нужен ли он."};
    auto it = words().find(ext);
    return it == words().end() ? other : it->second;
}

// Coarser groups than in words: "dmg" is a disk image there but falls under archives here.
std::pair<std::string, int> kind(const std::string& ext) {
    struct Kind { const char* name; int c; std::initializer_list<const char*> exts; };
    static const Kind kinds[] = {
        {"Фото", 4, {"jpg", "jpeg", "png", "heic", "gif", "tiff", "raw", "cr2", "nef", "arw", "dng", "webp"}},
        {"Видео", 0, {"mov", "mp4", "mkv", "avi", "m4v", "webm"}},
        {"Аудио", 2, {"mp3", "wav", "aiff", "flac", "m4a", "aac", "ogg"}},
        {"Архив", 1, {"zip", "rar", "7z", "tar", "gz", "dmg", "iso", "pkg"}},
        {"Документ", 3, {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "pages", "numbers", "key", "txt", "rtf"}},
    };
    for (auto& k : kinds)
        if (oneOf(ext, k.exts)) return {k.name, k.c};
    return {"Файл", 3};
}

namespace {

bool partialType(const std::string& type) {
    return oneOf(type, {"CRDOWNLOAD", "PART", "DOWNLOAD", "PARTIAL", "OPDOWNLOAD"});
}

}  // namespace

// A browser may keep a download under way as a folder ("name.download"): it stays a partial download.
std::string type(const std::string& name, bool folder) {
    // A folder "photos.zip" becomes DIR, so judge never tries to list it as an archive, while
    // "Some.app" stays APP. A name without a dot gives an empty type.
    auto word = uppercase(extension(name));
    if (folder && word != "APP" && !partialType(word)) return "DIR";
    return word;
}

Verdict judge(const std::string& path, const std::vector<Program>& installed) {
    auto t = type(nameOf(path), isFolder(path));
    if (installerType(t)) return installer(path, t, installed);
    // Comes after type has let partial folders keep their extension, so files and folders are both
    // caught here. The flag stays off while something was written within the last day.
    if (partialType(t))
        return {Sort::partial, "Недокачанный файл.", settled(path)};
    if (oneOf(t, {"ZIP", "RAR", "7Z", "GZ", "TAR"}))
        return unpacked(path) ? Verdict{Sort::archive, "Архив. Распакованная папка лежит рядом.", true}
                              : Verdict{Sort::archive, "Архив."};
    if (t == "DIR") return {Sort::folder, "Папка."};
    if (oneOf(t, {"MOV", "MP4", "MKV", "AVI"})) return {Sort::video, "Видео.", false, true};
    if (oneOf(t, {"PDF", "DOC", "DOCX", "XLS", "XLSX", "PAGES", "NUMS", "TXT", "RTF", "PPTX", "KEY"}))
        return {Sort::document, "Документ.", false, true};
    if (oneOf(t, {"JPG", "JPEG", "PNG", "HEIC", "GIF"})) return {Sort::image, "Изображение.", false, true};
    return {Sort::other, "Файл."};
}

// Looks for two layouts: a folder named after the archive that holds all its top names, or the
// archive's single top folder lying directly beside it. Anything that cannot be confirmed, such as
// an unreadable listing, counts as not unpacked. The path must contain a slash.
bool unpacked(const std::string& archive) {
    auto st = info(archive);
    if (!st || !S_ISREG(st->st_mode)) return false;
    auto entries = listing(archive);
    if (!entries) return false;
    auto beside = archive.substr(0, archive.rfind('/'));
    auto name = stem(nameOf(archive));
    // "photos.tar.gz" has the stem "photos.tar"; dropping four characters leaves "photos", the
    // folder to look for.
    if (name.ends_with(".tar")) name.resize(name.size() - 4);
    auto top = firstNames(*entries);
    if (holdsAll(beside + "/" + name, top)) return true;
    // Several top names loose beside the archive are not accepted as proof of unpacking.
    if (top.size() != 1) return false;
    auto only = *top.begin();
    // For "a/1" and "a/2" this needs both 1 and 2 inside the folder a. If the single entry is a
    // plain file, the expected set is empty and the answer is false.
    return holdsAll(beside + "/" + only, firstNames(*entries, only));
}

Dates::Dates() : recent(os::recentFiles()) {}

// Takes the earlier of the two known dates: 200 from the system and 100 from the recent files give
// 100. If only one is known, that one is used.
std::optional<Date> Dates::added(const std::string& path) const {
    auto out = os::arrived(path);
    if (auto r = recent.find(path); r != recent.end() && r->second.added && (!out || *r->second.added < *out))
        out = r->second.added;
    return out;
}

// Tries the sources in order: the recorded visit, the system's last use, then the modification
// time as a substitute.
std::optional<Date> Dates::opened(const std::string& path) const {
    if (auto r = recent.find(path); r != recent.end() && r->second.visited) return r->second.visited;
    if (auto used = os::lastUsed(path)) return used;
    auto changed = modified(path);
    auto came = added(path);
    // A modification before arrival says nothing about use here, so it yields none. Flooring
    // allows for times without fractions: arrival at 100.7 accepts a change at 100 but not at 99.
    // With no known arrival, the change is accepted as it is.
    if (changed && (!came || *changed >= std::floor(*came))) return changed;
    return std::nullopt;
}

}  // namespace Kinds
