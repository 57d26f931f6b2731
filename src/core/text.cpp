// The module `text` (ICU): letter case, characters as readers count them, and Russian dates.
// The rest of the program reaches it only through the entries at the end, by way of
// core/wording; a mode that words nothing never maps ICU.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    return text.toUTF8String(out);
}

// A character break iterator is costly to make and holds the text it walks: one a thread.
icu::BreakIterator* graphemes() {
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return it.get();
}

}  // namespace

// how: 'l' lower case, 'u' upper case, 'c' the first character in upper case (root locale).
extern "C" void brinefold_text_case(const std::string& in, char how, std::string& out) {
    auto u = icu::UnicodeString::fromUTF8(in);
    if (how == 'l') out = utf8(u.toLower(icu::Locale::getRoot()));
    if (how == 'u') out = utf8(u.toUpper(icu::Locale::getRoot()));
    if (how != 'c') return;
    auto first = u.tempSubString(0, u.moveIndex32(0, 1));
    out = utf8(icu::UnicodeString(first).toUpper(icu::Locale::getRoot()).append(u.tempSubString(first.length())));
}

// unit: 'p' code points, 'g' characters as a reader sees them (a letter with its combining
// accents, a flag, a composed emoji); first: the first such character.
extern "C" void brinefold_text_count(const std::string& in, char unit, int32_t& count, std::string& first) {
    auto u = icu::UnicodeString::fromUTF8(in);
    count = u.countChar32();
    first = u.isEmpty() ? "" : utf8(u.tempSubString(0, u.moveIndex32(0, 1)));
    auto* it = unit == 'g' ? graphemes() : nullptr;
    if (!it || u.isEmpty()) return;
    it->setText(u);
    first = utf8(u.tempSubString(0, std::max(it->next(), 1)));
    count = 1;
    while (it->next() != icu::BreakIterator::DONE) count++;
}

// A moment (seconds since 1970) by an ICU pattern, in Russian, in the user's time zone. A
// formatter keeps a calendar it changes while formatting, so each is used under a lock.
extern "C" void brinefold_text_date(double seconds, const std::string& pattern, std::string& out) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formats;
    std::lock_guard hold(lock);
    auto& f = formats[pattern];
    if (!f) {
        UErrorCode status = U_ZERO_ERROR;
        f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), icu::Locale("ru_RU"), status);
        if (U_FAILURE(status)) f.reset();
    }
    icu::UnicodeString text;
    if (f) f->format(UDate(seconds * 1000), text);
    out = utf8(text);
}

// The country of the user's locale ("RU"), as ICU reads it from the environment.
extern "C" void brinefold_text_country(std::string& out) {
    out = icu::Locale::getDefault().getCountry();
}
