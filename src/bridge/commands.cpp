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
#include "background/updater.h"
#include "updates/updates.h"

namespace Commands {
namespace {

using Command = std::function<Value(const Value& args)>;

// The shared disk walk, with its progress sent to the page as "walk" events.
Walk& walked() {
    auto& walk = Walk::shared();
    walk.ensure([](int64_t count, const std::string& folder) {
        Bridge::emit("walk", Value::array({count, folder}));
    });
    return walk;
}

// In the order the page's commands are listed; each module plugs its commands in here.
const std::vector<std::pair<std::string, Command>>& table() {
    static const std::vector<std::pair<std::string, Command>> commands = {
        {"env", [](const Value&) { return Home::env(); }},
        {"home", [](const Value&) { return Home::home(); }},
        {"limited", [](const Value&) { return Home::limited(); }},
        {"junk", [](const Value&) {
             auto found = Junk::scan([](const std::string& label, double gb) {
                 Bridge::emit("found", Value::array({label, gb}));
             });
             Prefs::set("lastScan", now());
             return found;
         }},
        {"trash", [](const Value& args) { return Bin::move(Args::strings(args, "ids")); }},
        {"undo", [](const Value& args) { return Bin::undo(Args::number(args, "op", 0)); }},
        {"bin.empty", [](const Value&) { return Bin::empty(); }},
        {"apps", [](const Value&) { return Apps::list(); }},
        {"apps.parts", [](const Value& args) { return Apps::parts(Args::text(args, "id")); }},
        {"apps.busy", [](const Value& args) {
             auto found = Registry::get(Args::text(args, "id"));
             auto program = found ? Apps::read(found->path) : std::nullopt;
             return Value(program && Apps::isRunning(program->id));
         }},
        {"apps.remove", [](const Value& args) {
             auto why = Apps::uninstall(Args::text(args, "id"));
             return Value{{"ok", why.empty()}, {"why", why}};
         }},
        {"dev", [](const Value&) { return Spots::devList(); }},
        {"msg", [](const Value&) { return Spots::chatList(); }},
        {"dvc", [](const Value&) { return Spots::devices(); }},
        {"maint", [](const Value&) { return Repair::list(); }},
        {"maint.run", [](const Value& args) {
             Repair::run(Args::integers(args, "ids"), [](int index, const std::string& result) {
                 Bridge::emit("task", Value::array({index, result}));
             });
             return Value(true);
         }},
        {"priv", [](const Value&) { return Privacy::list(); }},
        {"priv.wipe", [](const Value& args) { return Privacy::wipe(Args::strings(args, "keys")); }},
        {"priv.revoke", [](const Value& a) {
             if (auto grant = Args::text(a, "grant"); !grant.empty()) return Privacy::withdraw(Args::text(a, "client"), grant);
             return Privacy::revoke(Args::text(a, "client"), Args::number(a, "right", -1));
         }},
        {"photo", [](const Value&) { return Shots::list(Bridge::onlyLooking); }},
        {"photo.del", [](const Value& args) { return Shots::remove(Args::strings(args, "ids")); }},
        {"shred.pick", [](const Value&) {
             return Shredder::rows(Bridge::choose({false, "Добавить", "Что стереть без восстановления"}));
         }},
        {"shred.run", [](const Value& args) {
             return Shredder::run(Args::strings(args, "ids"), [](int j) { Bridge::emit("shred", j); });
         }},
        {"start", [](const Value&) { return Startup::list(Bridge::onlyLooking); }},
        {"start.set", [](const Value& a) { return Startup::set(Args::text(a, "id"), Args::flag(a, "on")); }},
        {"ext", [](const Value&) { return Extras::list(); }},
        {"ext.set", [](const Value& a) { return Extras::set(Args::text(a, "id"), Args::flag(a, "on")); }},
        {"pref", [](const Value& a) { return Home::pref(Args::text(a, "key"), Args::number(a, "value", 0)); }},
        {"skip.add", [](const Value&) { return Home::skipAdd(); }},
        {"skip.del", [](const Value& a) { return Home::skipDel(Args::text(a, "path")); }},
        {"quit", [](const Value& a) { return Home::quit(Args::strings(a, "apps")); }},
        {"open", [](const Value& a) { return Home::open(Args::text(a, "what")); }},
        {"walk", [](const Value&) { return Value(walked().files); }},
        {"rescan", [](const Value&) { Walk::shared().forget(); return Value(true); }},
        {"map", [](const Value&) { return walked().tree(); }},
        {"big", [](const Value&) { walked(); return Files::big(); }},
        {"dup", [](const Value&) {
             walked();
             return Files::copies([](int64_t started, int64_t total) {
                 Bridge::emit("walk", Value::array({started, "сравниваю файлы: " + std::to_string(started) +
                                                                 " из " + std::to_string(total)}));
             });
         }},
        {"dl", [](const Value&) { return Files::downloads(); }},
        {"mon", [](const Value&) { return Monitor::shared().sample(); }},
        {"health", [](const Value&) { return Health::rings(); }},
        {"upd", [](const Value&) { return Updates::list(); }},
        {"upd.open", [](const Value& args) { return Updates::open(Args::text(args, "id")); }},
        {"update.check", [](const Value&) { return Updater::check(); }},
        {"update.install", [](const Value&) { return Value(Updater::install(Bridge::leave)); }},
    };
    return commands;
}

}  // namespace

std::optional<Value> run(const std::string& cmd, const Value& args) {
    for (auto& [name, command] : table())
        if (name == cmd) return command(args);
    return std::nullopt;
}

}  // namespace Commands

namespace Args {
namespace {

const Value* find(const Value& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string text(const Value& args, const char* key, const std::string& fallback) {
    auto v = find(args, key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

int64_t number(const Value& args, const char* key, int64_t fallback) {
    auto v = find(args, key);
    if (!v || !v->is_number()) return fallback;
    if (!v->is_number_float()) return v->get<int64_t>();
    auto d = v->get<double>();
    return d > -9.2e18 && d < 9.2e18 ? int64_t(d) : fallback;
}

bool flag(const Value& args, const char* key) {
    auto v = find(args, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::vector<std::string> strings(const Value& args, const char* key) {
    std::vector<std::string> out;
    auto v = find(args, key);
    if (!v || !v->is_array()) return out;
    for (auto& e : *v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::vector<int64_t> integers(const Value& args, const char* key) {
    std::vector<int64_t> out;
    auto v = find(args, key);
    if (!v || !v->is_array()) return out;
    for (auto& e : *v)
        if (e.is_number_integer()) out.push_back(e.get<int64_t>());
    return out;
}

}  // namespace Args
