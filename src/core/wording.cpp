/*
 * Picks Russian plural forms and words elapsed time by plain arithmetic, and hands letter case,
 * character counts and date formatting to the module `text`. Each of those helpers looks its entry
 * up on first use and keeps the result, even a null one, for the life of the process. Without the
 * module, case and counts fall back to bytes and dates to an empty string.
 */
#include "core/wording.h"

#include <algorithm>
#include <cmath>

#include "core/modules.h"

double GB(int64_t bytes) {
    return double(bytes) / 1e9;
}

// The last digit decides, except in the teens: 21 takes `one` and 22 `few`, while 11, 12 and 112
// take `many`.
std::string plural(int64_t n, const std::string& one, const std::string& few, const std::string& many) {
    if (n < 0) return many;
    if (n % 10 == 1 && n % 100 != 11) return one;
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return few;
    return many;
}

std::string ago(std::optional<Date> date, const std::string& never) {
    if (!date) return never;
    // Whole 24-hour spans, not calendar days: 47 hours gives 1. A date in the future gives zero or
    // less and reads as today.
    auto d = int64_t(std::trunc((now() - *date) / 86400));
    if (d <= 0) return "сегодня";
    if (d == 1) return "вчера";
    if (d <= 30) return std::to_string(d) + " " + plural(d, "день", "дня", "дней") + " назад";
    // Months run from 1 (31 days) to 23 (719 days); 720 days then gives 1 year, so a zero is never
    // shown.
    if (d <= 719) return std::to_string(d / 30) + " мес. назад";
    auto years = d / 365;
    return std::to_string(years) + " " + plural(years, "год", "года", "лет") + " назад";
}

namespace {

std::string cased(const std::string& text, char how) {
    using Entry = void (*)(const std::string&, char, std::string&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("text", "brinefold_text_case"));
    std::string out = text;
    if (entry) entry(text, how, out);
    else if (how == 'l') std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    else std::transform(out.begin(), how == 'u' ? out.end() : out.begin() + std::min<size_t>(1, out.size()),
                        out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

struct Counted { int32_t count; std::string first; };

Counted counted(const std::string& text, char unit) {
    using Entry = void (*)(const std::string&, char, int32_t&, std::string&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("text", "brinefold_text_count"));
    // Byte values stand unless the entry overwrites them: "Привет" counts 12 without the module
    // and 6 with it.
    Counted out{int32_t(text.size()), text.substr(0, 1)};
    if (entry) entry(text, unit, out.count, out.first);
    return out;
}

}  // namespace

std::string lowercase(const std::string& text) {
    return cased(text, 'l');
}

std::string uppercase(const std::string& text) {
    return cased(text, 'u');
}

std::string capitalised(const std::string& text) {
    return cased(text, 'c');
}

int32_t letters(const std::string& text) {
    return counted(text, 'p').count;
}

// An "e" followed by a combining acute accent is one character here but two in `letters`.
int32_t characters(const std::string& text) {
    return counted(text, 'g').count;
}

std::string firstCharacter(const std::string& text) {
    return counted(text, 'g').first;
}

std::string dated(Date when, const std::string& pattern) {
    using Entry = void (*)(double, const std::string&, std::string&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("text", "brinefold_text_date"));
    std::string out;
    if (entry) entry(when, pattern, out);
    return out;
}
