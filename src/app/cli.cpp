/*
 * Runs one subcommand of the command line and turns the answers of the page's own commands into
 * tables, sentences or a JSON document. Control enters at run, which looks the word up in table,
 * parses the rest into a Call, attaches a bridge whose events draw progress, and calls the
 * subcommand. Subcommands fetch data through ask, read it through the type-checked readers, and
 * end in print, refuse or moved, whose Status goes back through run to its caller. What moves or
 * erases files first passes agreed. The progress pointer and its counter are shared with the event
 * callback and guarded by one mutex.
 */
#include "app/cli.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/selftest.h"
#include "app/terminal.h"
#include "bridge/bridge.h"
#include "bridge/commands.h"
#include "core/paths.h"
#include "core/wording.h"
#include "removal/bin.h"
#include "removal/journal.h"

namespace Cli {
namespace {

using Terminal::size;

// --- Reading answers: the bridge's shapes, each value checked for its type ------------------

std::string text(const Value& v, const char* key) {
    // A missing key, a null answer or a value of another type reads as "". The key is looked up
    // before it is indexed because indexing a const JSON object with an absent key is undefined.
    return v.is_object() && v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : "";
}
// Any JSON number counts, whole or fractional, and the rest reads as 0, so a zero cannot be told
// from an absent value.
double figure(const Value& v, const char* key) {
    return v.is_object() && v.contains(key) && v[key].is_number() ? v[key].get<double>() : 0;
}
// For rows sent as arrays, where a column is known by position alone; a row too short for the
// column reads as "".
std::string cell(const Value& row, size_t i) {
    return row.is_array() && i < row.size() && row[i].is_string() ? row[i].get<std::string>() : "";
}
double amount(const Value& row, size_t i) {
    return row.is_array() && i < row.size() && row[i].is_number() ? row[i].get<double>() : 0;
}
// Returns a reference, either into v or to the static empty array, so v has to outlive the loop
// that walks it: keep the answer in a local first.
const Value& list(const Value& v, const char* key) {
    static const Value none = Value::array();
    return v.is_object() && v.contains(key) && v[key].is_array() ? v[key] : none;
}

// --- Output -----------------------------------------------------------------------------------

bool colour() { return Terminal::colours(STDOUT_FILENO); }

// File names on Linux may hold bytes that are not UTF-8, on which a strict dump throws; here they
// are replaced. The status is handed back unchanged so that a caller can print and return in one
// statement.
Status print(const Value& v, Status status = done) {
    std::cout << v.dump(2, ' ', false, Value::error_handler_t::replace) << "\n";
    return status;
}

// Kept at file level because refuse is also reached from helpers that get no Call, such as
// program. run resets it and sets it while parsing.
bool asJson = false;  // --json: a refusal is a document too

// The reason goes to standard error in both modes, and standard output gets a document only with
// --json. A caller that has already printed its own document must not end here, or the output
// would hold two.
Status refuse(const std::string& why) {
    if (asJson) print(Value{{"why", why}});
    std::cerr << "brinefold: " << why << "\n";
    return nothing;
}

std::string objects(int64_t n) { return std::to_string(n) + " " + plural(n, "объект", "объекта", "объектов"); }

// Progress of long work, drawn from the events the commands emit, as the page draws them.
std::mutex drawing;
// Points to the bar on run's stack while a subcommand works and is null otherwise, so an event
// arriving outside that time is dropped. Read and write it only under drawing.
Terminal::Progress* progress = nullptr;
// Places reported by "found" events so far; changed under drawing, like the pointer above.
int64_t areas = 0;

// Receives the events through the bridge that run attaches. "walk" comes in two shapes told apart
// by length: more than two elements means a comparison with a known total, fewer means a walk that
// only counts. The longer shape has to be tested first, since the second branch accepts either.
void event(const std::string& name, const Value& payload) {
    std::lock_guard hold(drawing);
    if (!progress) return;
    if (name == "found") {
        areas++;
        progress->show(0, 0, "проверено мест: " + std::to_string(areas) + " · " + cell(payload, 0) + " — " +
                                 size(amount(payload, 1)));
    } else if (name == "walk" && payload.is_array() && payload.size() > 2) {
        // The first element is how far the work has come and the third how much there is; the
        // other two messages pass zeros, having no total.
        progress->show(int64_t(amount(payload, 0)), int64_t(amount(payload, 2)), "сравниваю файлы");
    } else if (name == "walk") {
        auto n = int64_t(amount(payload, 0));
        progress->show(0, 0, "файлов: " + std::to_string(n) + " · " + cell(payload, 1));
    }
}

// One command of the page's table, as the page would send it.
Value ask(const std::string& cmd, const Value& args = Value::object()) {
    // No value from the command becomes null, which the readers above turn into "", 0 or an empty
    // list, so callers need no separate check for it.
    auto answer = Commands::run(cmd, args).value_or(Value());
    // Locked only after the command has returned: event takes the same non-recursive mutex while
    // the command runs, and holding it across the call would deadlock.
    std::lock_guard hold(drawing);
    if (progress) progress->clear();  // what follows is the answer
    return answer;
}

// Asks a person before anything is moved or erased: on a terminal, unless --yes said so already.
bool agreed(const Call& call, const std::string& question) {
    // Checked before the terminal, so that scripts with --yes work with any standard input.
    if (call.has("--yes")) return true;
    // With input from a pipe or a file there is nobody to ask, and its contents must not be taken
    // for consent.
    if (!Terminal::isTerminal(STDIN_FILENO)) {
        refuse("нужно подтверждение: запустите команду в терминале или добавьте --yes");
        return false;
    }
    if (Terminal::confirm(question)) return true;
    refuse("вы не подтвердили, ничего не тронуто");
    return false;
}

// What a move to the Trash did, and how to take it back.
Status moved(const Value& r, const Call& call) {
    // Moved and failed objects are counted apart: with n = 3 and failed = 1 both sentences are
    // printed and the status is still done. A null answer gives zeros, hence the last sentence and
    // nothing.
    auto n = int64_t(figure(r, "n"));
    auto failed = int64_t(figure(r, "failed"));
    Status status = n > 0 ? done : nothing;
    if (call.json) return print(r, status);
    if (n > 0)
        std::cout << "В корзину перемещено: " << objects(n) << ", " << size(figure(r, "gb")) << ". Вернуть: brinefold undo "
                  << int64_t(figure(r, "op")) << "\n";
    if (failed > 0) std::cout << "Не перемещено: " << objects(failed) << " — " << text(r, "why") << "\n";
    if (n == 0 && failed == 0) std::cout << "Ничего не перемещено.\n";
    return status;
}

// --- The subcommands ----------------------------------------------------------------------------

Status scan(const Call& call) {
    auto found = ask("junk");
    if (call.json) return print(found);
    bool c = colour();
    for (auto& cat : list(found, "cats")) {
        std::cout << Terminal::bold(text(cat, "n") + " — " + size(figure(cat, "s")), c) << " (" << text(cat, "key")
                  << "): " << text(cat, "d") << "\n";
        Terminal::Table rows;
        // Counted from 0 in the printed table, where the size is third. In the scan's own row the
        // columns are name, size, chosen flag, identifiers, place and a further text.
        rows.right = {2};
        for (auto& row : list(cat, "sub")) {
            bool chosen = amount(row, 2) == 1;
            rows.add({chosen ? "✓" : "·", cell(row, 0), size(amount(row, 1)), cell(row, 4), cell(row, 5)}, !chosen);
        }
        std::cout << rows.text(c) << "\n";
    }
    std::cout << "Можно убрать: " << size(figure(found, "junk")) << ". В корзине: " << size(figure(found, "bin")) << ".\n";
    // Indexing a non-const value adds a null under an absent key; figure reads that as 0 and the
    // sentence is left out.
    auto& held = found["held"];
    if (figure(held, "gb") > 0) std::cout << "Пропущено, пока программы работают: " << size(figure(held, "gb")) << ".\n";
    std::cout << "Убрать отмеченное (✓): brinefold clean; только категорию или место: brinefold clean cache ~/.cache/…\n";
    return done;
}

// The rows of a scan that a clean takes: those chosen beforehand in the categories chosen
// beforehand, or those of the categories and places named. Finding identifiers live only as
// long as the process that registered them, so a row is named by its place, as scan shows it.
Status clean(const Call& call) {
    std::set<std::string> named;
    // The shell expands ~ before the program sees it, while rows carry the short form, so an
    // absolute path is shortened again to compare equal to the place column. Words without a
    // leading slash stay as typed.
    for (auto& o : call.operands) named.insert(o.starts_with("/") ? tilde(o) : o);
    auto found = ask("junk");
    // Names that met at least one row. A category without rows is never entered here, so naming it
    // is refused below as not found.
    std::set<std::string> matched;
    std::vector<std::string> ids;
    double gb = 0;
    Terminal::Table rows;
    rows.right = {1};
    for (auto& cat : list(found, "cats")) {
        auto key = text(cat, "key");
        for (auto& row : list(cat, "sub")) {
            bool chosen = amount(row, 2) == 1, byKey = named.contains(key), byPlace = named.contains(cell(row, 4));
            // Without names a row needs both its own flag and its category's. A named category
            // takes its flagged rows even if the category is off by default; a named place takes
            // its row even if the row is not flagged. So "clean logs" leaves the rows scan marks
            // with a dot, and naming the place of such a row takes it.
            bool take = named.empty() ? chosen && figure(cat, "on") == 1 : (byKey && chosen) || byPlace;
            // Marked even when the row is not taken: a category whose rows are all unflagged is a
            // valid name, and the call then ends with nothing to remove rather than a refusal.
            if (byKey) matched.insert(key);
            if (byPlace) matched.insert(cell(row, 4));
            if (!take) continue;
            // One row may stand for several findings, so ids can outnumber the printed rows; the
            // question counts ids. A row too short to have the column contributes none.
            for (auto& id : row.size() > 3 ? row[3] : Value::array())
                if (id.is_string()) ids.push_back(id.get<std::string>());
            gb += amount(row, 1);
            rows.add({cell(row, 0), size(amount(row, 1)), cell(row, 4)});
        }
    }
    // One unknown name refuses the whole call before anything is moved, even if the other names
    // matched, so a typing slip never leads to a partial clean.
    for (auto& name : named)
        if (!matched.contains(name)) return refuse("среди найденного нет ни категории, ни места «" + name + "»");
    // The document has the same keys that moved reads from a real move, so a program reading it
    // needs no special case for an empty result.
    if (ids.empty()) {
        if (call.json) return print(Value{{"op", 0}, {"n", 0}, {"gb", 0}, {"failed", 0}, {"why", ""}}, nothing);
        std::cout << "Убирать нечего.\n";
        return nothing;
    }
    // Shown before the question, so that the person agrees to a list they have seen. With --json
    // it is left out to keep the output a single document.
    if (!call.json) std::cout << rows.text(colour());
    if (!agreed(call, "Переместить в корзину: " + objects(int64_t(ids.size())) + ", " + size(gb) + "?")) return nothing;
    return moved(ask("trash", {{"ids", ids}}), call);
}

Status undo(const Call& call) {
    int64_t op = 0;
    if (!call.operands.empty()) {
        auto& word = call.operands[0];
        // Only digits pass, so "-5", "1a" and "" are misuse. Eighteen digits at most keep
        // std::stoll from throwing: the largest such number, 999999999999999999, still fits in 64
        // bits.
        if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 18) {
            std::cerr << "brinefold: номер действия — целое число, как его называет clean\n";
            return misuse;
        }
        op = std::stoll(word);
    } else if (!(op = Journal::newest())) {
        if (call.json) return print(Value{{"n", 0}, {"failed", 0}}, nothing);
        std::cout << "Отменять нечего.\n";
        return nothing;
    }
    auto r = ask("undo", {{"op", op}});
    auto n = int64_t(figure(r, "n"));
    Status status = n > 0 ? done : nothing;
    if (call.json) return print(r, status);
    if (n > 0) std::cout << "Возвращено на место: " << objects(n) << ".\n";
    if (figure(r, "failed") > 0)
        std::cout << "Не вернулось: " << objects(int64_t(figure(r, "failed"))) << " (на их месте уже что-то есть или их нет в корзине).\n";
    // Nothing returned and nothing failed means that no object was recorded under this number,
    // unlike the case above, where objects were tried and could not go back.
    if (n == 0 && figure(r, "failed") == 0) std::cout << "Действия " << op << " нет в журнале отмены: возвращать нечего.\n";
    return status;
}

Status trash(const Call& call) {
    // Taken before anything is erased; it serves the report, the shortcut for an empty Trash and
    // the size in the question.
    auto had = Bin::size();
    if (!call.has("--empty")) {
        if (call.json) return print(Value{{"gb", GB(had.bytes)}, {"n", had.count}, {"known", had.known}});
        if (!had.known) std::cout << "Корзина закрыта для программы; убранное ею: " << size(GB(had.bytes)) << ".\n";
        else if (had.count == 0) std::cout << "Корзина пуста.\n";
        else std::cout << "В корзине: " << objects(had.count) << ", " << size(GB(had.bytes)) << ".\n";
        return done;
    }
    // The shortcut needs known as well: when the Trash cannot be read, a count of 0 does not show
    // that it is empty, so the person is asked and the emptying is tried.
    if (had.known && had.count == 0) {
        if (call.json) return print(Value{{"ok", true}, {"gb", 0}, {"freed", 0}, {"why", ""}}, nothing);
        std::cout << "Корзина пуста.\n";
        return nothing;
    }
    if (!agreed(call, "Удалить насовсем всё, что в корзине (" + size(GB(had.bytes)) + ")? Вернуть это будет нельзя."))
        return nothing;
    auto r = ask("bin.empty");
    // value() throws on anything but an object, so the type is tested first and a null answer
    // counts as a failure.
    bool ok = r.is_object() && r.value("ok", false);
    // Returns before the refusal below, which would print a second document in JSON mode; the
    // answer already carries its own outcome.
    if (call.json) return print(r, ok ? done : nothing);
    if (!ok) return refuse("корзина не очищена: " + text(r, "why"));
    std::cout << "Корзина очищена, на диске освободилось " << size(figure(r, "freed")) << ".\n";
    return done;
}

Status big(const Call& call) {
    auto r = ask("big");
    if (call.json) return print(r);
    Terminal::Table rows;
    rows.right = {0};
    for (auto& row : list(r, "rows")) rows.add({size(figure(row, "s")), text(row, "n"), text(row, "kind"), text(row, "p")});
    if (rows.rows.empty()) std::cout << "Больших файлов нет.\n";
    std::cout << rows.text(colour());
    return done;
}

Status dup(const Call& call) {
    auto r = ask("dup");
    if (call.json) return print(r);
    bool c = colour();
    double spare = 0;
    for (auto& set : r.is_array() ? r : Value::array()) {
        auto copies = int64_t(figure(set, "k"));
        // One copy of each set is meant to stay, so only k - 1 count as spare: three copies of 0.5
        // GB add 1.0 GB.
        spare += double(copies - 1) * figure(set, "one");
        std::cout << Terminal::bold(text(set, "n"), c) << " — " << copies << " " << plural(copies, "копия", "копии", "копий")
                  << " по " << size(figure(set, "one")) << " (" << text(set, "kind") << ")\n";
        for (auto& place : list(set, "places")) std::cout << "  " << text(place, "dir") << "/" << text(place, "name") << "\n";
    }
    if (!r.is_array() || r.empty()) std::cout << "Одинаковых файлов нет.\n";
    else std::cout << "Лишние копии занимают " << size(spare) << ".\n";
    return done;
}

Status downloads(const Call& call) {
    auto r = ask("dl");
    if (call.json) return print(r);
    bool c = colour();
    for (auto& bucket : r.is_array() ? r : Value::array()) {
        std::cout << Terminal::bold(text(bucket, "b"), c) << "\n";
        Terminal::Table rows;
        // The size is the third printed column but the fourth element of the item, and the last
        // printed cell joins the item's third and sixth.
        rows.right = {2};
        for (auto& item : list(bucket, "items"))
            rows.add({cell(item, 0), cell(item, 1), size(amount(item, 3)), cell(item, 2) + " " + cell(item, 5)});
        std::cout << rows.text(c) << "\n";
    }
    return done;
}

Status apps(const Call& call) {
    auto r = ask("apps");
    if (call.json) return print(r);
    Terminal::Table rows;
    rows.right = {2};
    // The header is an ordinary row, so it is lined up together with the data.
    rows.add({"Программа", "Версия", "Размер", "Открывали", "Откуда"});
    for (auto& a : r.is_array() ? r : Value::array())
        rows.add({text(a, "name"), text(a, "ver"), size(figure(a, "gb")), text(a, "when"),
                  text(a, "via").empty() ? tilde(text(a, "path")) : text(a, "via")});
    std::cout << rows.text(colour());
    return done;
}

// The program named by its name (any letter case) or its identifier, among the installed ones.
std::optional<Value> program(const Value& all, const std::string& name) {
    // Collects every match rather than stopping at the first, so that a name shared by two
    // programs is refused instead of picking one to uninstall. The reason is already printed when
    // nullopt comes back; the caller only returns.
    std::vector<Value> hits;
    for (auto& a : all.is_array() ? all : Value::array())
        if (lowercase(text(a, "name")) == lowercase(name) || text(a, "bundle") == name) hits.push_back(a);
    if (hits.size() == 1) return hits[0];
    if (hits.empty()) refuse("нет установленной программы «" + name + "» (список: brinefold apps)");
    else refuse("программ с именем «" + name + "» несколько: назовите её идентификатор (brinefold apps --json)");
    return std::nullopt;
}

// What an uninstall takes: the parts chosen beforehand. A packaged program's own part goes
// through its package manager, the others to the Trash.
struct Going {
    // Also set for a packaged program, whose own part is absent from ids; uninstall relies on this
    // to know that the package manager has to be called.
    bool whole = false;  // the program itself, not only its leftovers
    // What goes to the Trash, and gb and rows describe exactly these parts. The package itself is
    // never among them.
    std::vector<std::string> ids;
    double gb = 0;
    Terminal::Table rows;
};

// Walks the parts of one program, each an array of place, size, label, identifier and chosen flag.
// The part whose identifier equals the program's is the program itself; the rest are its
// leftovers. A null answer iterates as empty and gives an empty plan.
Going going(const Value& a) {
    Going out;
    out.rows.right = {1};
    auto id = text(a, "id");
    for (auto& part : ask("apps.parts", {{"id", id}})) {
        if (amount(part, 4) != 1) continue;
        // Must come before the skip below: a packaged program's own part is noted here and then
        // left out of ids, so that its files are not moved to the Trash behind the package
        // manager's back.
        if (cell(part, 3) == id) out.whole = true;
        if (cell(part, 3) == id && !text(a, "via").empty()) continue;
        out.ids.push_back(cell(part, 3));
        out.gb += amount(part, 1);
        out.rows.add({cell(part, 2), size(amount(part, 1)), cell(part, 0)});
    }
    return out;
}

// When packaged is false, ids is not empty: uninstall has already refused the empty case, and an
// unpackaged program's own part is in the list. For a package, the size named is that of the
// leftovers alone.
std::string question(const Value& a, const Going& g, bool packaged) {
    auto name = text(a, "name");
    if (!packaged) return "Переместить в корзину «" + name + "»: " + objects(int64_t(g.ids.size())) + ", " + size(g.gb) + "?";
    return "Удалить «" + name + "» насовсем? Пакеты удалит " + text(a, "via") + ", из корзины их не вернуть." +
           (g.ids.empty() ? "" : " Данные (" + size(g.gb) + ") уйдут в корзину.");
}

// As the page uninstalls: a packaged program through its package manager first, with what it
// takes along shown, then its leftovers to the Trash. A running program is not closed from
// here: the person closes it.
Status uninstall(const Call& call) {
    // The first operand is there without a check, because the table demands exactly one and run
    // enforces it.
    auto found = program(ask("apps"), call.operands[0]);
    if (!found) return nothing;
    auto& a = *found;
    auto id = text(a, "id"), name = text(a, "name");
    auto g = going(a);
    if (!g.whole && g.ids.empty()) return refuse("у «" + name + "» нечего убрать");
    // Only a null-tolerant comparison with true refuses, so an answer that is not a boolean does
    // not count as busy. Leftovers alone are not held back by this check.
    if (g.whole && ask("apps.busy", {{"id", id}}) == true) return refuse("«" + name + "» сейчас открыта: закройте её и повторите");
    bool packaged = g.whole && !text(a, "via").empty();
    // For an unpackaged program the plan is an empty object, so it has neither a reason to refuse
    // nor packages to list, and the lines below need no second case.
    auto plan = packaged ? ask("apps.plan", {{"id", id}}) : Value::object();
    if (!text(plan, "why").empty()) return refuse("«" + name + "» не удалить: " + text(plan, "why"));
    if (!call.json) {
        for (auto& p : list(plan, "packages"))
            if (p.is_string()) std::cout << "пакет " << p.get<std::string>() << " (" << text(a, "via") << ")\n";
        std::cout << g.rows.text(colour());
    }
    if (!agreed(call, question(a, g, packaged))) return nothing;
    // Both keys are present from the start, and null marks a step that was not taken: an
    // unpackaged program ends with "removed" null and "trash" filled.
    Value out = {{"removed", nullptr}, {"trash", nullptr}};
    if (packaged) {
        // Sends back the very list the plan gave, the one printed above the question.
        out["removed"] = ask("apps.remove", {{"id", id}, {"packages", list(plan, "packages")}});
        // Stops before the leftovers are touched: if the package manager fails, the program is
        // still installed and keeps its caches and settings.
        if (!out["removed"].value("ok", false)) {
            if (call.json) return print(out, nothing);
            return refuse("«" + name + "» не удалена: " + text(out["removed"], "why"));
        }
    }
    if (!g.ids.empty()) out["trash"] = ask("trash", {{"ids", g.ids}});
    if (call.json) return print(out);
    if (packaged) std::cout << "«" << name << "» удалена.\n";
    return g.ids.empty() ? done : moved(out["trash"], call);
}

Status startup(const Call& call) {
    auto all = ask("start");
    if (call.operands.empty()) {
        if (call.json) return print(all);
        Terminal::Table rows;
        for (auto& item : list(all, "items"))
            rows.add({figure(item, "on") == 1 ? "вкл" : "выкл", text(item, "n"), text(item, "d"), text(item, "id")},
                     figure(item, "on") != 1);
        std::cout << rows.text(colour());
        return done;
    }
    // The table allows zero to two operands, so a lone identifier, or a second word other than on
    // and off, is caught here.
    if (call.operands.size() != 2 || (call.operands[1] != "on" && call.operands[1] != "off")) {
        std::cerr << "brinefold: startup ID on|off\n";
        return misuse;
    }
    // The word becomes a boolean: "on" sends true, and after the check above the only other word
    // is "off", which sends false.
    auto r = ask("start.set", {{"id", call.operands[0]}, {"on", call.operands[1] == "on"}});
    bool ok = r.is_object() && r.value("ok", false);
    if (call.json) return print(r, ok ? done : nothing);
    if (!ok) return refuse("не удалось переключить «" + call.operands[0] + "»" + (text(r, "why").empty() ? "" : ": " + text(r, "why")));
    std::cout << (call.operands[1] == "on" ? "Включено: " : "Выключено: ") << call.operands[0] << "\n";
    return done;
}

// Adds a half and cuts the fraction, which rounds values from 0 up: 12.4 gives 12 and 12.5 gives
// 13.
std::string percent(double x) { return std::to_string(int64_t(x + 0.5)) + " %"; }

void sample(const Value& s, bool json) {
    if (json) {
        // One compact line per sample, flushed by std::endl, so a program reading the pipe can
        // parse each line as it comes. Standard output to a pipe is otherwise held back in a
        // buffer.
        std::cout << s.dump(-1, ' ', false, Value::error_handler_t::replace) << std::endl;
        return;
    }
    std::cout << "Процессор " << percent(figure(s, "cpu")) << ", память " << percent(figure(s, "ram")) << ", сеть "
              << Terminal::decimal(figure(s, "net")) << " Мбит/с, диск " << Terminal::decimal(figure(s, "disk")) << " МБ/с\n";
    Terminal::Table rows;
    rows.right = {1};
    for (auto& p : list(s, "procs")) rows.add({cell(p, 0), percent(amount(p, 1))});
    std::cout << rows.text(colour()) << std::flush;
}

// Rates are averages since the sample before, so the first reading only starts the clock.
Status monitor(const Call& call) {
    bool watch = call.has("--watch");
    // The answer is thrown away; without this call the first sample shown would have no earlier
    // one to be averaged against.
    ask("mon");
    // Runs once without --watch and until interrupted with it. A pause precedes each reading, so
    // the averages cover about a second.
    for (bool first = true; first || watch; first = false) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto s = ask("mon");
        // A single sample is printed as an indented document like the other answers; only --watch
        // uses the line-by-line form.
        if (call.json && !watch) return print(s);
        sample(s, call.json);
        if (watch && !call.json) std::cout << "\n";
    }
    return done;
}

Status doctor(const Call& call) {
    std::ostringstream said;
    Selftest::run("doctor", said);
    // The verdict is read from the report's text, so this word has to stay the one the self-check
    // prints for a failure; changing it on one side alone would make every run pass.
    bool wrong = said.str().find("ОШИБКА") != std::string::npos;
    if (!call.json) {
        std::cout << said.str();
        return wrong ? nothing : done;
    }
    Value lines = Value::array();
    std::istringstream in(said.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return print(Value{{"ok", !wrong}, {"lines", lines}}, wrong ? nothing : done);
}

// The pointer leads into the static table and stays valid until the program ends; null means that
// there is no such subcommand.
const Subcommand* find(const std::string& name) {
    for (auto& s : table())
        if (s.name == name) return &s;
    return nullptr;
}

void help(const Subcommand& s, std::ostream& out) {
    out << "Использование: brinefold " << s.name << (s.operands.empty() ? "" : " " + s.operands) << " [ПАРАМЕТРЫ]\n\n"
        << s.ru << "\n\nПараметры:\n";
    Terminal::Table rows;
    for (auto& o : s.options) rows.add({"  " + o.name, o.ru});
    for (auto& o : common()) rows.add({"  " + o.name, o.ru});
    out << rows.text(false);
}

Status wrong(const std::string& what, const std::string& sub) {
    // The extra space is added only after a subcommand's name, so an empty one gives "brinefold
    // --help" with a single space.
    std::cerr << "brinefold: " << what << "\nПодробнее: brinefold " << sub << (sub.empty() ? "" : " ") << "--help\n";
    return misuse;
}

}  // namespace

// These feed the help text. run recognises both by name in its own branches, so an option added
// here also needs a branch there.
const std::vector<Option>& common() {
    static const std::vector<Option> all = {
        {"--json", "один документ JSON в тех же формах, что отвечает мост страницы", "one JSON document, in the shapes the page's bridge answers"},
        {"--help", "эта справка", "this help"},
    };
    return all;
}

// Descriptions only: run does not match these words and would report one given first as an unknown
// subcommand.
const std::vector<Option>& modes() {
    static const std::vector<Option> all = {
        {"--pipe", "команды страницы по строке JSON на входе, ответы на выходе (для программ)", "the page's commands, one JSON line in, one answer line out (for programs)"},
        {"--agent", "один фоновый обход: проверка места на диске, затем выход", "one background round (the low-space check), then exit"},
        {"--selftest ЗНАЧЕНИЕ", "встроенная самопроверка (то же, что doctor)", "the built-in self-check (as doctor)"},
        {"--shots ПАПКА", "снимки всех разделов окна в папку, затем выход", "capture every view of the window into a folder, then exit"},
        {"--e2e ФАЙЛ", "сквозная проверка окна, результат в файл", "the window's end-to-end check, its result into a file"},
        {"--man", "эта страница руководства в формате man", "this manual page, in man's format"},
        {"--completion ОБОЛОЧКА", "дополнение команд для bash, zsh или fish", "command completion for bash, zsh or fish"},
        {"--help", "список команд", "the list of subcommands"},
    };
    return all;
}

// Each entry gives the name, the operands as help shows them, the least and most operands (-1 for
// no upper limit), the Russian and English descriptions, its options, a few operand words, and the
// function to call. run accepts an option only if it is listed here, so a call.has() in a
// subcommand needs its entry.
const std::vector<Subcommand>& table() {
    static const Option yes = {"--yes", "не спрашивать подтверждения", "do not ask for confirmation"};
    static const std::vector<Subcommand> all = {
        {"scan", "", 0, 0, "найти, что можно убрать: кэши, логи, недокачанное, установщики, корзину", "find what can go: caches, logs, broken downloads, installers, the Trash", {}, {}, scan},
        {"clean", "[КАТЕГОРИЯ|МЕСТО…]", 0, -1, "переместить в корзину отмеченное при проверке, или названные категории (cache, logs…) и места", "move to the Trash what the scan chose, or the categories (cache, logs…) and places named", {yes}, {"cache", "logs", "part", "setup", "mail"}, clean},
        {"undo", "[НОМЕР]", 0, 1, "вернуть из корзины убранное действием с этим номером, без номера — последним", "put back what the deed with this number moved to the Trash; the latest without a number", {}, {}, undo},
        {"trash", "", 0, 0, "сколько места занимает корзина; с --empty — очистить её насовсем", "how much the Trash holds; with --empty, empty it for good", {{"--empty", "очистить корзину насовсем", "empty the Trash for good"}, yes}, {}, trash},
        {"big", "", 0, 0, "самые большие файлы домашней папки", "the largest files of the home folder", {}, {}, big},
        {"dup", "", 0, 0, "одинаковые файлы (сравниваются байт за байтом)", "duplicate files (compared byte for byte)", {}, {}, dup},
        {"downloads", "", 0, 0, "папка «Загрузки» по давности", "the Downloads folder by age", {}, {}, downloads},
        {"apps", "", 0, 0, "установленные программы с размером и последним запуском", "installed programs, their size and last use", {}, {}, apps},
        {"uninstall", "ПРОГРАММА", 1, 1, "удалить программу вместе с её кэшами и следами (данные остаются)", "uninstall a program with its caches and leftovers (its data stays)", {yes}, {}, uninstall},
        {"startup", "[ИД on|off]", 0, 2, "что запускается при входе; ИД on|off — включить или выключить", "what starts at login; ID on|off switches it", {}, {"on", "off"}, startup},
        {"monitor", "", 0, 0, "нагрузка процессора, памяти, сети и диска; с --watch — каждую секунду", "processor, memory, network and disk use; with --watch, every second", {{"--watch", "показывать, пока не прервут (Ctrl+C)", "keep showing until interrupted (Ctrl+C)"}}, {}, monitor},
        {"doctor", "", 0, 0, "встроенная самопроверка: правила защиты, корзина, проверки", "the built-in self-check: the protection rules, the Trash, the scanners", {}, {}, doctor},
    };
    return all;
}

void usage(std::ostream& out) {
    out << "Использование: brinefold [КОМАНДА [ПАРАМЕТРЫ]]\n\nБез команды открывается окно программы.\n\nКоманды:\n";
    Terminal::Table rows;
    for (auto& s : table()) rows.add({"  " + s.name, s.ru});
    out << rows.text(false) << "\nУ каждой команды есть --help и --json. Коды выхода: 0 — сделано, 1 — нечего делать или "
        << "отказано (причина выведена), 2 — неверный вызов.\n";
}

Status run(const std::vector<std::string>& args) {
    if (args.empty() || args[0] == "help") {
        // "help" followed by an unknown word falls back to the general list and still counts as
        // done.
        if (args.size() > 1 && find(args[1])) help(*find(args[1]), std::cout);
        else usage(std::cout);
        return done;
    }
    auto sub = find(args[0]);
    if (!sub) return wrong("нет такой команды: «" + args[0] + "»", "");
    Call call;
    asJson = false;
    bool operandsOnly = false;
    for (size_t i = 1; i < args.size(); i++) {
        auto& a = args[i];
        // A lone "-" is an operand, and after "--" so is everything else, which lets a name that
        // begins with a dash be passed.
        if (operandsOnly || !a.starts_with("-") || a == "-") {
            call.operands.push_back(a);
            continue;
        }
        if (a == "--") operandsOnly = true;
        else if (a == "--help" || a == "-h") return help(*sub, std::cout), done;
        else if (a == "--json") call.json = asJson = true;
        else if (std::ranges::any_of(sub->options, [&](auto& o) { return o.name == a; })) call.options.insert(a);
        else return wrong("у «" + sub->name + "» нет параметра " + a, sub->name);
    }
    int n = int(call.operands.size());
    // A most of -1 skips the upper test, as for clean. For uninstall, with 1 and 1, both none and
    // two operands are misuse.
    if (n < sub->least || (sub->most >= 0 && n > sub->most))
        return wrong("«" + sub->name + "» ждёт " + (sub->operands.empty() ? "без операндов" : sub->operands), sub->name);
    // Commands run here one after another; their progress events are drawn, nothing else is shown.
    Terminal::Progress bar;
    {
        // Released at the end of this block, before the subcommand starts: ask and event lock the
        // same mutex, and keeping it would stop the first command for good.
        std::lock_guard hold(drawing);
        progress = &bar;
    }
    // There is no window here, so the requests to show something do nothing and a choice comes
    // back empty, as though nothing had been picked.
    Bridge::attach({.show = [](const std::string&) {}, .choose = [](const Bridge::Choice&) { return std::vector<std::string>{}; },
                    .window = [](const std::string&) {}, .leave = {}, .event = event});
    auto status = sub->run(call);
    // The pointer is cleared under the lock before bar goes out of scope, so a late event finds
    // null instead of a destroyed object. Declared after bar, the guard is released before bar is
    // destroyed.
    std::lock_guard hold(drawing);
    bar.clear();
    progress = nullptr;
    return status;
}

}  // namespace Cli
