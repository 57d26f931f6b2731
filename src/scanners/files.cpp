#include "scanners/files.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "apps/apps.h"
#include "core/wording.h"
#include "disk/walk.h"
#include "platform/os.h"
#include "removal/registry.h"

namespace Files {
namespace {

std::string nameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// The text after the name's last dot; none without a dot.
std::string extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

std::string stem(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// There is no index of added dates here: the last change stands in, else the moment of asking.
Date added(const std::string& path, Date now) {
    return modified(path).value_or(now);
}

struct Verdict {
    std::string says;
    bool pre = false, personal = false;
};

bool oneOf(const std::string& word, std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* w) { return word == w; });
}

bool installer(const std::string& name, const std::set<std::string>& installed) {
    auto bare = lowercase(stem(name));
    return std::any_of(installed.begin(), installed.end(), [&](auto& p) { return bare.starts_with(p); });
}

Verdict classify(const std::string& type, const std::string& name, int64_t days, const std::set<std::string>& installed) {
    auto folder = HOME() + "/Downloads/";
    if (oneOf(type, {"DMG", "PKG"}))
        return installer(name, installed) ? Verdict{"Установщик. Программа уже стоит.", true}
                                          : Verdict{"Установщик или образ диска."};
    if (oneOf(type, {"CRDOWNLOAD", "PART"})) return {"Недокачанный файл.", days >= 2};
    if (oneOf(type, {"ZIP", "RAR", "7Z", "GZ", "TAR"}))
        return exists(folder + stem(name)) ? Verdict{"Архив. Распакованная папка лежит рядом.", true} : Verdict{"Архив."};
    if (type == "DIR") return {"Папка."};
    if (oneOf(type, {"MOV", "MP4", "MKV", "AVI"})) return {"Видео.", false, true};
    if (oneOf(type, {"PDF", "DOC", "DOCX", "XLS", "XLSX", "PAGES", "NUMS", "TXT", "RTF", "PPTX", "KEY"}))
        return {"Документ.", false, true};
    if (oneOf(type, {"JPG", "JPEG", "PNG", "HEIC", "GIF"})) return {"Изображение.", false, true};
    return {"Файл."};
}

// Names of the installed programs, lowercased; an empty name would match every installer.
std::set<std::string> installedNames() {
    std::set<std::string> out;
    for (auto& p : Apps::all())
        if (!p.name.empty()) out.insert(lowercase(p.name));
    return out;
}

const char* const groupNames[] = {"Старше года", "От трёх месяцев до года", "Последние три месяца"};

int groupOf(int64_t days) {
    if (days >= 366) return 0;
    if (days >= 91) return 1;
    return 2;
}

}  // namespace

const std::unordered_map<std::string, Word>& words() {
    static const std::unordered_map<std::string, Word> table = [] {
        const std::string archive = "Архив. Проверь, распакован ли он и нужен ли сам.";
        const std::string tar = "Архив. Проверь, нужен ли он.";
        const std::string mov = "Твоё видео. Программа не знает, нужно ли оно.";
        const std::string mkv = "Видео. Реши сам, нужно ли оно.";
        const std::string wav = "Звук без сжатия. Реши сам, нужен ли он.";
        const std::string vm = "Внутри целая система и файлы, которые лежат в ней. Удаляй, только если она больше не нужна.";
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
            {"sparsebundle", {"Образ диска", 2, 1, "Растущий образ диска. Внутри могут быть твои файлы."}},
            {"psd", {"Проект", 3, 1, "Файл Photoshop."}},
        };
    }();
    return table;
}

const Word& word(const std::string& ext) {
    static const Word other{"Файл", 3, 1, "Твой файл. Программа не знает, нужен ли он."};
    auto it = words().find(ext);
    return it == words().end() ? other : it->second;
}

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

std::optional<Date> opened(const std::string& path) {
    if (auto used = os::lastUsed(path)) return used;
    return modified(path);
}

Value big() {
    auto& walk = Walk::shared();
    walk.ensure();
    Value rows = Value::array();
    for (size_t i = 0; i < walk.big.size() && i < 80; i++) {
        auto& f = walk.big[i];
        if (!exists(f.path)) continue;
        auto name = nameOf(f.path);
        auto& w = word(lowercase(extension(name)));
        rows.push_back({{"id", Registry::add(f.path, f.size, Rule::file, folderOf(f.path))},
                        {"n", name}, {"s", GB(f.size)}, {"kind", w.kind}, {"c", w.c}, {"v", w.v}, {"w", w.w},
                        {"p", tilde(folderOf(f.path))}, {"o", ago(opened(f.path))}});
    }
    return rows;
}

Value downloads() {
    auto installed = installedNames();
    auto folder = HOME() + "/Downloads";
    std::vector<std::string> paths;
    for (auto& n : names(folder))
        if (!n.starts_with(".")) paths.push_back(folder + "/" + n);
    auto measured = sizes(paths);
    auto at = now();
    std::vector<Value> groups[3];
    for (size_t i = 0; i < paths.size(); i++) {
        auto& path = paths[i];
        auto name = nameOf(path);
        auto type = uppercase(extension(name));
        if (isFolder(path)) type = type == "APP" ? "APP" : "DIR";
        auto tag = letters(type) >= 1 && letters(type) <= 4 ? type : "FILE";
        auto days = int64_t(std::trunc((at - added(path, at)) / 86400));
        auto verdict = classify(type, name, days, installed);
        auto says = verdict.says;
        if (!verdict.pre) says += " Открывался: " + ago(opened(path), "нет данных") + ".";
        auto id = Registry::add(path, measured[i], Rule::file, folder);
        Value row = {tag, name, says, GB(measured[i]), verdict.pre ? 1 : 0,
                     verdict.personal ? "личное: проверь" : "", id};
        groups[groupOf(days)].push_back(std::move(row));
    }
    Value out = Value::array();
    for (int g = 0; g < 3; g++) {
        auto& rows = groups[g];
        if (rows.empty()) continue;
        std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a[3].template get<double>() > b[3].template get<double>(); });
        out.push_back({{"b", groupNames[g]}, {"items", rows}});
    }
    return out;
}

}  // namespace Files
