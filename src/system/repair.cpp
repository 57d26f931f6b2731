/*
 * Keeps a table of maintenance tasks for macOS and Linux, offers those the current system can do,
 * runs the chosen ones and reports each result as a short Russian text. A task's index in the
 * table is its id: list() hands it out and run() takes it back. Tasks with administrator commands
 * go first, joined into one shell line behind a single prompt, and marker lines in the output
 * split the answers again. The other tasks then run one by one through their own functions. Gains
 * are measured against readings taken before the administrator line starts.
 */
#include "system/repair.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/paths.h"
#include "core/shell.h"
#include "core/wording.h"
#include "platform/os.h"
#include "system/space.h"

namespace Repair {
namespace {

const char* const registerTool =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister";
// Never started from here. killall exists on Linux too, so requiring this file as a tool keeps the
// Finder and Dock task to the Mac.
const char* const finder = "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder";

// ---- texts ---------------------------------------------------------------------------------

std::string withComma(std::string text) {
    // Replaces every dot, so the words around the number must contain none.
    for (auto& c : text)
        if (c == '.') c = ',';
    return text;
}

// "+1,3 ГБ памяти": one decimal, with a comma as Russian writes it.
std::string more(int64_t bytes, const char* what, const char* otherwise) {
    double gb = GB(bytes);
    // A gain of 0.05 or less, or a negative one when free space shrank meanwhile, gives the other
    // text instead of "+0,0 ГБ".
    if (!(gb > 0.05)) return otherwise;
    char text[64];
    std::snprintf(text, sizeof text, "+%.1f ГБ %s", gb, what);
    return withComma(text);
}

// Decimal megabytes below a gigabyte, else gigabytes with one decimal.
std::string amount(int64_t bytes) {
    char text[64];
    // The lower bound is where rounding first reaches one megabyte: 500000 bytes is 0.5 and
    // llround makes it 1, while 499999 falls to the last text. Only the gigabyte form has a dot
    // for withComma to change.
    if (bytes >= 1'000'000'000) std::snprintf(text, sizeof text, "%.1f ГБ", GB(bytes));
    else if (bytes >= 500'000) std::snprintf(text, sizeof text, "%lld МБ", (long long)std::llround(bytes / 1e6));
    else return "меньше 1 МБ";
    return withComma(text);
}

// The last line that is not blank, trimmed, or "" when there is none: "start\n  error: busy
// \r\n\n" gives "error: busy". Blank lines must be passed over because the closing marker's own
// line break can leave one after a tool's output.
std::string lastLine(const std::string& out) {
    std::istringstream lines(out);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        auto from = line.find_first_not_of(" \t\r");
        if (from != std::string::npos) last = line.substr(from, line.find_last_not_of(" \t\r") - from + 1);
    }
    return last.size() > 200 ? last.substr(0, 200) + "…" : last;
}

std::string succeeded(const Told& told, const char* text) {
    return told.code == 0 ? text : failed(told);
}

// ---- what the tools print ------------------------------------------------------------------

// fstrim --verbose: "/: 1.2 GiB (1288490188 bytes) trimmed on /dev/sda1", one line a file system.
int64_t trimmedBytes(const std::string& out) {
    int64_t total = 0;
    // Finds the fixed words after the number, then goes back to the nearest bracket. atoll stops
    // at the space, so the example above adds 1288490188, the exact count and not the rounded "1.2
    // GiB".
    for (size_t at = out.find(" bytes) trimmed"); at != std::string::npos; at = out.find(" bytes) trimmed", at + 1)) {
        auto open = out.rfind('(', at);
        if (open != std::string::npos) total += std::atoll(out.c_str() + open + 1);
    }
    return total;
}

// journalctl --vacuum-size: "Vacuuming done, freed 1.2G of archived journals from …", one line a
// journal folder; sizes in binary units ("0B", "512.0K", "8.0M", "1.2G").
int64_t vacuumedBytes(const std::string& out) {
    int64_t total = 0;
    const std::string word = "freed ";
    for (size_t at = out.find(word); at != std::string::npos; at = out.find(word, at + 1)) {
        // strtod leaves end on the unit letter, whose place in "BKMGTPE" is the power of 1024:
        // "512.0K" is 512 * 1024 = 524288, and "0B" is 0 * 1 = 0. A "freed " with no number or no
        // known unit after it adds nothing, and neither does output that stops right after the
        // number.
        char* end = nullptr;
        double n = std::strtod(out.c_str() + at + word.size(), &end);
        if (end == out.c_str() + at + word.size()) continue;
        const std::string units = "BKMGTPE";
        auto power = units.find(*end);
        if (power == std::string::npos) continue;
        total += int64_t(n * std::pow(1024.0, double(power)));
    }
    return total;
}

// ---- the administrator line ----------------------------------------------------------------

// One task's commands joined with "&&", each tool where it really is (the fakes, in tests).
std::string commands(const Task& task) {
    std::string line;
    // "&&" stops a task at its first failing command, whose status becomes the task's. The order
    // matters: on Linux sync comes before drop_caches, which can free only pages already written
    // to disk. Each command needs at least the tool's path, as command[0] is read unchecked.
    for (auto& command : task.root) {
        if (!line.empty()) line += " && ";
        line += Shell::argument(Shell::where(command[0]));
        for (size_t i = 1; i < command.size(); i++) line += " " + Shell::argument(command[i]);
    }
    return line;
}

// Both markers stand inside single quotes in the shell line, and the second is also part of a
// printf format, so neither may contain a quote, nor the second a percent sign. answers() knows
// them by the start of a line.
const char* const begin = "@brinefold-task ";
const char* const end = "@brinefold-done ";

// Each task's output between its own two marker lines, the second with its exit status, so one
// prompt still tells what every tool answered. The second begins a line even when the tool's
// last line did not end.
std::string adminLine(const std::vector<int>& chosen) {
    std::string line;
    // Task 2 becomes: echo '@brinefold-task 2'; (its commands) 2>&1; printf '\n@brinefold-done 2
    // %d\n' $?; The brackets make the redirection cover the whole chain, and $? must be read right
    // after them. Tasks are separated by ";", so one that fails does not keep the next from
    // running.
    for (int i : chosen)
        line += "echo '" + std::string(begin) + std::to_string(i) + "'; (" + commands(tasks()[size_t(i)]) +
                ") 2>&1; printf '\\n" + end + std::to_string(i) + " %d\\n' $?; ";
    // A tool's failure is told only by its marker line; the whole line ends with 0 so that it is
    // not taken for a failure of the prompt.
    return line + "exit 0";
}

// The answers in the order the tasks ran; a task cut short (the time limit) has none.
std::vector<std::optional<Told>> answers(const std::string& out, size_t count) {
    std::vector<std::optional<Told>> found;
    std::istringstream lines(out);
    // Set only between an opening and a closing marker, so text outside a pair is dropped.
    std::optional<Told> current;
    for (std::string line; std::getline(lines, line) && found.size() < count;) {
        if (line.starts_with(begin)) current = Told{-1, ""};
        else if (line.starts_with(end) && current) {
            // The status is what follows the last space: "@brinefold-done 2 1" gives 1. The task
            // number is not compared; answers are matched by order alone, so the k-th finished
            // pair belongs to the k-th chosen task.
            current->code = std::atoi(line.c_str() + line.rfind(' ') + 1);
            found.push_back(current);
            current.reset();
        } else if (current) current->out += line + "\n";
    }
    // Pads with empty answers, so the caller can index one for each chosen task.
    found.resize(count);
    return found;
}

void runAdmin(const std::vector<int>& chosen, const Progress& progress) {
    if (chosen.empty()) return;
    // Must be read before the commands run: the told functions subtract these from new readings.
    // All tasks share them, and the new readings come only after the whole line has ended.
    Before before{os::freeMemory(), os::volume("/").free, Space::packageCache()};
    // One time limit for all chosen tasks together, not for each.
    auto said = Shell::admin(adminLine(chosen), 600);
    auto told = answers(said.out, chosen.size());
    for (size_t k = 0; k < chosen.size(); k++) {
        auto& task = tasks()[size_t(chosen[k])];
        // Cancelling or failing concerns the single prompt, so every chosen task gets that same
        // outcome; the separate answers count only after both are ruled out.
        if (said.cancelled) progress(chosen[k], "отменено");
        else if (!said.ok) progress(chosen[k], "не получилось: " + (said.out.empty() ? "нет прав администратора" : lastLine(said.out)));
        else if (!told[k]) progress(chosen[k], "не получилось: не закончилось вовремя");
        else progress(chosen[k], task.told(*told[k], before));
    }
}

// ---- the user tasks ------------------------------------------------------------------------

Told ran(const std::string& tool, const std::vector<std::string>& args, double timeout) {
    auto r = Shell::run(tool, args, timeout, true);
    return {r.code, r.out};
}

std::string rebuildRegister() {
    return succeeded(ran(registerTool, {"-r", "-domain", "local", "-domain", "system", "-domain", "user"}, 120),
                     "перестроено");
}

std::string clearFonts() {
    return succeeded(ran("/usr/bin/atsutil", {"databases", "-removeUser"}, 60), "очищен");
}

// killall only ends the two; launchd starts them again, so nothing is launched here.
std::string restartFinder() {
    Shell::run("/usr/bin/killall", {"Finder"});
    Shell::run("/usr/bin/killall", {"Dock"});
    return "перезапущены";
}

std::string verifyDisk() {
    auto told = ran("/usr/sbin/diskutil", {"verifyVolume", "/"}, 900);
    // The tool's own verdict is looked for first; the exit code decides only when that phrase is
    // absent.
    if (told.out.find("appears to be OK") != std::string::npos) return "ошибок нет";
    return told.code == 0 ? "проверен" : "есть замечания: откройте Дисковую утилиту";
}

std::string rebuildFonts() {
    return succeeded(ran("/usr/bin/fc-cache", {"--force"}, 300), "перестроен");
}

// The user's own menu entries and file types; the system's are the packages' business.
std::string rebuildMenus() {
    auto entries = os::dataHome() + "/applications", types = os::dataHome() + "/mime";
    // Tells "rebuilt" from "nothing to rebuild". Each half needs both its folder and its tool, and
    // a failure in the first returns before the second is tried.
    bool any = false;
    if (isFolder(entries) && Shell::present("/usr/bin/update-desktop-database")) {
        any = true;
        auto told = ran("/usr/bin/update-desktop-database", {entries}, 60);
        if (told.code != 0) return failed(told);
    }
    if (isFolder(types + "/packages") && Shell::present("/usr/bin/update-mime-database")) {
        any = true;
        auto told = ran("/usr/bin/update-mime-database", {types}, 120);
        if (told.code != 0) return failed(told);
    }
    return any ? "перестроено" : "перестраивать нечего: своих пунктов меню и типов файлов нет";
}

std::string checkDrives() {
    auto found = os::drives();
    // No value means the disk service gave no answer; an empty list means it answered but no drive
    // tells its health. The first failing drive decides the text for all.
    if (!found) return "не получилось: служба дисков (UDisks2) не ответила";
    if (found->empty()) return "не получилось: накопители не сообщают о здоровье";
    for (auto& d : *found)
        if (d.failing) return "накопитель «" + d.name + "» сообщает о неисправности: сохраните копию данных";
    return found->size() == 1 ? "ошибок нет" : "ошибок нет: " + std::to_string(found->size()) + " " +
                                                   plural(int64_t(found->size()), "накопитель", "накопителя", "накопителей");
}

// ---- when a Linux task is offered ----------------------------------------------------------

// resolvectl answers its status only while systemd-resolved runs.
bool resolverRuns() {
    return Shell::run("/usr/bin/resolvectl", {"status"}, 5).code == 0;
}

// One of the two tools is enough, which is why the task's own tool list is empty: offered() would
// demand both.
bool menusTool() {
    return Shell::present("/usr/bin/update-desktop-database") || Shell::present("/usr/bin/update-mime-database");
}

// Rules out beforehand the two refusals of checkDrives, which still tests for them because it asks
// the drives again when run.
bool drivesTell() {
    auto found = os::drives();
    return found && !found->empty();
}

// ---- what the administrator tools answered -------------------------------------------------

std::string memoryTold(const Told& told, const Before& before) {
    return told.code == 0 ? freed(os::freeMemory() - before.memory) : failed(told);
}

std::string snapshotsTold(const Told& told, const Before& before) {
    return told.code == 0 ? gained(os::volume("/").free - before.disk) : failed(told);
}

std::string trimTold(const Told& told, const Before&) {
    if (told.code != 0) return failed(told);
    auto bytes = trimmedBytes(told.out);
    return bytes > 0 ? "отмечено свободным " + amount(bytes) : "свободных блоков для отметки не нашлось";
}

// The 200 МБ in the text must agree with --vacuum-size=200M in the table.
std::string journalTold(const Told& told, const Before&) {
    if (told.code != 0) return failed(told);
    auto bytes = vacuumedBytes(told.out);
    return bytes > 0 ? "освобождено " + amount(bytes) : "старых записей сверх 200 МБ не было";
}

std::string packagesTold(const Told& told, const Before& before) {
    if (told.code != 0) return failed(told);
    // apt-get clean prints no amount, so the cache is measured again: size before minus size
    // after.
    auto bytes = before.packages - Space::packageCache();
    return bytes > 0 ? "освобождено " + amount(bytes) : "скачанных пакетов не было";
}

}  // namespace

const std::vector<Task>& tasks() {
    auto fixed = [](const char* text) { return [text](const Told& t, const Before&) { return succeeded(t, text); }; };
    // Built once, at the first call. A row with administrator commands must have a told function
    // and a row without them a run function, since neither is checked for null before the call.
    // Names repeat between the systems (rows 0 and 8 both free memory), so only the index
    // identifies a task, and moving a row changes its id.
    static const std::vector<Task> table = {
        // The Mac's.
        {"Освободить память", "Выгружает неактивное из оперативной памяти.", 8, {"/usr/sbin/purge"},
         {{"/usr/sbin/purge"}}, memoryTold, nullptr, nullptr},
        {"Снимки Time Machine", "Удаляет локальные снимки на этом диске.", 15, {"/usr/bin/tmutil"},
         {{"/usr/bin/tmutil", "deletelocalsnapshots", "/"}}, snapshotsTold, nullptr, nullptr},
        {"Сбросить кэш DNS", "Когда сайты перестали открываться.", 3, {"/usr/bin/dscacheutil"},
         {{"/usr/bin/dscacheutil", "-flushcache"}, {"/usr/bin/killall", "-HUP", "mDNSResponder"}}, fixed("сброшен"),
         nullptr, nullptr},
        {"Индекс Spotlight", "Когда поиск не находит файлы. Индекс строится заново в фоне.", 5, {"/usr/bin/mdutil"},
         {{"/usr/bin/mdutil", "-E", "/"}}, fixed("перестраивается"), nullptr, nullptr},
        {"Меню «Открыть в»", "Перестраивает список программ для файлов.", 20, {registerTool}, {}, nullptr,
         rebuildRegister, nullptr},
        {"Кэш шрифтов", "Когда шрифты показываются неверно. Сработает после перезагрузки.", 4, {"/usr/bin/atsutil"}, {},
         nullptr, clearFonts, nullptr},
        {"Finder и Dock", "Перезапускает их, когда значки или окна зависли.", 3, {"/usr/bin/killall", finder}, {},
         nullptr, restartFinder, nullptr},
        {"Проверить диск", "Первая помощь для системного тома. Может занять несколько минут.", 90,
         {"/usr/sbin/diskutil"}, {}, nullptr, verifyDisk, nullptr},
        // Linux's.
        {"Освободить память", "Записывает несохранённое на диск и освобождает кэш файлов в памяти.", 5,
         {"/usr/bin/sync", "/usr/sbin/sysctl"}, {{"/usr/bin/sync"}, {"/usr/sbin/sysctl", "-q", "vm.drop_caches=3"}},
         memoryTold, nullptr, [] { return exists("/proc/sys/vm/drop_caches"); }},
        {"Сбросить кэш DNS", "Когда сайты перестали открываться. Очищает кэш systemd-resolved.", 3,
         {"/usr/bin/resolvectl"}, {{"/usr/bin/resolvectl", "flush-caches"}}, fixed("сброшен"), nullptr, resolverRuns},
        {"Оптимизировать SSD", "Сообщает накопителям, какие блоки свободны (TRIM), чтобы запись не замедлялась.", 30,
         {"/usr/sbin/fstrim"}, {{"/usr/sbin/fstrim", "--all", "--verbose"}}, trimTold, nullptr, nullptr},
        {"Сжать системный журнал", "Удаляет старые записи журнала systemd, чтобы он занимал не больше 200 МБ.", 10,
         {"/usr/bin/journalctl"}, {{"/usr/bin/journalctl", "--vacuum-size=200M"}}, journalTold, nullptr, nullptr},
        {"Очистить кэш пакетов", "Удаляет скачанные файлы пакетов. Установленные программы остаются.", 5,
         {"/usr/bin/apt-get"}, {{"/usr/bin/apt-get", "clean"}}, packagesTold, nullptr, nullptr},
        {"Кэш шрифтов", "Когда шрифты показываются неверно. Строит кэш шрифтов заново.", 10, {"/usr/bin/fc-cache"}, {},
         nullptr, rebuildFonts, nullptr},
        {"Меню и типы файлов", "Перестраивает ваши пункты меню и список программ для файлов.", 5, {}, {}, nullptr,
         rebuildMenus, menusTool},
        {"Проверить диск", "Спрашивает накопители об их здоровье (SMART).", 2, {}, {}, nullptr, checkDrives, drivesTell},
    };
    return table;
}

bool offered(const Task& task) {
    // Administrator commands need a way to ask for the password: pkexec on Linux, osascript on the
    // Mac.
    if (!task.root.empty() && !Shell::present("/usr/bin/pkexec") && !Shell::present("/usr/bin/osascript")) return false;
    for (auto& tool : task.tools)
        if (!Shell::present(tool)) return false;
    // Comes last because the row's own test may start a program or ask the disk service; a task
    // lacking a tool never gets that far.
    return !task.offered || task.offered();
}

Value list() {
    Value rows = Value::array();
    for (size_t i = 0; i < tasks().size(); i++) {
        auto& t = tasks()[i];
        // The id is the place in the table, not in the listing, so skipped tasks leave gaps.
        if (offered(t)) rows.push_back(Value::array({t.name, t.what, t.about, "", int(i)}));
    }
    return rows;
}

void run(const std::vector<int64_t>& ids, const Progress& progress) {
    std::vector<int> admin, user;
    for (auto id : ids) {
        // The range is checked before the id is used as an index, and whether the task is offered
        // is asked anew. An id that fails either is passed over without a progress call.
        if (id < 0 || id >= int64_t(tasks().size()) || !offered(tasks()[size_t(id)])) continue;
        (tasks()[size_t(id)].root.empty() ? user : admin).push_back(int(id));
    }
    // Results need not come in the order of ids: for {14, 8} task 8, which needs the
    // administrator, reports before task 14.
    runAdmin(admin, progress);
    for (int i : user) progress(i, tasks()[size_t(i)].run());
}

std::string freed(int64_t bytes) {
    return more(bytes, "памяти", "выгружено");
}

std::string gained(int64_t bytes) {
    return more(bytes, "места", "снимков не было");
}

std::string failed(const Told& told) {
    // The code -1 stands for a program that never started, so its output is not consulted.
    // Otherwise the tool's last line is preferred, and the number is shown only when the output is
    // blank: code 3 gives "код завершения 3".
    if (told.code == -1) return "не получилось: программа не запустилась";
    auto why = lastLine(told.out);
    return why.empty() ? "не получилось: код завершения " + std::to_string(told.code) : "не получилось: " + why;
}

}  // namespace Repair
