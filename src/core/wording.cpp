/*
 * Picks Russian word forms for counts and ages, and leaves letter case and length to ICU, which
 * sees code points rather than bytes; the root locale keeps case independent of the user's
 * language.
 */
#include "core/wording.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

double GB(int64_t bytes) {
    return double(bytes) / 1e9;
}

std::string plural(int64_t n, const std::string& one, const std::string& few, const std::string& many) {
    if (n < 0) return many;
    if (n % 10 == 1 && n % 100 != 11) return one;
    // 22 takes few, but 112 leaves 12 after % 100 and so falls through to many.
    if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14)) return few;
    return many;
}

std::string ago(std::optional<Date> date, const std::string& never) {
    if (!date) return never;
    auto d = int64_t(std::trunc((now() - *date) / 86400));
    if (d <= 0) return "сегодня";
    if (d == 1) return "вчера";
    if (d <= 30) return std::to_string(d) + " " + plural(d, "день", "дня", "дней") + " назад";
    // Months are 30 days long, so 719 days give 23; from 720 on, years of 365 days take over,
    // starting at 1.
    if (d <= 719) return std::to_string(d / 30) + " мес. назад";
    auto years = d / 365;
    return std::to_string(years) + " " + plural(years, "год", "года", "лет") + " назад";
}

std::string lowercase(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string uppercase(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

int32_t letters(const std::string& text) {
    return icu::UnicodeString::fromUTF8(text).countChar32();
}
