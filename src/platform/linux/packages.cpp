/*
 * Finds and installs updates from two sources, PackageKit over D-Bus and flatpak through its
 * command line. Both list functions fill a SourceAnswer: present stays false when the source is
 * not on the system, and why is set when it is but could not answer. PackageKit work goes through
 * transact(), which collects signals into a Heard that the caller then reads. The id stored with
 * an update is what the matching install function takes back, and those functions return "" on
 * success, else a reason to show.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <sstream>

#include "core/shell.h"
#include "platform/linux/bus.h"
#include "platform/os.h"

namespace os {
namespace {

const char* const service = "org.freedesktop.PackageKit";
const char* const transactionApi = "org.freedesktop.PackageKit.Transaction";

// PackageKit's numbers: filters and transaction flags are bitfields of their enums' values.
constexpr uint64_t filterNone = 1ull << 1, filterInstalled = 1ull << 2;
constexpr uint64_t onlyTrusted = 1ull << 1;
// Plain enum values, not bits: they are compared directly with the numbers that arrive in signals.
constexpr uint32_t infoBlocked = 9, exitSuccess = 1, exitCancelled = 3;
constexpr uint32_t errorCancelled = 17, errorNotAuthorized = 48;

struct Package { uint32_t info; std::string id, summary; };

// What one transaction said until it finished.
struct Heard {
    std::vector<Package> packages;
    uint32_t error = 0;
    std::string details;
    // Empty until Finished arrives; transact() waits on this.
    std::optional<uint32_t> exit;
};

// Runs inside transact()'s loop, on the same thread, so Heard needs no lock. The subscription
// names no signal, so others of the interface arrive too and are ignored. Types are checked first
// because g_variant_get requires a matching format, and the borrowed strings are copied before
// args goes away.
void heard(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* args, gpointer into) {
    auto& h = *static_cast<Heard*>(into);
    if (g_str_equal(signal, "Package") && g_variant_is_of_type(args, G_VARIANT_TYPE("(uss)"))) {
        const char *id, *summary;
        uint32_t info;
        g_variant_get(args, "(u&s&s)", &info, &id, &summary);
        h.packages.push_back({info, id, summary});
    } else if (g_str_equal(signal, "ErrorCode") && g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) {
        const char* details;
        g_variant_get(args, "(u&s)", &h.error, &details);
        h.details = details;
    } else if (g_str_equal(signal, "Finished") && g_variant_is_of_type(args, G_VARIANT_TYPE("(uu)"))) {
        uint32_t exit, runtime;
        g_variant_get(args, "(uu)", &exit, &runtime);
        h.exit = exit;
    }
}

// The name of the program that owns PackageKit's name now: signals are taken only from it.
std::string owner(const bus::Connection& system, std::string& why) {
    auto reply = system.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                             g_variant_new("(s)", service), "(s)", &why);
    if (!reply) return "";
    const char* name;
    g_variant_get(reply.get(), "(&s)", &name);
    return name;
}

// One PackageKit transaction: create it, listen to it, call the method, wait until it finishes.
// "" when it finished well, else why not.
std::string transact(const char* method, GVariant* args, bool interactive, double seconds, Heard& h) {
    // A private context: GDBus delivers signals to the context that is the thread's default when
    // subscribing, so the loop below receives them without a running main loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::string why;
    {
        bus::Connection system(G_BUS_TYPE_SYSTEM);
        auto created = system.call(service, "/org/freedesktop/PackageKit", service, "CreateTransaction", nullptr, "(o)", &why);
        // Asked after CreateTransaction, since a service that has just answered has an owner to
        // find.
        auto sender = created ? owner(system, why) : "";
        if (!sender.empty()) {
            const char* path;
            g_variant_get(created.get(), "(&o)", &path);
            std::string tid = path;
            // Subscribed before the method is called, or a quick transaction could finish unheard
            // and the wait would run to its end.
            guint listening = g_dbus_connection_signal_subscribe(system.get(), sender.c_str(), transactionApi, nullptr,
                                                                 tid.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, heard, &h, nullptr);
            const char* hints[] = {interactive ? "interactive=true" : "interactive=false", "background=false", nullptr};
            system.call(service, tid.c_str(), transactionApi, "SetHints", g_variant_new("(^as)", hints), nullptr);
            if (system.call(service, tid.c_str(), transactionApi, method, args, nullptr, &why, int(seconds * 1000))) {
                args = nullptr;
                // The wait has its own deadline, counted from the method's reply and not from the
                // start of the call.
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
                // The iteration does not block, so the deadline is checked even when no signal
                // comes; the 20 ms sleep applies only when nothing was dispatched.
                while (!h.exit && std::chrono::steady_clock::now() < until)
                    if (!g_main_context_iteration(context, FALSE)) g_usleep(20'000);
                if (!h.exit) why = "PackageKit не ответил вовремя";
            } else args = nullptr;
            g_dbus_connection_signal_unsubscribe(system.get(), listening);
        }
    }
    // Still set only if the method was never called. The variant is floating then, so it is sunk
    // and released here.
    if (args) g_variant_unref(g_variant_ref_sink(args));
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!why.empty()) return why;
    // Cancellation and refused rights are told apart before the general failure, so they get their
    // own words instead of PackageKit's details.
    if (*h.exit == exitCancelled || h.error == errorCancelled) return "отменено";
    if (h.error == errorNotAuthorized) return "права администратора не получены";
    if (*h.exit != exitSuccess) return h.details.empty() ? "PackageKit сообщил об ошибке" : h.details;
    return "";
}

// "name;version;arch;repo"
std::string field(const std::string& id, int index) {
    // For "vim;9.1;amd64;main", index 0 gives "vim" and index 1 gives "9.1".
    std::istringstream parts(id);
    std::string part;
    for (int i = 0; i <= index && std::getline(parts, part, ';'); i++) {}
    return part;
}

// Whether PackageKit is on this system: its name is owned or can be started.
bool packageKitHere(const bus::Connection& system) {
    // Asks only the bus, so looking does not start PackageKit. A list that cannot be had is
    // skipped, and the other may still answer.
    for (auto* method : {"ListNames", "ListActivatableNames"}) {
        auto reply = system.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, nullptr, "(as)");
        if (!reply) continue;
        GVariantIter* names;
        const char* name;
        g_variant_get(reply.get(), "(as)", &names);
        bool found = false;
        while (!found && g_variant_iter_next(names, "&s", &name)) found = g_str_equal(name, service);
        g_variant_iter_free(names);
        if (found) return true;
    }
    return false;
}

// The installed versions of these packages, by name.
std::map<std::string, std::string> installedVersions(const std::vector<std::string>& names) {
    std::vector<const char*> list;
    for (auto& n : names) list.push_back(n.c_str());
    list.push_back(nullptr);
    Heard h;
    std::map<std::string, std::string> out;
    // A failure leaves the map empty: updates are then shown without their installed version.
    if (!transact("Resolve", g_variant_new("(t^as)", filterInstalled, list.data()), false, 60, h).empty()) return out;
    for (auto& p : h.packages) out[field(p.id, 0)] = field(p.id, 1);
    return out;
}

// flatpak's human sizes ("12.3 MB", "980 bytes", "1.2 kB").
int64_t humanBytes(const std::string& text) {
    std::istringstream in(text);
    double n = 0;
    std::string unit;
    // Text without a leading number gives 0, as does an unknown unit below; "1.2 kB" gives 1200.
    if (!(in >> n)) return 0;
    in >> unit;
    const std::map<std::string, double> units = {{"bytes", 1}, {"kB", 1e3}, {"MB", 1e6}, {"GB", 1e9}, {"TB", 1e12}};
    auto it = units.find(unit);
    return it == units.end() ? 0 : int64_t(n * it->second);
}

// Empty fields in the middle are kept, so columns hold their places, but one after a final tab is
// not: "a\t\tb" gives three fields, "a\t" one. Callers check the size before indexing.
std::vector<std::string> tabbed(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, '\t');) out.push_back(part);
    return out;
}

// The last line that is not blank, used as the reason when flatpak fails; "" when there is none.
std::string lastLine(const std::string& out) {
    std::istringstream lines(out);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    return last;
}

}  // namespace

SourceAnswer packageUpdates() {
    SourceAnswer answer;
    {
        bus::Connection system(G_BUS_TYPE_SYSTEM);
        // Installed but out of reach (no system bus) is a source that could not be asked.
        if (!system && access("/usr/share/dbus-1/system-services/org.freedesktop.PackageKit.service", F_OK) == 0) {
            answer.present = true;
            answer.why = "нет связи с системной шиной D-Bus";
            return answer;
        }
        // Neither a bus nor an installed service, or no PackageKit on the bus: the source is
        // absent, which is no error.
        if (!system || !packageKitHere(system)) return answer;
    }
    answer.present = true;
    Heard h;
    answer.why = transact("GetUpdates", g_variant_new("(t)", filterNone), false, 120, h);
    if (!answer.why.empty()) return answer;
    std::vector<std::string> names;
    // Blocked updates cannot be installed, so they are neither looked up nor listed.
    for (auto& p : h.packages)
        if (p.info != infoBlocked) names.push_back(field(p.id, 0));
    auto installed = names.empty() ? std::map<std::string, std::string>() : installedVersions(names);
    for (auto& p : h.packages) {
        if (p.info == infoBlocked) continue;
        auto name = field(p.id, 0);
        // The whole id is kept, as UpdatePackages needs it; the size is 0 because the Package
        // signal carries none.
        answer.updates.push_back({p.id, name, installed.count(name) ? installed[name] : "", field(p.id, 1), 0});
    }
    return answer;
}

std::string installPackage(const std::string& id) {
    const char* ids[] = {id.c_str(), nullptr};
    Heard h;
    // Interactive, so the system may ask for the administrator's password, and allowed an hour,
    // unlike the listing calls.
    return transact("UpdatePackages", g_variant_new("(t^as)", onlyTrusted, ids), true, 3600, h);
}

SourceAnswer flatpakUpdates() {
    SourceAnswer answer;
    if (!Shell::present("/usr/bin/flatpak")) return answer;
    answer.present = true;
    // Only supplies installed versions, so its failure is tolerated; a failed remote-ls ends the
    // answer.
    auto listed = Shell::run("/usr/bin/flatpak", {"list", "--app", "--columns=application,version"}, 60);
    auto offered = Shell::run("/usr/bin/flatpak", {"remote-ls", "--updates", "--app",
                                                   "--columns=ref,application,name,version,download-size"}, 120, true);
    if (offered.code != 0) {
        auto why = lastLine(offered.out);
        answer.why = why.empty() ? "flatpak remote-ls завершился с кодом " + std::to_string(offered.code) : why;
        return answer;
    }
    std::map<std::string, std::string> installed;
    std::istringstream have(listed.code == 0 ? listed.out : "");
    for (std::string line; std::getline(have, line);)
        if (auto f = tabbed(line); f.size() >= 2) installed[f[0]] = f[1];
    std::istringstream lines(offered.out);
    for (std::string line; std::getline(lines, line);) {
        auto f = tabbed(line);
        // Drops lines that are not app rows, such as messages. The size column may be missing, the
        // first four may not.
        if (f.size() < 4 || !f[0].starts_with("app/")) continue;
        // An application without a known version gets "" here, as the map adds an empty entry for
        // a missing key.
        answer.updates.push_back({f[0], f[2].empty() ? f[1] : f[2], installed[f[1]], f[3], f.size() > 4 ? humanBytes(f[4]) : 0});
    }
    return answer;
}

std::string updateFlatpak(const std::string& ref) {
    auto safe = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '/'; };
    // Only a full app ref made of these characters is passed on:
    // "app/org.example.App/x86_64/stable" goes through, "app/a b" is refused before flatpak runs.
    if (!ref.starts_with("app/") || !std::all_of(ref.begin(), ref.end(), safe)) return "неверное имя приложения Flatpak";
    auto ran = Shell::run("/usr/bin/flatpak", {"update", "--noninteractive", "-y", "--", ref}, 3600, true);
    if (ran.code == 0) return "";
    auto why = lastLine(ran.out);
    return why.empty() ? "flatpak update завершился с кодом " + std::to_string(ran.code) : why;
}

}  // namespace os
