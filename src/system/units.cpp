/*
 * Finds systemd service units by reading the unit files in given folders, then asks systemctl for
 * their states and merges both into the entries the startup listing shows. A folder scan fills in
 * name, program and file path; one systemctl call for the whole batch then supplies the on/off
 * state and the main process. Listing installed system services also drops overridden, essential
 * and base-system units. Switching takes an entry built here and relies on its domain to choose
 * between the user's manager and an administrator command.
 */
#include "system/units.h"

#include <set>
#include <sstream>

#include "core/paths.h"
#include "core/shell.h"
#include "platform/os.h"

namespace Units {
namespace {

const char* const systemctl = "/usr/bin/systemctl";

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The first ExecStart of the unit's [Service] group; "" when it has none.
std::string execStart(const std::string& file) {
    // A file that cannot be read counts as empty text, so the unit ends up with no program instead
    // of failing the scan.
    std::istringstream in(contents(file, 1 << 20).value_or(""));
    bool service = false;
    for (std::string raw; std::getline(in, raw);) {
        auto line = trimmed(raw);
        // Each group header sets this again, so an ExecStart under another group is ignored.
        if (line.starts_with("[")) service = line == "[Service]";
        if (!service || !line.starts_with("ExecStart")) continue;
        auto eq = line.find('=');
        // The prefix test above also lets ExecStartPre and ExecStartPost through; comparing the
        // whole trimmed key drops them and still accepts spaces before the equals sign.
        if (eq == std::string::npos || trimmed(line.substr(0, eq)) != "ExecStart") continue;
        // An empty assignment does not end the search; the next ExecStart with a value is taken.
        if (auto value = trimmed(line.substr(eq + 1)); !value.empty()) return value;
    }
    return "";
}

// A unit of its own: a regular file, not a template, not the program's own agent.
bool service(const std::string& folder, const std::string& name) {
    if (!name.ends_with(".service") || name.find('@') != std::string::npos || name.starts_with(BUNDLE())) return false;
    auto st = info(folder + "/" + name);
    return st && S_ISREG(st->st_mode);
}

std::vector<std::string> scope(const std::string& domain) {
    return domain == user ? std::vector<std::string>{"--user"} : std::vector<std::string>{};
}

bool switchedOn(const std::map<std::string, std::string>& properties) {
    auto state = properties.find("UnitFileState");
    // A unit the manager said nothing about counts as on, as does any state other than disabled or
    // masked, for example "static". The prefix test also covers "masked-runtime".
    if (state == properties.end()) return true;
    return state->second != "disabled" && !state->second.starts_with("masked");
}

// Services the desktop stands on, whoever packaged them: without them there is no login screen,
// network, user list, disk, power or security policy to come back to.
bool foundation(const std::string& unit) {
    static const std::set<std::string> units = {
        "display-manager.service", "gdm.service", "gdm3.service", "sddm.service", "lightdm.service",
        "NetworkManager.service", "NetworkManager-dispatcher.service", "NetworkManager-wait-online.service",
        "wpa_supplicant.service", "networking.service", "accounts-daemon.service", "udisks2.service",
        "upower.service", "polkit.service", "rtkit-daemon.service", "power-profiles-daemon.service",
        "switcheroo-control.service", "apparmor.service", "ufw.service", "firewalld.service",
        "unattended-upgrades.service"};
    return units.contains(unit) || unit.starts_with("systemd-") || unit.starts_with("dbus");
}

// The service unit files of a folder, as entries of the domain, in folder order.
std::vector<Startup::Job> found(const std::string& folder, const std::string& domain, const std::string& note) {
    std::vector<Startup::Job> out;
    for (auto& name : names(folder)) {
        if (!service(folder, name)) continue;
        auto file = folder + "/" + name;
        auto run = program(execStart(file));
        // Cuts the 8 characters of ".service", which the check above guarantees: "cups.service"
        // becomes "cups".
        auto shortName = name.substr(0, name.size() - 8);
        Startup::Entry entry{domain + "/" + name, "unit", Startup::title(run, shortName), name, run, file, domain};
        // The on flag is provisional until the manager's answer is applied. Only an absolute path
        // can be reported as missing, since a bare command name says nothing about where it lies.
        out.push_back({entry, true, note, run.starts_with("/") && !exists(run)});
    }
    return out;
}

// What the manager says of each unit, in one call; nothing when it cannot be asked.
std::map<std::string, std::map<std::string, std::string>> states(const std::vector<Startup::Job>& jobs,
                                                                 const std::string& domain) {
    // Without unit names, systemctl show would describe the manager itself.
    if (jobs.empty()) return {};
    auto args = scope(domain);
    args.insert(args.end(), {"show", "--property=Id,UnitFileState,MainPID", "--"});
    for (auto& job : jobs) args.push_back(job.entry.label);
    return shown(Shell::run(systemctl, args, 10).out);
}

// Sets each job's state and notes the main process of those running one.
Listed stated(std::vector<Startup::Job> jobs, std::map<std::string, std::map<std::string, std::string>>& states) {
    Listed out{std::move(jobs), {}};
    for (auto& job : out.jobs) {
        // Indexing adds an empty set of properties for a unit missing from the answer, which then
        // reads as on and without a process.
        auto& properties = states[job.entry.label];
        job.on = switchedOn(properties);
        // A missing or empty MainPID becomes 0, systemd's value for no main process; the range is
        // checked before narrowing to int.
        auto pid = std::atol(properties["MainPID"].c_str());
        if (pid > 0 && pid <= INT32_MAX) out.pids[job.entry.label] = int(pid);
    }
    return out;
}

}  // namespace

bool present() {
    return Shell::present(systemctl);
}

// Takes the program out of an ExecStart value: systemd's prefix characters go first, so
// "-/usr/bin/foo --bar" gives "/usr/bin/foo". A quoted path keeps its spaces, and one without a
// closing quote runs to the end.
std::string program(const std::string& line) {
    auto text = line;
    while (!text.empty() && std::string("@-:+!").find(text[0]) != std::string::npos) text.erase(0, 1);
    if (text.starts_with("\"")) {
        auto end = text.find('"', 1);
        return text.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    return text.substr(0, text.find_first_of(" \t"));
}

std::map<std::string, std::map<std::string, std::string>> shown(const std::string& output) {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::map<std::string, std::string> block;
    auto finish = [&] {
        // Blocks are filed under their Id; one without it is dropped.
        if (block.contains("Id")) out[block["Id"]] = block;
        block.clear();
    };
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (trimmed(line).empty()) {
            finish();
            continue;
        }
        auto eq = line.find('=');
        if (eq != std::string::npos) block[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // The last block may have no blank line after it.
    finish();
    return out;
}

Listed jobs(const std::string& folder, const std::string& domain, const std::string& note) {
    auto jobs = found(folder, domain, note);
    auto said = states(jobs, domain);
    return stated(std::move(jobs), said);
}

Listed installed(const std::vector<std::string>& folders, const std::string& overrides, const std::string& note) {
    std::vector<Startup::Job> jobs;
    std::set<std::string> seen;
    for (auto& folder : folders)
        for (auto& job : found(folder, system, note)) {
            auto& unit = job.entry.label;
            // The name is recorded before the other tests, so the first folder holding a unit
            // decides and a later copy is never considered.
            if (seen.insert(unit).second && !exists(overrides + "/" + unit) && !foundation(unit)) jobs.push_back(job);
        }
    std::vector<std::string> files;
    for (auto& job : jobs) files.push_back(job.entry.plist);
    // If the base system's files cannot be determined, nothing is listed, as its services could
    // not be told apart from the added ones.
    auto base = os::baseFiles(files);
    if (!base) return {};
    auto said = states(jobs, system);
    std::erase_if(jobs, [&](const Startup::Job& job) {
        auto state = said[job.entry.label]["UnitFileState"];
        // Stricter than the on/off test: static, masked and unreported units are left out here,
        // leaving those that can be enabled or disabled.
        return base->contains(job.entry.plist) || (state != "enabled" && state != "disabled");
    });
    return stated(std::move(jobs), said);
}

bool set(const Startup::Entry& entry, bool on) {
    const char* verb = on ? "enable" : "disable";
    if (entry.domain == system) {
        // The label becomes part of a command line here, so it must pass this check first; the
        // user's branch hands it over as a separate argument.
        if (!Startup::switchable(entry.label)) return false;
        // The line ends with systemctl itself, so its failure is the answer, not a success.
        return Shell::admin(std::string(systemctl) + " " + verb + " --now -- " + entry.label).ok;
    }
    auto args = scope(entry.domain);
    args.insert(args.end(), {verb, "--now", "--", entry.label});
    return Shell::run(systemctl, args).code == 0;
}

}  // namespace Units
