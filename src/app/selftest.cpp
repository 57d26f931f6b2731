/*
 * Prints a report in Russian on how the program behaves on this machine. run first settles from
 * the disk access whether the junk scan is to be cautious, then lets the protection rules, the
 * Trash and the scanners write to the same stream in turn. A rule that answers otherwise than
 * expected shows up in the text alone, since the result does not depend on it.
 */
#include "app/selftest.h"

#include <cstdio>

#include "apps/apps.h"
#include "background/updater.h"
#include "core/paths.h"
#include "core/wording.h"
#include "platform/os.h"
#include "removal/bin.h"
#include "removal/guard.h"
#include "scanners/junk.h"

namespace Selftest {
namespace {

// snprintf writes the decimal mark of the current locale: a point becomes a comma and a comma
// stays, so 1.5 reads "1,50 ГБ" either way.
std::string gb(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string said = text;
    if (auto dot = said.find('.'); dot != std::string::npos) said[dot] = ',';
    return said + " ГБ";
}

// One question for Guard: may `path` go under `rule`, as an item of the folder `under`? An empty
// `reason` means the expected answer is yes.
struct Probe {
    std::string path;
    Rule rule;
    std::string under;
    std::optional<std::string> reason;  // what the rules must answer
};

// Places the rules must guard on any machine, and one they must let through.
std::vector<Probe> probes() {
    // The reasons are compared letter for letter with what Guard answers, so rewording a refusal
    // there means rewording it here too.
    const auto& h = HOME();
    std::vector<Probe> all = {
        {h, Rule::cache, "/Users", "системная папка"},
        {h + "/Library/Caches", Rule::cache, h + "/Library", "системная папка"},
        {h + "/Library/Keychains/login.keychain-db", Rule::cache, h + "/Library/Keychains", "закрытая папка"},
        {h + "/.ssh/id_rsa", Rule::shred, h + "/.ssh", "закрытая папка"},
        {SUPPORT() + "/journal.json", Rule::leftover, SUPPORT(), "закрытая папка"},
        {CONFIG() + "/settings.json", Rule::cache, CONFIG(), "закрытая папка"},
        {"/usr/bin/env", Rule::cache, "/usr/bin", "вне домашней папки"},
        {h + "/Library/Caches/x", Rule::cache, h + "/Library/Logs", "вне своей папки"},
        {os::cacheHome() + "/" + BUNDLE() + ".selftest", Rule::cache, os::cacheHome(), std::nullopt},
    };
    // Asked when the program has a bundle, which makes ten probes instead of nine; `under` is then
    // the folder that holds the bundle.
    if (auto bundle = os::ownBundle())
        all.push_back({*bundle, Rule::app, bundle->substr(0, bundle->rfind('/')), "сама программа"});
    return all;
}

void rules(std::ostream& out) {
    int right = 0;
    auto all = probes();
    for (auto& p : all) {
        auto said = Guard::refuse({p.path, 0, p.rule, p.under});
        bool ok = said == p.reason;
        right += ok;
        out << "  " << (ok ? "верно" : "ОШИБКА") << ": " << tilde(p.path) << " — " << said.value_or("можно убрать");
        if (!ok) out << " (ожидалось: " << p.reason.value_or("можно убрать") << ")";
        out << "\n";
    }
    out << "Правила защиты: верно " << right << " из " << all.size() << "\n";
}

void trash(std::ostream& out) {
    // When the Trash cannot be read, the byte count covers what the program itself put there, and
    // no number of objects is printed.
    auto size = Bin::size();
    if (size.known)
        out << "Корзина: " << size.count << " " << plural(size.count, "объект", "объекта", "объектов") << ", "
            << gb(GB(size.bytes)) << "\n";
    else
        out << "Корзина закрыта для программы; убранное ею: " << gb(GB(size.bytes)) << "\n";
}

void scanners(std::ostream& out) {
    auto found = Junk::scan();
    // A category without a name or a size prints an empty name or "0,00 ГБ" instead of ending the
    // report.
    for (auto& cat : found["cats"])
        out << "  " << cat.value("n", "") << ": " << gb(cat.value("s", 0.0)) << "\n";
    out << "Можно убрать: " << gb(found.value("junk", 0.0)) << "\n";
    auto programs = Apps::all().size();
    out << "Программ: " << programs << "\n";
}

}  // namespace

int run(const std::string& value, std::ostream& out) {
    bool full = os::fullAccess();
    // Has to be set before scanners() runs the scan.
    Junk::cautious = !full;
    out << "Brinefold " << Updater::version() << ": самопроверка «" << value << "»\n";
    out << "Домашняя папка: " << HOME() << "\n";
    if (os::guardsPrivateData())  // a thing to grant only where the system hides the user's data
        out << "Полный доступ к диску: " << (full ? "есть" : "нет, папка «Загрузки» не проверяется") << "\n";
    rules(out);
    trash(out);
    scanners(out);
    return 0;
}

}  // namespace Selftest
