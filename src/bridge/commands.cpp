/*
 * Connects the command names the page sends with the modules that answer them, and reads the
 * arguments out of the page's JSON. Bridge::perform looks a row up with find, refuses it in
 * capture mode when it is marked as changing something, and otherwise runs its handler. The
 * handler takes its values through the Args readers, calls a module and returns the answer; longer
 * jobs also emit progress events on the way. A missing or wrongly typed argument raises no error
 * in Args: the reader gives a fallback, false or an empty list.
 */
#include "bridge/commands.h"

#include <functional>
#include <utility>

#include "core/prefs.h"
#include "scanners/junk.h"
#include "bridge/bridge.h"
#include "bridge/home.h"
#include "removal/bin.h"
#include "removal/shredder.h"

#include "apps/apps.h"
#include "apps/parts.h"
#include "removal/registry.h"
#include "scanners/spots.h"
#include "system/extras.h"
#include "system/startup.h"
#include "scanners/shots.h"

#include "disk/copies.h"
#include "disk/walk.h"
#include "scanners/files.h"
#include "monitor/health.h"
#include "monitor/monitor.h"
#include "system/privacy.h"
#include "system/repair.h"
#include "system/space.h"
#include "background/updater.h"
#include "updates/updates.h"

namespace Commands {
namespace {

// Names for the second column of the table, so that a row reads as a statement instead of a bare
// true or false.
constexpr bool changes = true, reads = false;

// A walk's progress, sent to the page as "walk" events.
void walking(int64_t count, const std::string& folder) {
    Bridge::emit("walk", Value::array({count, folder}));
}

// The shared disk walk.
Walk& walked() {
    // ensure comes before the walk is handed out, so callers can read it at once. The command
    // "big" calls this for that effect alone and drops the reference.
    auto& walk = Walk::shared();
    walk.ensure(walking);
    return walk;
}

// In the order the page's commands are listed; each module plugs its commands in here, saying
// whether the command changes anything (on disk, in the settings, in other programs, or by
// fetching and staging an update): capture mode refuses those.
const std::vector<Command>& table() {
    // Built once, on the first lookup, and constant from then on. find hands out pointers into
    // this vector, so they stay valid only because no row is ever added or moved later.
    static const std::vector<Command> commands = {
        {"env", reads, [](const Value&) { return Home::env(); }},
        {"home", reads, [](const Value&) { return Home::home(); }},
        {"limited", changes, [](const Value&) { return Home::limited(); }},
        {"junk", reads, [](const Value&) {
             // Findings reach the page one by one as "found" events while the scan runs; the
             // complete result follows as the command's answer.
             auto found = Junk::scan([](const std::string& label, double gb) {
                 Bridge::emit("found", Value::array({label, gb}));
             });
             // The row is marked reads, so perform lets it through in capture mode; this one write
             // therefore has to be held back here.
             if (!Bridge::onlyLooking) Prefs::set("lastScan", now());  // capture mode only looks
             return found;
         }},
        {"trash", changes, [](const Value& args) { return Bin::move(Args::strings(args, "ids")); }},
        {"undo", changes, [](const Value& args) { return Bin::undo(Args::number(args, "op", 0)); }},
        {"trash.preview", reads, [](const Value& args) { return Bin::preview(Args::strings(args, "ids")); }},
        {"bin.list", reads, [](const Value&) { return Bin::contents(); }},
        {"bin.empty", changes, [](const Value&) { return Bin::empty(); }},
        {"apps", reads, [](const Value&) { return Apps::list(); }},
        {"apps.parts", reads, [](const Value& args) { return Apps::parts(Args::text(args, "id")); }},
        {"apps.busy", reads, [](const Value& args) {
             auto program = Apps::registered(Args::text(args, "id"));
             // An id that is not registered answers false, the same as a program that is not
             // running.
             return Value(program && Apps::isRunning(program->id));
         }},
        {"apps.plan", reads, [](const Value& args) {
             auto plan = Apps::plan(Args::text(args, "id"));
             return Value{{"packages", plan.packages}, {"why", plan.why}};
         }},
        {"apps.remove", changes, [](const Value& args) {
             // uninstall returns the reason it failed, so an empty text means success: the page
             // then gets ok true with an empty why.
             auto why = Apps::uninstall(Args::text(args, "id"), Args::strings(args, "packages"));
             return Value{{"ok", why.empty()}, {"why", why}};
         }},
        {"dev", reads, [](const Value&) { return Spots::devList(); }},
        {"msg", reads, [](const Value&) { return Spots::chatList(); }},
        {"dvc", reads, [](const Value&) { return Spots::devices(); }},
        {"maint", reads, [](const Value&) { return Repair::list(); }},
        {"maint.run", changes, [](const Value& args) {
             Repair::run(Args::integers(args, "ids"), [](int index, const std::string& result) {
                 Bridge::emit("task", Value::array({index, result}));
             });
             // This says only that the run has ended; how each task went is in the "task" events.
             return Value(true);
         }},
        {"system", reads, [](const Value&) { return Space::list(); }},
        {"system.run", changes, [](const Value& args) { return Space::run(Args::strings(args, "keys")); }},
        {"priv", reads, [](const Value&) { return Privacy::list(); }},
        {"priv.wipe", changes, [](const Value& args) { return Privacy::wipe(Args::strings(args, "keys")); }},
        {"priv.revoke", changes, [](const Value& a) {
             // Two kinds of request share this command. A non-empty "grant" text selects withdraw;
             // otherwise the numeric "right" goes to revoke, with -1 standing for a right that is
             // missing or not a number.
             if (auto grant = Args::text(a, "grant"); !grant.empty()) return Privacy::withdraw(Args::text(a, "client"), grant);
             return Privacy::revoke(Args::text(a, "client"), Args::number(a, "right", -1));
         }},
        {"photo", reads, [](const Value& args) { return Shots::list(Bridge::onlyLooking, Args::flag(args, "soft")); }},
        {"photo.del", changes, [](const Value& args) { return Shots::remove(Args::strings(args, "ids")); }},
        {"photo.pick", reads, [](const Value&) -> Value {
             // Capture mode opens no dialog and answers just as a cancelled choice does, with a
             // null dir.
             if (Bridge::onlyLooking) return {{"dir", nullptr}};
             auto chosen = Bridge::choose({.folders = true, .button = "Искать здесь",
                                           .message = "Папка, в которой искать похожие снимки"});
             if (chosen.empty()) return {{"dir", nullptr}};
             return {{"dir", chosen[0]}};
         }},
        {"photo.similar", reads, [](const Value& args) {
             auto folders = os::userFolders();
             auto pictures = folders.contains("PICTURES") ? folders["PICTURES"] : HOME() + "/Pictures";
             // The pictures folder stands in only when "dir" is missing or not a string; an empty
             // string counts as given and is passed on.
             auto dir = untilde(Args::text(args, "dir", pictures));
             return Shots::similar(dir, Args::flag(args, "soft"), [](size_t done, size_t of) {
                 Bridge::emit("alike", Value::array({done, of}));
             });
         }},
        {"shred.pick", changes, [](const Value&) {
             // Cancelling the dialog yields an empty list, so rows is then called with no paths.
             return Shredder::rows(Bridge::choose({false, "Добавить", "Что стереть без восстановления"}));
         }},
        {"shred.run", changes, [](const Value& args) {
             return Shredder::run(Args::strings(args, "ids"), [](int j) { Bridge::emit("shred", j); });
         }},
        {"start", reads, [](const Value&) { return Startup::list(Bridge::onlyLooking); }},
        {"start.set", changes, [](const Value& a) { return Startup::set(Args::text(a, "id"), Args::flag(a, "on")); }},
        {"ext", reads, [](const Value&) { return Extras::list(); }},
        {"ext.set", changes, [](const Value& a) { return Extras::set(Args::text(a, "id"), Args::flag(a, "on")); }},
        {"pref", changes, [](const Value& a) { return Home::pref(Args::text(a, "key"), Args::number(a, "value", 0)); }},
        {"skip.add", changes, [](const Value&) { return Home::skipAdd(); }},
        {"skip.del", changes, [](const Value& a) { return Home::skipDel(Args::text(a, "path")); }},
        {"quit", changes, [](const Value& a) { return Home::quit(Args::strings(a, "apps")); }},
        {"open", changes, [](const Value& a) { return Home::open(Args::text(a, "what")); }},
        {"walk", reads, [](const Value&) { return Value(walked().files); }},
        {"rescan", reads, [](const Value&) {
             // Both walks are dropped but none is started here; the next command that goes through
             // walked() calls ensure again.
             Walk::shared().forget();
             Walk::candidates().forget();
             return Value(true);
         }},
        {"map", reads, [](const Value&) { return walked().tree(); }},
        {"big", reads, [](const Value&) { walked(); return Files::big(); }},
        {"dup", reads, [](const Value&) {
             // Two phases report through the same "walk" event. The walk sends two fields, the
             // comparison three, the last being the total: at 3 of 40 files the payload is 3, the
             // text with "3 из 40", and 40.
             return Files::copies(walking, [](int64_t started, int64_t total) {
                 Bridge::emit("walk", Value::array({started, "сравниваю файлы: " + std::to_string(started) +
                                                                 " из " + std::to_string(total), total}));
             });
         }},
        {"dup.trash", changes, [](const Value& args) { return Files::moveCopies(Args::strings(args, "ids")); }},
        {"dl", reads, [](const Value&) { return Files::downloads(); }},
        {"mon", reads, [](const Value&) { return Monitor::shared().sample(); }},
        {"health", reads, [](const Value&) { return Health::rings(); }},
        {"upd", reads, [](const Value&) { return Updates::list(); }},
        {"upd.open", changes, [](const Value& args) { return Updates::open(Args::text(args, "id")); }},
        {"update.check", changes, [](const Value&) { return Updater::check(); }},
        {"update.install", changes, [](const Value&) { return Value(Updater::install(Bridge::leave)); }},
    };
    return commands;
}

}  // namespace

// Names must match exactly, including case. Returns null for an unknown name, which callers have
// to check.
const Command* find(const std::string& cmd) {
    for (auto& command : table())
        if (command.name == cmd) return &command;
    return nullptr;
}

// Capture mode is not consulted here; Bridge::perform does that itself before it runs a row.
std::optional<Value> run(const std::string& cmd, const Value& args) {
    auto command = find(cmd);
    if (!command) return std::nullopt;
    return command->run(args);
}

}  // namespace Commands

namespace Args {
namespace {

// The pointer leads into args and lives no longer than it does. A key that is present with a JSON
// null gives a non-null pointer, so the readers below still check the type.
const Value* find(const Value& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

// Nothing is converted: the number 5 under key gives the fallback, not "5".
std::string text(const Value& args, const char* key, const std::string& fallback) {
    auto v = find(args, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

int64_t number(const Value& args, const char* key, int64_t fallback) {
    auto v = find(args, key);
    if (!v || !v->is_number()) return fallback;
    if (!v->is_number_float()) return v->get<int64_t>();
    auto d = v->get<double>();
    // Fractions are cut towards zero, so 2.9 becomes 2 and -2.9 becomes -2. The bounds lie just
    // inside the 64-bit range because casting a double beyond it is undefined; 1e19 gives the
    // fallback.
    return d > -9.2e18 && d < 9.2e18 ? int64_t(d) : fallback;
}

// Only a JSON true counts; 1 and "true" both read as false.
bool flag(const Value& args, const char* key) {
    auto v = find(args, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Elements that are not strings are skipped, so ["a", 3, "b"] gives "a" and "b", and positions may
// differ from those in the request.
std::vector<std::string> strings(const Value& args, const char* key) {
    std::vector<std::string> out;
    auto v = find(args, key);
    if (!v || !v->is_array()) return out;
    for (auto& e : *v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// Stricter than number: a value written with a fraction is dropped even when it is whole, so [1,
// 2.0, "3"] gives only 1.
std::vector<int64_t> integers(const Value& args, const char* key) {
    std::vector<int64_t> out;
    auto v = find(args, key);
    if (!v || !v->is_array()) return out;
    for (auto& e : *v)
        if (e.is_number_integer()) out.push_back(e.get<int64_t>());
    return out;
}

}  // namespace Args
