#include "core/prefs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/own.h"
#include "core/paths.h"

namespace Prefs {
namespace {

// One in-process lock plus a lock file: the first orders our own threads, the second
// orders us against the agent process, which writes the same file. The lock outlives
// static destruction, for workers still running while the process exits.
std::mutex& lock = *new std::mutex;

struct Held {
    int fd;
    explicit Held(int how) {
        Own::settled();
        std::error_code ec;  // a folder that cannot be made shows as a failed open below
        std::filesystem::create_directories(CONFIG(), ec);
        fd = open((file() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) flock(fd, how);
    }
    ~Held() {
        if (fd >= 0) close(fd);
    }
};

// A damaged store is kept aside under a new name, so nothing the user set is silently lost.
void setAside() {
    auto aside = file() + ".damaged-" + std::to_string(int64_t(now()));
    std::rename(file().c_str(), aside.c_str());
}

// The whole store; none when a file is there but cannot be read (no permission, not a regular
// file): it holds the user's settings all the same and must never be replaced. Only a file
// that reads but does not parse is set aside and started afresh.
std::optional<Value> load() {
    auto text = contents(file(), 16 << 20);
    if (!text) return errno == ENOENT ? std::optional<Value>(Value::object()) : std::nullopt;
    auto v = parsed(*text);
    if (v.is_object()) return v;
    setAside();
    return Value::object();
}

bool save(const Value& all) {
    return replaceFile(file(), all.dump(), 0600);
}

Value read(const std::string& key) {
    std::lock_guard hold(lock);
    Held held(LOCK_EX);
    auto all = load();
    if (!all) return Value();
    auto it = all->find(key);
    return it == all->end() ? Value() : *it;
}

bool truth(const Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (!v.is_string()) return false;
    auto s = v.get<std::string>();
    for (auto& c : s) c = char(tolower(c));
    if (s == "yes" || s == "true" || s == "y" || s == "t") return true;
    return std::atoll(s.c_str()) != 0;
}

double number(const Value& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return std::atof(v.get<std::string>().c_str());
    return 0;
}

}  // namespace

std::string file() {
    return Own::place(CONFIG(), "settings.json");
}

bool has(const std::string& key) {
    return !read(key).is_null();
}

bool flag(const std::string& key, bool fallback) {
    auto v = read(key);
    return v.is_null() ? fallback : truth(v);
}

std::vector<std::string> list(const std::string& key) {
    auto v = read(key);
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (auto& e : v) {
        if (!e.is_string()) return {};
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Anyone may have written the store: a value beyond a whole number's range counts as none.
int64_t integer(const std::string& key) {
    auto v = read(key);
    if (v.is_number_integer()) return whole(v).value_or(0);
    double d = number(v);
    return d > -9.2e18 && d < 9.2e18 ? int64_t(d) : 0;  // NaN passes neither
}

double real(const std::string& key) {
    return number(read(key));
}

Value map(const std::string& key) {
    auto v = read(key);
    return v.is_object() ? v : Value::object();
}

bool change(const std::string& key, const std::function<Value(const Value& now)>& edit) {
    std::lock_guard hold(lock);
    Held exclusive(LOCK_EX);
    auto all = load();
    if (!all) return false;
    auto it = all->find(key);
    auto next = edit(it == all->end() ? Value() : *it);
    if (next.is_null()) all->erase(key);
    else (*all)[key] = next;
    return save(*all);
}

bool set(const std::string& key, const Value& value) {
    return change(key, [&](const Value&) { return value; });
}

bool remove(const std::string& key) {
    return change(key, [](const Value&) { return Value(); });
}

}  // namespace Prefs

bool probeAccess() {
    const std::string files[] = {
        HOME() + "/Library/Application Support/com.apple.TCC/TCC.db",
        "/Library/Preferences/com.apple.TimeMachine.plist",
        HOME() + "/Library/Safari/Bookmarks.plist",
        HOME() + "/Library/Safari/CloudTabs.db",
    };
    for (auto& f : files) {
        int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        close(fd);
        return true;
    }
    for (auto sub : {"/Library/Safari", "/Library/Mail", "/Library/Messages"}) {
        DIR* dir = opendir((HOME() + sub).c_str());
        if (!dir) continue;
        closedir(dir);
        return true;
    }
    return false;
}
