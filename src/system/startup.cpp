/*
 * Builds the list of what starts at login and switches single items of it. list() takes one
 * snapshot of processes and of the login moment, then each source (login items or autostart
 * entries, login items taken out earlier, launch agents, systemd units) adds its rows and records
 * an Entry for each through keep(). set() knows an item only by the key of such a row, so a
 * listing or a keep() has to come first; it then chooses the tool by the entry's kind. A login
 * item taken out leaves the system's own list, so its name and path are remembered in the
 * "loginOff" preference.
 */
#include "system/startup.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <regex>

#include "apps/apps.h"
#include "core/plist.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "monitor/procs.h"
#include "platform/os.h"
#include "system/autostart.h"
#include "system/units.h"

namespace Startup {
namespace {

const char* const launchctl = "/bin/launchctl";

std::mutex tableLock;
std::map<std::string, Entry> table;

const std::string& uid() {
    // The string is put on the heap and never freed, so the reference stays good even while other
    // statics are being destroyed at exit.
    static const std::string& text = *new std::string(std::to_string(getuid()));
    return text;
}

// Empty pieces are dropped, so columns shift when one is empty: "a\t\tb" split at tabs gives two
// pieces, not three. Callers check the number of pieces before indexing.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size()) {
        auto to = text.find(at, from);
        if (to == std::string::npos) to = text.size();
        if (to > from) out.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return out;
}

std::optional<std::string> textOf(const Value& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "Program" wins over "ProgramArguments", whose first element is used otherwise. One argument that
// is not a text makes the whole list count as naming no program.
std::string programOf(const Value& dict) {
    if (auto program = textOf(dict, "Program")) return *program;
    auto args = dict.find("ProgramArguments");
    if (args == dict.end() || !args->is_array() || args->empty()) return "";
    for (auto& a : *args)
        if (!a.is_string()) return "";
    return args->front().get<std::string>();
}

std::optional<Job> jobAt(const std::string& plist, const std::string& domain, const std::string& note,
                         const std::set<std::string>& off) {
    auto dict = Plist::read(plist);
    if (!dict || !dict->is_object()) return std::nullopt;
    auto label = textOf(*dict, "Label");
    if (!label || label->starts_with("com.apple.") || label->starts_with(BUNDLE())) return std::nullopt;
    auto program = programOf(*dict);
    bool on = true;
    // A label the service manager has disabled is off whatever its file says. Otherwise a boolean
    // "Disabled" decides, and without one the job is on.
    if (off.contains(*label)) on = false;
    else if (auto d = dict->find("Disabled"); d != dict->end() && d->is_boolean()) on = !d->get<bool>();
    // Only an absolute path can be checked: a bare "node" is looked up elsewhere, and an empty
    // program names nothing, so neither makes an orphan.
    bool orphan = program.starts_with("/") && !exists(program);
    Entry entry{domain + "/" + *label, "job", title(program, *label), *label, program, plist, domain};
    return Job{entry, on, note, orphan};
}

// The moment the user logged in: when the Dock started, else when the login session began.
std::optional<Date> loginMoment() {
    for (auto& app : Apps::running())
        if (app.bundleId == "com.apple.dock") return app.launched;
    return os::sessionStart();
}

struct Weight {
    int h = 0;
    int64_t t = 0;
    bool live = false;
};

// A login item's processes are those running from inside it (or the program itself).
Weight weigh(const std::string& path, const std::vector<Proc>& procs, std::optional<Date> login) {
    Weight w;
    int64_t bytes = 0;
    std::optional<Date> first;
    for (auto& proc : procs) {
        // The added slash keeps neighbours apart: "/Applications/Foo.app" takes in
        // "/Applications/Foo.app/Contents/MacOS/Foo" but not "/Applications/Foo.app2". An empty
        // path has to be refused first, as its prefix would be "/" and match every absolute path.
        if (path.empty() || (proc.path != path && !proc.path.starts_with(path + "/"))) continue;
        w.live = true;
        bytes += proc.rss;
        // The earliest start counts, so a helper launched later does not make the item look slow.
        if (proc.started && (!first || *proc.started < *first)) first = proc.started;
    }
    if (!w.live) return w;
    // Memory is judged as a sum: two processes of 100,000,000 bytes each give 1, though either
    // alone would give 0.
    w.h = heaviness(bytes);
    w.t = seconds(first, login);
    return w;
}

// Unlike weigh(), this measures the one process with that PID and none of its children. No PID, or
// one missing from the snapshot, gives an empty Weight that is not live.
Weight weighPid(std::optional<int> pid, const std::vector<Proc>& procs, std::optional<Date> login) {
    if (!pid) return {};
    for (auto& proc : procs)
        if (proc.pid == *pid) return {heaviness(proc.rss), seconds(proc.started, login), true};
    return {};
}

Value row(const Entry& entry, const std::string& d, const Weight& w, bool on) {
    return {{"id", entry.key}, {"n", entry.name}, {"d", d}, {"t", w.t}, {"on", on ? 1 : 0},
            {"h", w.h}, {"live", w.live ? 1 : 0}};
}

// A login item that does not start now (taken out by the program, or an autostart entry
// switched off): listed, off, with nothing known.
Value offRow(const Entry& entry) {
    return {{"id", entry.key}, {"n", entry.name}, {"d", "при входе"}, {"t", 0}, {"on", 0}, {"h", 0}};
}

// The login items the program took out; anything but a dictionary of texts counts as none.
Value textsOnly(const Value& stored) {
    // One value of another type discards the whole dictionary, which lets later code read each
    // path as a string without checking.
    if (!stored.is_object()) return Value::object();
    for (auto& [name, path] : stored.items())
        if (!path.is_string()) return Value::object();
    return stored;
}

Value loginOff() {
    return textsOnly(Prefs::map("loginOff"));
}

// The key is made from the path, so two items of the same name get different rows.
Entry loginEntry(const std::string& name, const std::string& path) {
    return {"login/" + path, "login", name, name, path, "", ""};
}

// The system's login items through its scripting interface; none when it cannot be asked.
std::optional<std::vector<std::pair<std::string, std::string>>> loginItems() {
    auto said = Shell::script(
        "set out to \"\"\n"
        "tell application \"System Events\"\n"
        "repeat with li in login items\n"
        "set out to out & (name of li) & tab & (path of li) & linefeed\n"
        "end repeat\n"
        "end tell\n"
        "return out",
        20);
    // None means the question failed, while an empty vector means there are no login items; list()
    // reports the two differently through "closed".
    if (!said.ok) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> items;
    for (auto& line : split(said.out, '\n')) {
        auto pieces = split(line, '\t');
        // An item that lacks a name or a path yields fewer than two pieces and is left out.
        if (pieces.size() >= 2) items.emplace_back(pieces[0], pieces[1]);
    }
    return items;
}

// The rows gathered so far, with the one process snapshot and login moment they are all measured
// against.
struct Listing {
    std::vector<Value> rows;
    std::vector<Proc> procs;
    std::optional<Date> login;
};

bool addLoginItems(Listing& out) {
    auto items = loginItems();
    if (!items) return false;
    for (auto& [name, path] : *items) {
        auto entry = loginEntry(name, path);
        keep(entry);
        auto w = weigh(path, out.procs, out.login);
        // Memory and delay come from the process list, but whether the item is live is what Apps
        // says, in place of weigh()'s own finding.
        w.live = Apps::isRunningAt(path);
        out.rows.push_back(row(entry, "при входе", w, true));
    }
    return true;
}

void addAutostart(Listing& out) {
    for (auto& item : Autostart::all()) {
        Entry entry{"autostart/" + item.id, "autostart", item.name, item.id, item.program, item.file, ""};
        keep(entry);
        if (!item.on) out.rows.push_back(offRow(entry));
        else out.rows.push_back(row(entry, "при входе", weigh(item.program, out.procs, out.login), true));
    }
}

// Has to run after the other login rows are in: an item the system lists again is recognised by
// its id and keeps its "on" row, though the preference still names it.
void addSwitchedOffLoginItems(Listing& out) {
    auto off = loginOff();
    for (auto& [name, path] : off.items()) {
        auto entry = loginEntry(name, path.get<std::string>());
        bool listed = std::any_of(out.rows.begin(), out.rows.end(), [&](const Value& r) { return r["id"] == entry.key; });
        if (listed) continue;
        keep(entry);
        out.rows.push_back(offRow(entry));
    }
}

void addJobs(Listing& out, const std::vector<Job>& jobs, const std::map<std::string, int>& pids) {
    for (auto& job : jobs) {
        keep(job.entry);
        auto pid = pids.find(job.entry.label);
        // A label without a PID is a job that is not running: its row stays, with no weight.
        auto w = weighPid(pid == pids.end() ? std::optional<int>() : pid->second, out.procs, out.login);
        out.rows.push_back(row(job.entry, job.orphan ? "остаток без программы" : job.note, w, job.on));
    }
}

void addUnits(Listing& out, const std::string& folder, const std::string& note) {
    auto listed = Units::jobs(folder, Units::user, note);
    addJobs(out, listed.jobs, listed.pids);
}

bool switchLoginItem(const Entry& entry, bool on) {
    if (on) {
        auto said = Shell::script("tell application \"System Events\" to make login item at end with properties {path:\"" +
                                  Shell::quoted(entry.path) + "\", hidden:false}");
        // The preference changes only after the script succeeded, so a refused request leaves the
        // remembered items as they were.
        if (said.ok) Prefs::change("loginOff", [&](const Value& stored) {
            auto now = textsOnly(stored);
            now.erase(entry.name);
            return now;
        });
        return said.ok;
    }
    auto said = Shell::script("tell application \"System Events\" to delete login item \"" + Shell::quoted(entry.name) + "\"");
    if (said.ok) Prefs::change("loginOff", [&](const Value& stored) {
        auto now = textsOnly(stored);
        // The path is stored because making the item again needs it, and after the deletion the
        // system no longer holds it.
        now[entry.name] = entry.path;
        return now;
    });
    return said.ok;
}

// Drops single quotes, so the text cannot end the single-quoted shell word that switchJob() puts
// it in.
std::string unquoted(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
    return text;
}

bool switchJob(const Entry& entry, bool on) {
    auto target = entry.domain + "/" + entry.label;
    if (entry.domain == "system") {
        // The label stands unquoted in a shell line run as administrator, so any character beyond
        // switchable()'s set refuses the whole request.
        if (!switchable(entry.label)) return false;
        // Enabling comes first because launchd will not bootstrap a disabled service. In the other
        // direction, "disable" lasts over restarts and "bootout" stops what is loaded now.
        auto line = on ? std::string(launchctl) + " enable " + target + "; " + launchctl + " bootstrap system '" + unquoted(entry.plist) + "'"
                       : std::string(launchctl) + " disable " + target + "; " + launchctl + " bootout " + target;
        // The closing "exit 0" keeps launchctl's own failures, such as loading what is already
        // loaded, out of the result.
        return Shell::admin(line + "; exit 0").ok;
    }
    if (on) {
        Shell::run(launchctl, {"enable", target});
        Shell::run(launchctl, {"bootstrap", entry.domain, entry.plist});
    } else {
        Shell::run(launchctl, {"disable", target});
        Shell::run(launchctl, {"bootout", target});
    }
    // The results of the user's own launchctl calls are not looked at; the next list() shows the
    // state reached.
    return true;
}

}  // namespace

// Reads lines of PID, status and label: "412\t0\torg.example.sync" gives org.example.sync -> 412.
// The heading and the jobs showing "-" for a PID fail the digit test and are skipped.
std::map<std::string, int> running(const std::string& launchctlList) {
    std::map<std::string, int> pids;
    for (auto& line : split(launchctlList, '\n')) {
        auto pieces = split(line, '\t');
        if (pieces.size() != 3) continue;
        auto& pid = pieces[0];
        // Ten digits at most keep stoll() from overflowing and throwing; the range check below
        // then guards the narrowing to int.
        if (pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto value = std::stoll(pid);
        if (value > INT32_MAX) continue;
        pids[pieces[2]] = int(value);
    }
    return pids;
}

std::set<std::string> disabledIn(const std::string& printDisabled) {
    std::set<std::string> off;
    for (auto& line : split(printDisabled, '\n')) {
        // An indented line such as "org.example.sync" => disabled splits at its quotes into the
        // indent, the label and the state. The indent counts as a piece, since split() would drop
        // an empty one.
        auto pieces = split(line, '"');
        if (pieces.size() < 3) continue;
        // The state is worded "disabled" or "true", depending on the system's version.
        if (pieces[2].find("disabled") != std::string::npos || pieces[2].find("true") != std::string::npos)
            off.insert(pieces[1]);
    }
    return off;
}

std::set<std::string> switchedOff(const std::string& domain) {
    // Only the output is read, so a call that prints nothing means no label is switched off.
    return disabledIn(Shell::run(launchctl, {"print-disabled", domain}, 10).out);
}

std::string title(const std::string& path, const std::string& label) {
    if (auto app = path.find(".app/"); app != std::string::npos) {
        // The first ".app/" marks the outermost bundle, so a helper app nested inside another is
        // titled by the app that holds it. Adding 4 keeps ".app" in the path.
        auto name = os::displayName(path.substr(0, app + 4));
        if (name.ends_with(".app")) name.resize(name.size() - 4);
        return name;
    }
    // Interpreters and launchers say nothing of what they run, so for them the title comes from
    // the label.
    static const std::set<std::string> launchers = {"bash", "sh", "zsh", "env", "python", "python3",
                                                    "node", "osascript", "open", "ruby", "perl"};
    // Without a slash rfind() gives npos, and adding 1 wraps to 0, which takes the whole text.
    auto last = path.substr(path.rfind('/') + 1);
    if (!last.empty() && !launchers.contains(last)) return last;
    auto pieces = split(label, '.');
    if (pieces.empty()) return label;
    // The first two parts of a longer label are dropped: "org.example.sync.helper" becomes
    // "sync.helper", while "example.sync" becomes "sync".
    if (pieces.size() < 3) return pieces.back();
    std::string out;
    for (size_t i = 2; i < pieces.size(); i++) out += (i > 2 ? "." : "") + pieces[i];
    return out;
}

std::vector<Job> jobs(const std::string& folder, const std::string& domain, const std::string& note) {
    // Asked once for the whole folder, not once per file.
    auto off = switchedOff(domain);
    std::vector<Job> out;
    for (auto& name : names(folder)) {
        if (!name.ends_with(".plist")) continue;
        if (auto job = jobAt(folder + "/" + name, domain, note, off)) out.push_back(*job);
    }
    return out;
}

// A later entry with the same key replaces the earlier one. It takes tableLock itself, so no
// caller may hold that lock.
void keep(const Entry& entry) {
    std::lock_guard hold(tableLock);
    table[entry.key] = entry;
}

int heaviness(int64_t bytes) {
    // The limits themselves belong to the lower step: 150,000,000 bytes give 0, one byte more
    // gives 1.
    return bytes > 500000000 ? 2 : bytes > 150000000 ? 1 : 0;
}

int64_t seconds(std::optional<Date> started, std::optional<Date> login) {
    if (!started || !login) return 0;
    auto after = *started - *login;
    // A start before the login or over 180 seconds after it is not counted as part of logging in.
    // So 0 also stands for unknown, while 2.6 gives 3.
    if (after < 0 || after > 180) return 0;
    return std::llround(after);
}

bool switchable(const std::string& label) {
    // The "+" refuses an empty label, and regex_match() demands that the whole text fit.
    static const std::regex safe("^[A-Za-z0-9._-]+$");
    return std::regex_match(label, safe);
}

Value list(bool skipLoginItems) {
    Listing out{{}, Procs::all(), loginMoment()};
    // Launch-agent lists mean something only where launchd reads them.
    bool launchd = Shell::present(launchctl);
    auto pids = launchd ? running(Shell::run(launchctl, {"list"}, 10).out) : std::map<std::string, int>{};
    {
        // The inner block frees the lock before the rows are added, because keep() takes it again
        // and the mutex is not recursive. Clearing makes keys of earlier listings unknown to
        // set().
        std::lock_guard hold(tableLock);
        table.clear();
    }
    // Stays true when the login items were skipped or could not be read.
    bool closed = true;
    // Where the system has no scripted login items, the desktop's autostart entries are they.
    if (!Shell::present("/usr/bin/osascript")) {
        addAutostart(out);
        closed = false;
    } else if (!skipLoginItems) {
        closed = !addLoginItems(out);
    }
    addSwitchedOffLoginItems(out);
    auto gui = "gui/" + uid();
    if (launchd) {
        addJobs(out, jobs(HOME() + "/Library/LaunchAgents", gui, "фоновая служба"), pids);
        addJobs(out, jobs("/Library/LaunchAgents", gui, "общая фоновая служба"), pids);
    }
    if (Units::present()) {
        addUnits(out, os::configHome() + "/systemd/user", "фоновая служба");
        addUnits(out, "/etc/systemd/user", "общая фоновая служба");
    }
    // Every row carries "t", the off rows included. The stable sort leaves rows with equal times,
    // such as the many zeros, in the order they were added.
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const Value& a, const Value& b) { return a["t"].get<int64_t>() > b["t"].get<int64_t>(); });
    return {{"items", out.rows}, {"closed", closed ? 1 : 0}};
}

int active() {
    int count = 0;
    // Held by name: a loop over list(true)["items"] would walk a temporary already destroyed.
    auto listing = list(true);
    for (auto& row : listing["items"]) count += row["on"] == 1 ? 1 : 0;
    return count;
}

Value set(const std::string& key, bool on) {
    // The entry is copied out under the lock and switched after it is released, so a slow tool or
    // a password prompt does not block other users of the table.
    std::optional<Entry> entry;
    {
        std::lock_guard hold(tableLock);
        if (auto it = table.find(key); it != table.end()) entry = it->second;
    }
    if (!entry) return {{"ok", false}};
    // Stays false for a kind that none of the branches knows.
    bool ok = false;
    if (entry->kind == "login") ok = switchLoginItem(*entry, on);
    else if (entry->kind == "autostart") ok = Autostart::set(entry->label, on);
    else if (entry->kind == "unit") ok = Units::set(*entry, on);
    else if (entry->kind == "job") ok = switchJob(*entry, on);
    return {{"ok", ok}};
}

}  // namespace Startup
