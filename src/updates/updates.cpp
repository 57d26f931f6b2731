/*
 * Collects newer versions of installed programs from the store, from the programs' own feeds and
 * from the system's package sources, then acts on the one picked. list turns each answer into an
 * Offer and each Offer into a row, and replaces the shared map of offers. open finds its offer in
 * that map by row id, so it knows only the ids of the latest list. Both the store lookup and the
 * feeds go through fetch, and version texts are compared number by number with parts and newer.
 */
#include "updates/updates.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/modules.h"
#include "core/paths.h"
#include "core/plist.h"
#include "core/wording.h"
#include "core/work.h"
#include "platform/os.h"

namespace Updates {
namespace {

// The store's lookup service and the host of its application links: build settings.
const std::string lookupHost = BRINEFOLD_STORE_LOOKUP;
const std::string linkHost = BRINEFOLD_STORE_LINK;

// Held only while list refills the map or open copies one offer out, not during a network request
// or an installation.
std::mutex offersLock;
std::map<std::string, Offer> offers;  // by row id: "u" + bundle identifier

// A decimal integer filling the whole text, optionally signed; none otherwise.
std::optional<int64_t> integer(std::string_view text) {
    // from_chars reads a leading minus but not a plus, so the plus is dropped first.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    int64_t n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Both a bad number and leftover text give none: "12a" stops before the end, and a run of 20
    // digits overflows.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    // Blank text returns here, because substr would throw with npos as its start.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Takes the first byte and the UTF-8 continuation bytes (10xxxxxx) after it, so a two-byte letter
// such as "Я" is not cut into invalid text. An empty name gives "".
std::string firstLetter(const std::string& name) {
    size_t end = name.empty() ? 0 : 1;
    while (end < name.size() && (uint8_t(name[end]) & 0xC0) == 0x80) end++;
    return name.substr(0, end);
}

// The source is checked first: package offers have an empty store link too and would otherwise
// pass for "app".
std::string how(const Offer& o) {
    if (!o.via.empty()) return o.via;
    if (o.store.empty()) return "app";
    return os::opens(o.store) ? "store" : "";
}

// The row id the page sends back to open, and the key in the map. The prefix keeps the kinds
// apart, so a package and an application with the same id text do not replace each other.
std::string key(const Offer& o) {
    if (o.via == "package") return "p" + o.package;
    if (o.via == "flatpak") return "f" + o.package;
    return "u" + o.app.id;
}

Value row(const Offer& o) {
    // Whole millions of bytes, rounded down: 2500000 gives 2. A size of 0 means unknown, and the
    // source is named instead.
    std::string w = o.size >= 1 ? std::to_string(o.size / 1'000'000) + " МБ"
                    : o.via == "package" ? "системный пакет"
                    : o.via == "flatpak" ? "Flatpak"
                    : o.store.empty() ? "обновляется сама" : "App Store";
    return {{"id", key(o)}, {"l", firstLetter(o.app.name)}, {"n", o.app.name}, {"a", o.app.version},
            {"b", o.version}, {"c", Apps::tint(o.app.name)}, {"w", w}, {"how", how(o)}};
}

// A package source's offers, or why it did not answer; nothing when it is not on this system.
void sourceOffers(const os::SourceAnswer& answer, const char* via, const char* name, std::vector<Offer>& out,
                  Value& asked, Value& failed) {
    if (!answer.present) return;
    // Noted before the failure check, so a source that did not answer is in both lists.
    asked.push_back(name);
    if (!answer.why.empty()) {
        failed.push_back(std::string(name) + " не ответил: " + answer.why);
        return;
    }
    for (auto& u : answer.updates)
        out.push_back({Program{"", u.name, u.id, u.installed}, u.version, u.size, "", u.id, via});
}

// The country of the user's locale, from the module `text` (ICU, as it reads the environment).
std::string region() {
    using Entry = void (*)(std::string&);
    // Looked up once; the result, found or not, is kept for the life of the process.
    static auto entry = reinterpret_cast<Entry>(Modules::find("text", "brinefold_text_country"));
    std::string country;
    if (entry) entry(country);
    return country.empty() ? "US" : country;
}

// All store applications in one request; an offer for each whose store version is newer. False
// when the lookup service did not answer.
bool storeOffers(const std::vector<Program>& apps, std::vector<Offer>& out) {
    // With nothing to ask there is no request, and true keeps list from reporting a failure.
    if (apps.empty()) return true;
    std::string ids;
    for (auto& a : apps) ids += (ids.empty() ? "" : ",") + a.id;
    auto body = fetch(lookupHost + "/lookup?bundleId=" + percentEncoded(ids, "-._~") + "&country=" + region() +
                      "&entity=macSoftware&limit=200", 12);
    // A missing body becomes a null value, so the check below covers both no answer and an answer
    // of the wrong shape.
    auto answer = body ? parsed(*body) : Value();
    if (!answer.is_object() || !answer.contains("results") || !answer["results"].is_array()) return false;
    for (auto& r : answer["results"]) {
        // A malformed entry is skipped alone and the rest still count. The type checks must come
        // before get, which throws on another type.
        if (!r.is_object() || !r.contains("bundleId") || !r["bundleId"].is_string() ||
            !r.contains("version") || !r["version"].is_string()) continue;
        auto id = r["bundleId"].get<std::string>(), version = r["version"].get<std::string>();
        // Results are matched by identifier, not by position, so an application the store leaves
        // out simply gets no offer.
        auto app = std::find_if(apps.begin(), apps.end(), [&](auto& a) { return a.id == id; });
        if (app == apps.end() || !newer(version, app->version)) continue;
        auto bytes = r.contains("fileSizeBytes") && r["fileSizeBytes"].is_string()
                         ? integer(r["fileSizeBytes"].get<std::string>()) : std::nullopt;
        auto track = r.contains("trackId") && r["trackId"].is_number_integer() ? r["trackId"].get<int64_t>() : 0;
        out.push_back({*app, version, bytes.value_or(0),
                       "macappstore://" + linkHost + "/app/id" + std::to_string(track), "", ""});
    }
    return true;
}

// The application's feed offer; `fed` when it has a feed, `answered` when that feed was fetched.
std::optional<Offer> feedOffer(const Program& app, bool& fed, bool& answered) {
    // An early return leaves both flags as the caller set them. list reads "fed but not answered"
    // as a silent feed, while an answered feed with nothing newer is no failure.
    auto info = Plist::read(app.path + "/Contents/Info.plist");
    if (!info || !info->is_object() || !info->contains("SUFeedURL") || !(*info)["SUFeedURL"].is_string())
        return std::nullopt;
    fed = true;
    auto body = fetch((*info)["SUFeedURL"].get<std::string>(), 8);
    answered = body.has_value();
    auto found = body ? best(*body) : std::nullopt;
    // best may fall back to a plain build number. One such as "2041" would beat an installed "1.2"
    // on the first part, so versions without a dot are passed over.
    if (!found || found->version.find('.') == std::string::npos || !newer(found->version, app.version))
        return std::nullopt;
    return Offer{app, found->version, found->size, "", "", ""};
}

}  // namespace

// Each run of digits is one number and everything else only separates: "1.2b3" gives 1, 2, 3. A
// run too long for 64 bits counts as 0 but keeps its place, so later parts stay aligned.
std::vector<int64_t> parts(const std::string& version) {
    std::vector<int64_t> out;
    size_t i = 0;
    while (i < version.size()) {
        if (!isdigit(uint8_t(version[i]))) { i++; continue; }
        size_t end = i;
        while (end < version.size() && isdigit(uint8_t(version[end]))) end++;
        out.push_back(integer(std::string_view(version).substr(i, end - i)).value_or(0));
        i = end;
    }
    return out;
}

// The first differing part decides, as a number: "1.10" is newer than "1.9". "1.2" and "1.2.0" are
// equal, so neither is newer.
bool newer(const std::string& a, const std::string& than) {
    auto x = parts(a), y = parts(than);
    for (size_t i = 0; i < std::max(x.size(), y.size()); i++) {
        int64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p > q;
    }
    return false;
}

// A plain text search, not an XML parser: the first match in the item wins and entities stay as
// written. The attribute form goes first and is returned untrimmed; a value that is never closed
// gives none.
std::optional<std::string> attr(const std::string& item, const std::string& name) {
    if (auto at = item.find(name + "=\""); at != std::string::npos) {
        auto from = at + name.size() + 2, to = item.find('"', from);
        if (to == std::string::npos) return std::nullopt;
        return item.substr(from, to - from);
    }
    auto open = item.find("<" + name + ">");
    if (open == std::string::npos) return std::nullopt;
    // The 2 stands for the angle brackets around the name in the opening tag.
    auto from = open + name.size() + 2, to = item.find("</" + name + ">", from);
    if (to == std::string::npos) return std::nullopt;
    return trimmed(item.substr(from, to - from));
}

std::optional<Best> best(const std::string& feed) {
    std::optional<Best> found;
    for (size_t at = feed.find("<item>"); at != std::string::npos;) {
        auto next = feed.find("<item>", at + 6);
        // An item runs from behind its tag (6 characters) to the next opening tag, or to the end
        // of the feed for the last one, so a missing closing tag does no harm.
        auto item = feed.substr(at + 6, next == std::string::npos ? std::string::npos : next - at - 6);
        at = next;
        auto version = attr(item, "sparkle:shortVersionString");
        if (!version) version = attr(item, "sparkle:version");
        if (!version) continue;
        // Any mention of a channel makes the item a named one, except when the element is there
        // but empty.
        bool named = item.find("sparkle:channel") != std::string::npos &&
                     item.find("<sparkle:channel></sparkle:channel>") == std::string::npos;
        // Only a strictly newer version replaces the one found, so of equal ones the first in the
        // feed stays, with its length.
        if (named || (found && !newer(*version, found->version))) continue;
        auto length = attr(item, "length");
        found = Best{*version, length ? integer(*length).value_or(0) : 0};
    }
    return found;
}

// The HTTPS client and what it brings (TLS, name lookup, compression) are the module "fetch",
// loaded at the first fetch; without it nothing is fetched.
std::optional<std::string> fetch(const std::string& address, double seconds, int64_t limit, bool byAnnounced) {
    using Entry = void (*)(const std::string&, double, int64_t, bool, std::optional<std::string>&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("fetch", "brinefold_fetch"));
    std::optional<std::string> body;
    if (entry) entry(address, seconds, limit, byAnnounced, body);
    return body;
}

Value list() {
    std::vector<Program> store, feeds;
    for (auto& app : Apps::all()) {
        // An application without an identifier could be neither looked up nor given a row id of
        // its own.
        if (app.id.empty() || app.id.starts_with("com.apple.")) continue;
        (exists(app.path + "/Contents/_MASReceipt/receipt") ? store : feeds).push_back(app);
    }
    Value asked = Value::array(), failed = Value::array();
    std::vector<Offer> found;
    if (!store.empty()) asked.push_back("магазин приложений");
    if (!storeOffers(store, found)) failed.push_back("Магазин приложений не ответил");
    std::mutex foundLock;
    std::vector<std::string> silent;
    bool anyFeed = false;
    // The requests run side by side because feedOffer is called before the lock is taken;
    // foundLock then guards the three results the iterations share.
    tbb::parallel_for(size_t(0), feeds.size(), [&](size_t i) {
        bool fed = false, answered = false;
        auto offer = feedOffer(feeds[i], fed, answered);
        std::lock_guard hold(foundLock);
        anyFeed = anyFeed || fed;
        if (fed && !answered) silent.push_back(feeds[i].name);
        if (offer) found.push_back(*offer);
    });
    if (anyFeed) asked.push_back("сами программы");
    if (!silent.empty()) {
        // Feeds finish in any order; sorting keeps the message the same for the same names.
        std::sort(silent.begin(), silent.end());
        std::string names;
        for (auto& n : silent) names += (names.empty() ? "" : ", ") + n;
        failed.push_back("Не ответили ленты обновлений: " + names);
    }
    sourceOffers(os::packageUpdates(), "package", "PackageKit", found, asked, failed);
    sourceOffers(os::flatpakUpdates(), "flatpak", "Flatpak", found, asked, failed);
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.app.name < b.app.name; });
    Value rows = Value::array();
    // Clearing and refilling happen under one lock, so open sees the old offers or the new ones,
    // never a half-filled map.
    std::lock_guard hold(offersLock);
    offers.clear();
    for (auto& o : found) {
        offers.insert_or_assign(key(o), o);
        rows.push_back(row(o));
    }
    return {{"rows", rows}, {"asked", asked}, {"failed", failed}};
}

Value open(const std::string& id) {
    std::optional<Offer> offer;
    {
        // The offer is copied out so that the lock is free again before an installation, which may
        // take long; a new list may replace the map meanwhile.
        std::lock_guard hold(offersLock);
        if (auto it = offers.find(id); it != offers.end()) offer = it->second;
    }
    if (!offer) return {{"ok", false}};
    if (!offer->via.empty()) {
        auto why = offer->via == "package" ? os::installPackage(offer->package) : os::updateFlatpak(offer->package);
        // An empty reason means success.
        return {{"ok", why.empty()}, {"how", offer->via}, {"why", why}};
    }
    // Worked out anew, since what the desktop can open may have changed since the list was made.
    auto way = how(*offer);
    if (way.empty()) return {{"ok", false}, {"how", "store"}, {"why", "На этом компьютере нечем открыть магазин приложений"}};
    bool store = way == "store";
    // Nothing waits for the opening: the store or the application takes it from here.
    Work::submit([target = store ? offer->store : offer->app.path, store] {
        if (store) os::openLink(target);
        else os::launch(target);
    });
    return {{"ok", true}, {"how", way}};
}

}  // namespace Updates
