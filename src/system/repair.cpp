#include "system/repair.h"

#include <cstdio>

#include "core/shell.h"
#include "core/wording.h"
#include "platform/os.h"

namespace Repair {
namespace {

const char* const registerTool =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister";

std::string rebuildRegister() {
    auto ran = Shell::run(registerTool, {"-r", "-domain", "local", "-domain", "system", "-domain", "user"}, 120);
    return ran.code == 0 ? "перестроено" : "не получилось";
}

std::string clearFonts() {
    auto ran = Shell::run("/usr/bin/atsutil", {"databases", "-removeUser"}, 60);
    return ran.code == 0 ? "очищен" : "не получилось";
}

std::string restartFinder() {
    Shell::run("/usr/bin/killall", {"Finder"});
    Shell::run("/usr/bin/killall", {"Dock"});
    return "перезапущены";
}

std::string verifyDisk() {
    auto ran = Shell::run("/usr/sbin/diskutil", {"verifyVolume", "/"}, 900, true);
    if (ran.out.find("appears to be OK") != std::string::npos) return "ошибок нет";
    return ran.code == 0 ? "проверен" : "есть замечания: открой Дисковую утилиту";
}

// "+1,3 ГБ памяти": one decimal, with a comma as Russian writes it.
std::string more(int64_t bytes, const char* what, const char* otherwise) {
    double gb = GB(bytes);
    if (!(gb > 0.05)) return otherwise;
    char text[64];
    std::snprintf(text, sizeof text, "+%.1f ГБ %s", gb, what);
    std::string out = text;
    for (auto& c : out)
        if (c == '.') c = ',';
    return out;
}

struct Before {
    int64_t memory, disk;
};

// What the administrator line did, task by task, told from the figures taken before it ran.
std::string adminResult(int index, bool ok, const Before& before) {
    if (!ok) return "отменено";
    switch (index) {
    case 0: return freed(os::freeMemory() - before.memory);
    case 1: return gained(os::volume("/").free - before.disk);
    case 2: return "сброшен";
    case 3: return "перестраивается";
    }
    return "готово";
}

void runAdmin(const std::vector<int>& chosen, const Progress& progress) {
    if (chosen.empty()) return;
    Before before{os::freeMemory(), os::volume("/").free};
    std::string line;
    for (int i : chosen) line += tasks()[size_t(i)].root + "; ";
    auto said = Shell::admin(line + "exit 0", 600);
    for (int i : chosen) progress(i, adminResult(i, said.ok, before));
}

}  // namespace

const std::vector<Task>& tasks() {
    static const std::vector<Task> table = {
        {"Освободить память", "Выгружает неактивное из оперативной памяти.", 8, "/usr/sbin/purge", nullptr},
        {"Снимки Time Machine", "Удаляет локальные снимки на этом диске.", 15,
         "/usr/bin/tmutil deletelocalsnapshots /", nullptr},
        {"Сбросить кэш DNS", "Когда сайты перестали открываться.", 3,
         "/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder", nullptr},
        {"Индекс Spotlight", "Когда поиск не находит файлы. Индекс строится заново в фоне.", 5,
         "/usr/bin/mdutil -E /", nullptr},
        {"Меню «Открыть в»", "Перестраивает список программ для файлов.", 20, "", rebuildRegister},
        {"Кэш шрифтов", "Когда шрифты показываются неверно. Сработает после перезагрузки.", 4, "", clearFonts},
        {"Finder и Dock", "Перезапускает их, когда значки или окна зависли.", 3, "", restartFinder},
        {"Проверить диск", "Первая помощь для системного тома. Может занять несколько минут.", 90, "", verifyDisk},
    };
    return table;
}

Value list() {
    Value rows = Value::array();
    for (auto& t : tasks()) rows.push_back(Value::array({t.name, t.what, t.about, ""}));
    return rows;
}

void run(const std::vector<int64_t>& ids, const Progress& progress) {
    std::vector<int> admin, user;
    for (auto id : ids) {
        if (id < 0 || id >= int64_t(tasks().size())) continue;
        (tasks()[size_t(id)].root.empty() ? user : admin).push_back(int(id));
    }
    runAdmin(admin, progress);
    for (int i : user) {
        auto& task = tasks()[size_t(i)];
        progress(i, task.run ? task.run() : "готово");
    }
}

std::string freed(int64_t bytes) {
    return more(bytes, "памяти", "выгружено");
}

std::string gained(int64_t bytes) {
    return more(bytes, "места", "снимков не было");
}

}  // namespace Repair
