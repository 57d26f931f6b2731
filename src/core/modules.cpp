/*
 * Finds a function by name, first among the symbols the process already has, then in a shared
 * library opened on demand. The first outcome for a module, handle or error text, stays in a map,
 * so a failed load is not tried again.
 */
#include "core/modules.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>

namespace Modules {
namespace {

namespace fs = std::filesystem;

struct Loaded {
    void* handle = nullptr;
    std::string why;
};

Loaded load(const std::string& module) {
    std::error_code ec;
    auto folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    auto name = "brinefold-" + module + ".so";
    for (auto file : {folder / name, folder / "../lib/brinefold" / name}) {
        if (!fs::exists(file, ec)) continue;
        if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return {handle, ""};
        // A file that exists but will not load ends the search, keeping the loader's own reason.
        return {nullptr, dlerror()};
    }
    return {nullptr, "нет модуля " + name + " рядом с программой"};
}

}  // namespace

void* find(const std::string& module, const char* symbol, std::string* why) {
    if (void* linked = dlsym(RTLD_DEFAULT, symbol)) return linked;
    static std::mutex lock;
    static std::map<std::string, Loaded> loaded;  // a module is loaded once, or tried once
    // Held through the load as well, so a second thread waits for its outcome.
    std::lock_guard hold(lock);
    auto it = loaded.find(module);
    if (it == loaded.end()) it = loaded.emplace(module, load(module)).first;
    void* found = it->second.handle ? dlsym(it->second.handle, symbol) : nullptr;
    if (!found && why) *why = it->second.handle ? "в модуле " + module + " нет " + symbol : it->second.why;
    return found;
}

}  // namespace Modules
