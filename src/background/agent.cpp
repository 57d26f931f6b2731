/*
 * Keeps a periodic background job in line with the settings and does the work of each of its
 * rounds. sync() installs or removes the job, through launchctl where that can be run and through
 * os::keepRounds elsewhere. round() makes one pass, scheduledScan() and then lowSpace(), taking
 * the time, the disk and the notifier from a Round. Both remember in Prefs when they last acted,
 * which spaces out scans and warnings across separate runs.
 */
#include "background/agent.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "core/paths.h"
#include "core/plist.h"
#include "core/prefs.h"
#include "core/shell.h"
#include "platform/os.h"
#include "scanners/junk.h"

namespace Agent {
namespace {

const std::string launchctl = "/bin/launchctl";
// Six hours. The due times below are only checked on a round, so a scan starts at the first round
// after its time has passed.
constexpr int every = 21'600;  // seconds between rounds

std::string domain() { return "gui/" + std::to_string(getuid()); }

// Where the system keeps per-user launch agents, the job is one of them.
bool launchAgents() { return access(Shell::where(launchctl).c_str(), X_OK) == 0; }

Value job(const std::string& exe) {
    return {{"Label", label()}, {"ProgramArguments", {exe, "--agent"}}, {"StartInterval", every},
            {"RunAtLoad", false}, {"ProcessType", "Background"}};
}

// Compares only the executable. An existing file that differs from job() in some other key still
// counts as current and is not rewritten.
bool current(const std::string& exe) {
    auto now = Plist::read(plist());
    if (!now || !now->is_object()) return false;
    auto args = now->value("ProgramArguments", Value());
    return args.is_array() && !args.empty() && args[0] == exe;
}

void keepLaunchAgent(const std::string& exe) {
    if (current(exe)) return;
    // launchd does not load a second job under a label already loaded, so the old one goes first.
    // On a first install there is nothing to unload and the failure is ignored.
    Shell::run(launchctl, {"bootout", domain() + "/" + label()});
    std::error_code ec;
    std::filesystem::create_directories(HOME() + "/Library/LaunchAgents", ec);
    replaceFile(plist(), Plist::xml(job(exe)), 0644);
    Shell::run(launchctl, {"bootstrap", domain(), plist()});
}

void dropLaunchAgent() {
    if (!exists(plist())) return;
    Shell::run(launchctl, {"bootout", domain() + "/" + label()});
    unlink(plist().c_str());
}

// "%.1f" with a decimal comma, as the notifications say figures.
std::string tenths(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.1f", value);
    std::string out = text;
    for (auto& c : out)
        if (c == '.') c = ',';
    return out;
}

void scheduledScan(const Round& with) {
    auto sched = Prefs::integer("sched");
    // Leaving before lastScan is written keeps the scan due, so it runs on a later round once
    // access is granted.
    if (sched <= 0 || !os::fullAccess()) return;
    // Seven days for 1, thirty days for any other positive value.
    double due = sched == 1 ? 604'800 : 2'592'000;
    if (!(with.now - Prefs::real("lastScan") > due)) return;
    auto found = Junk::scan();
    // Written whether or not anything is announced, so a scan that finds little also waits out the
    // full period.
    Prefs::set("lastScan", with.now);
    auto junk = found.value("junk", Value());
    if (junk.is_number() && junk.get<double>() > 0.5 && Prefs::flag("notify", true))
        with.note("Brinefold", "Найдено " + tenths(junk.get<double>()) + " ГБ мусора. Откройте программу, чтобы убрать его.");
}

void lowSpace(const Round& with) {
    if (!Prefs::flag("low", false) || !(with.now - Prefs::real("lastLow") > 86'400)) return;
    auto disk = with.disk();
    if (!disk) return;
    // Warns below a tenth free: with 500 GB in total, 49 GB free does and 50 GB does not. lastLow
    // is set only on a warning, so until then each round looks again.
    if (!(double(disk->total) * 0.1 > double(disk->free))) return;
    Prefs::set("lastLow", with.now);
    with.note("На диске мало места",
              "Свободно " + tenths(double(disk->free) / 1e9) + " ГБ. Brinefold покажет, что можно убрать.");
}

}  // namespace

// Allocated once and never destroyed, so the reference stays valid even while other statics are
// torn down at exit.
const std::string& label() {
    static const std::string& name = *new std::string(BUNDLE() + ".agent");
    return name;
}

std::string plist() { return HOME() + "/Library/LaunchAgents/" + label() + ".plist"; }

void sync() { sync(os::executable()); }

void sync(const std::optional<std::string>& exe) {
    // Two settings changed at once each resynchronise: one at a time, so the last one to run
    // reads both changes and its files are not undone by the other's.
    static std::mutex& one = *new std::mutex;
    std::lock_guard hold(one);
    bool wanted = Prefs::integer("sched") > 0 || Prefs::flag("low", false);
    // A program started from a translocated copy runs from a path that vanishes with it.
    bool usable = wanted && exe && exe->find("/AppTranslocation/") == std::string::npos;
    if (launchAgents()) {
        // A job that is wanted but has no lasting executable path is dropped as well, rather than
        // left pointing at a file that will vanish.
        usable ? keepLaunchAgent(*exe) : dropLaunchAgent();
        return;
    }
    usable ? os::keepRounds(*exe, label(), every) : os::dropRounds(label());
}

void round() {
    round({now(),
           [] {
               // A total of zero counts as an unknown disk, and lowSpace() then skips its check.
               auto v = os::volume("/");
               return v.total > 0 ? std::optional(v) : std::nullopt;
           },
           note});
}

void round(const Round& with) {
    scheduledScan(with);
    lowSpace(with);
}

void note(const std::string& title, const std::string& body) { os::notify(title, body, 20); }

bool atLogin() { return os::opensAtLogin(BUNDLE()); }

bool setLogin(bool on) {
    auto exe = os::executable();
    // Without a known executable this returns false and changes nothing, even when switching off.
    return exe && os::setOpensAtLogin(BUNDLE(), on, *exe);
}

}  // namespace Agent
