#include "monitor/health.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "core/paths.h"
#include "core/shell.h"
#include "core/wording.h"
#include "monitor/monitor.h"
#include "platform/os.h"

namespace Health {
namespace {

// Stands in for the rated cycle count: for every battery from reported, and in measured when the
// controller gives none.
constexpr int64_t designCycles = 1000;

// warn picks between the two tags and is also stored as 1 or 0, so both always agree.
Value ring(int64_t p, const char* name, const std::string& text, bool warn, const char* tag, const char* okTag,
           const char* from, const char* to) {
    return Value{{"p", p}, {"name", name}, {"text", text}, {"tag", warn ? tag : okTag}, {"warn", warn ? 1 : 0},
                 {"col", {from, to}}};
}

// A missing key, a string or a fractional number all give none, which lets callers chain fallbacks
// with value_or.
std::optional<int64_t> integer(const Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

// capacity is a percentage of the battery when new; cycles is compared with design, the rated
// number.
struct Wear { int64_t capacity, cycles, design; };

// The power report: "87%" becomes 87; the last battery listed counts.
std::optional<Wear> reported() {
    auto ran = Shell::run("/usr/sbin/system_profiler", {"SPPowerDataType", "-json"}, 20);
    // With exceptions off, empty or broken output parses to a discarded value, which fails the
    // is_object test below and sends rings on to measured.
    auto report = Value::parse(ran.out, nullptr, false);
    if (!report.is_object() || !report.contains("SPPowerDataType") || !report["SPPowerDataType"].is_array()) return std::nullopt;
    std::optional<Wear> found;
    for (auto& e : report["SPPowerDataType"]) {
        if (!e.is_object() || !e.contains("sppower_battery_health_info")) continue;
        auto& health = e["sppower_battery_health_info"];
        if (!health.is_object() || !health.contains("sppower_battery_health_maximum_capacity")) continue;
        auto& max = health["sppower_battery_health_maximum_capacity"];
        if (!max.is_string()) continue;
        std::string digits;
        for (char c : max.get<std::string>())
            if (c >= '0' && c <= '9') digits += c;
        int64_t capacity = 0;
        // No digits, a number too large for the type, or zero skips this entry, leaving what an
        // earlier battery gave.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), capacity).ec != std::errc() || capacity < 1) continue;
        found = Wear{capacity, integer(health, "sppower_battery_cycle_count").value_or(0), designCycles};
    }
    return found;
}

std::optional<Wear> measured(const std::string& root) {
    auto b = battery(root);
    if (!b) return std::nullopt;
    // The design capacity is the divisor, so a missing or non-positive one means no result.
    auto design = integer(*b, "DesignCapacity");
    if (!design || *design <= 0) return std::nullopt;
    // Without either full-charge figure the design value stands in, which reads as 100 %.
    auto full = integer(*b, "AppleRawMaxCapacity").value_or(integer(*b, "NominalChargeCapacity").value_or(*design));
    // 4300 of 5000 gives 86; a new battery at 5150 would give 103 and is capped at 100.
    auto capacity = std::min<int64_t>(std::llround(double(full) / double(*design) * 100), 100);
    return Wear{capacity, integer(*b, "CycleCount").value_or(0), integer(*b, "DesignCycleCount9C").value_or(designCycles)};
}

Value batteryRing(const Wear& w) {
    // Either sign is enough: 1000 of 1000 cycles warns even at 92 %, while exactly 80 % with few
    // cycles does not.
    bool warn = w.cycles >= w.design || w.capacity < 80;
    auto text = std::to_string(w.cycles) + " " + plural(w.cycles, "цикл", "цикла", "циклов") + " из " +
                std::to_string(w.design) + ". Ёмкость: " + std::to_string(w.capacity) + " % от новой.";
    return ring(w.capacity, "Батарея", text, warn, "изношена", "в норме", "#ff7a4d", "#c4366a");
}

Value memoryRing(const std::string& root) {
    auto m = Monitor::memory(root);
    // Truncating the used share rounds the free one up: 84.6 % used becomes 84, so 16 % is free
    // and there is no warning yet; 85 % used warns.
    auto used = int64_t(double(m.used) / double(m.total ? m.total : 1) * 100);
    auto free = 100 - used;
    auto text = "Свободно " + std::to_string(free) + " % из " + std::to_string(int64_t(double(m.total) / 1e9)) + " ГБ.";
    return ring(free, "Память", text, free < 16, "мало памяти", "в норме", "#ff7a4d", "#c4366a");
}

// The self-check line of the disk information tool: "   SMART Status:   Verified" gives Verified.
std::string smartStatus() {
    // The first line with the label decides. No such line, or a blank value, gives "", which disk
    // treats as unknown rather than failing.
    std::istringstream out(Shell::run("/usr/sbin/diskutil", {"info", "/"}, 15).out);
    for (std::string line; std::getline(out, line);) {
        if (line.find("SMART Status") == std::string::npos) continue;
        std::string last;
        std::istringstream pieces(line);
        for (std::string piece; std::getline(pieces, piece, ':');)
            if (!piece.empty()) last = piece;
        auto first = last.find_first_not_of(" \t"), end = last.find_last_not_of(" \t");
        return first == std::string::npos ? "" : last.substr(first, end - first + 1);
    }
    return "";
}

Value systemRing(const std::string& root) {
    auto up = now() - os::bootTime(root).value_or(now());
    auto days = std::max<int64_t>(int64_t(up / 86400), 0);
    bool warn = days >= 14;
    auto hours = std::max<int64_t>(int64_t(up / 3600), 0);
    auto since = days ? std::to_string(days) + " " + plural(days, "день", "дня", "дней")
                 : hours ? std::to_string(hours) + " " + plural(hours, "час", "часа", "часов")
                         : std::string("меньше часа");
    auto text = "Без перезагрузки " + since + "." + (warn ? " Перезапуск освежит память." : "");
    return ring(std::max<int64_t>(100 - 3 * days, 20), "Система", text, warn, "стоит перезагрузить", "в норме",
                "#f2a03d", "#ff7a4d");
}

}  // namespace

std::optional<Value> battery(const std::string& root) {
    auto figures = os::battery(root);
    if (!figures) return std::nullopt;
    // Starting from an object keeps an empty set of figures an object instead of null.
    Value out = Value::object();
    for (auto& [key, n] : *figures) out[key] = n;
    return out;
}

Value disk(int64_t total, int64_t available, const std::string& status) {
    auto free = std::llround(double(std::max<int64_t>(available, 0)) / double(total > 0 ? total : 1) * 100);
    bool sound = status.empty() || status == "Verified" || status == "Not Supported";
    std::string prefix = status == "Verified" ? "Самопроверка диска без ошибок. " : sound ? "" : "Диск сообщает об ошибках. ";
    auto text = prefix + "Свободно " + std::to_string(free) + " %.";
    const char* from = "#8a5cf6", *to = "#d6447a";
    if (!sound) return ring(20, "Накопитель", text, true, "сделайте копию данных", "", from, to);
    return ring(std::clamp<int64_t>(2 * free + 40, 5, 100), "Накопитель", text, free <= 9, "мало места", "в норме", from, to);
}

Value rings(const std::string& root) {
    // measured runs only when the report yields no battery.
    auto wear = reported();
    if (!wear) wear = measured(root);
    auto volume = os::volume("/");
    return Value::array({wear ? batteryRing(*wear) : memoryRing(root), disk(volume.total, volume.free, smartStatus()),
                         systemRing(root)});
}

}  // namespace Health
