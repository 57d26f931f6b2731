#include "scanners/shots.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/paths.h"
#include "core/wording.h"
#include "removal/guard.h"

namespace Shots {
namespace {

constexpr size_t imageLimit = 6000, videoLimit = 1500, screenshotLimit = 120, groupLimit = 40,
                 framedLimit = 240, videosShown = 40;
constexpr double burstGap = 3.0, month = 2592000;
constexpr int side = 220;

// `kept`: what the last listing returned, by identifier; `frames`: the identifiers of each of
// its bursts, the kept frame first.
std::mutex keptLock;
std::map<std::string, os::Asset> kept;
std::vector<std::vector<std::string>> frames;

// One listing at a time, so two never interleave their filling of `kept`.
std::mutex listing;

// "5 марта 2024, 14:03" in the user's time zone. Used under `listing` only: an ICU formatter
// is not to be shared between threads.
std::string stamp(std::optional<double> when) {
    static std::unique_ptr<icu::SimpleDateFormat> format = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("d MMMM yyyy, HH:mm"),
                                                         icu::Locale("ru_RU"), status);
        return U_SUCCESS(status) ? std::move(f) : nullptr;
    }();
    if (!format) return "";
    icu::UnicodeString text;
    format->format(when.value_or(now()) * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// "bf://thumb/" and the identifier with everything but ASCII letters and digits as %XX.
std::string address(const std::string& id) {
    return "bf://thumb/" + percentEncoded(id, "");
}

// Frames of one burst: moments the camera recorded at most three seconds apart, either way
// (whole seconds when a record lacks the fraction: then at most two, as the true gap may be a
// second more), the same known size, the same kind of file (a raw file and the JPEG of the same
// shot are one frame twice, not a burst).
bool joins(const os::Asset& last, const os::Asset& next) {
    if (!last.recorded || !next.recorded || !last.created || !next.created) return false;
    if (last.width <= 0 || last.height <= 0 || last.width != next.width || last.height != next.height) return false;
    if (lowercase(std::filesystem::path(last.file).extension().string()) !=
        lowercase(std::filesystem::path(next.file).extension().string()))
        return false;
    return std::fabs(*last.created - *next.created) <= burstGap - (last.fine && next.fine ? 0 : 1);
}

struct Bursts {
    Value groups = Value::array();
    size_t framed = 0;
    std::vector<os::Asset> run;  // newest first, as the images come

    // A run of two or more becomes a group while there is room; the favourite, else the newest,
    // is kept and the rest marked. The last group may take the frame count past the limit.
    void close() {
        if (run.size() >= 2 && groups.size() < groupLimit && framed < framedLimit) {
            auto best = std::find_if(run.begin(), run.end(), [](const os::Asset& a) { return a.favourite; });
            size_t keep = best == run.end() ? 0 : size_t(best - run.begin());
            framed += run.size();
            Value items = Value::array();
            std::vector<std::string> ids = {run[keep].id};
            for (size_t i = 0; i < run.size(); i++) {
                items.push_back(item(run[i], i == keep, i != keep));
                if (i != keep) ids.push_back(run[i].id);
            }
            groups.push_back({{"t", stamp(run.back().created)}, {"items", items}});
            std::lock_guard hold(keptLock);
            frames.push_back(std::move(ids));
        }
        run.clear();
    }

    void take(const os::Asset& a) {
        if (!run.empty() && joins(run.back(), a)) return run.push_back(a);
        close();
        run.push_back(a);
    }
};

Value heaviest() {
    auto all = os::videos(videoLimit);
    std::vector<std::pair<int64_t, const os::Asset*>> weighed;
    for (auto& v : all) weighed.push_back({weight(v), &v});
    std::stable_sort(weighed.begin(), weighed.end(), [](auto& a, auto& b) { return a.first > b.first; });
    Value flat = Value::array();
    for (size_t i = 0; i < weighed.size() && i < videosShown; i++) flat.push_back(item(*weighed[i].second, false, false));
    return flat;
}

Value set(const char* name, int mb, const char* hint, int v, const char* vt, const char* key, Value rows) {
    return {{"n", name}, {"mb", mb}, {"hint", hint}, {"v", v}, {"vt", vt}, {key, std::move(rows)}};
}

}  // namespace

bool allowed(bool looking) {
    switch (os::photoAccess()) {
    case os::PhotoAccess::granted: return true;
    case os::PhotoAccess::refused: return false;
    case os::PhotoAccess::undecided: return !looking && os::askPhotos() == os::PhotoAccess::granted;
    }
    return false;
}

Value list(bool looking) {
    if (!allowed(looking)) return {{"closed", 1}, {"sets", Value::array()}};
    std::lock_guard serial(listing);
    {
        std::lock_guard hold(keptLock);
        kept.clear();
        frames.clear();
    }
    auto cutoff = now() - month;
    Value screenshots = Value::array();
    Bursts bursts;
    for (auto& a : os::images(imageLimit)) {
        if (!a.screenshot) {
            bursts.take(a);
            continue;
        }
        // A screenshot never breaks a burst; one without a date counts as new.
        if (screenshots.size() < screenshotLimit) screenshots.push_back(item(a, false, a.created && *a.created < cutoff));
    }
    bursts.close();
    return {{"closed", 0}, {"sets", {
        set("Серии", 3, "Кадры, снятые подряд с разницей до трёх секунд. Остаётся избранный или самый поздний, остальные отмечены.",
            0, "один кадр из серии остаётся", "groups", std::move(bursts.groups)),
        set("Скриншоты", 2, "Снимки экрана. Отмечены те, что старше месяца.", 0, "свежие не трогаем", "flat",
            std::move(screenshots)),
        set("Тяжёлые видео", 100, "Самые большие из ваших видео. Ничего не отмечено заранее: решите сами.", 1,
            "проверьте перед удалением", "flat", heaviest()),
    }}};
}

Value item(const os::Asset& asset, bool best, bool on) {
    {
        std::lock_guard hold(keptLock);
        kept[asset.id] = asset;
    }
    return {{"id", asset.id}, {"u", address(asset.id)}, {"best", best}, {"on", on},
            {"mb", double(weight(asset)) / 1e6}, {"blur", false}, {"gone", false}, {"h", 0}};
}

int64_t weight(const os::Asset& asset) {
    int64_t bytes = 0;
    for (auto r : asset.resources) bytes += std::max<int64_t>(r, 0);
    return bytes;
}

std::optional<std::string> thumb(const std::string& id) {
    os::Asset asset;
    {
        std::lock_guard hold(keptLock);
        auto it = kept.find(id);
        if (it == kept.end()) return std::nullopt;
        asset = it->second;
    }
    return os::thumbnail(asset, side);
}

namespace {

// Of a burst whose every frame still in the library is going, one stays: the kept frame, or
// when that one is gone already, the first of the others. Answers how many were held back.
size_t spare(std::vector<os::Asset>& going) {
    std::set<std::string> leaving;
    for (auto& a : going) leaving.insert(a.id);
    std::vector<std::vector<std::pair<std::string, std::string>>> bursts;  // identifier, file
    {
        std::lock_guard hold(keptLock);
        for (auto& burst : frames) {
            bursts.emplace_back();
            for (auto& id : burst)
                if (auto it = kept.find(id); it != kept.end()) bursts.back().push_back({id, it->second.file});
        }
    }
    std::set<std::string> held;
    for (auto& burst : bursts) {
        auto stays = [&](auto& frame) {
            return !leaving.contains(frame.first) && (frame.second.empty() || exists(frame.second));
        };
        if (std::any_of(burst.begin(), burst.end(), stays)) continue;
        auto first = std::find_if(burst.begin(), burst.end(), [&](auto& frame) { return leaving.contains(frame.first); });
        if (first != burst.end()) held.insert(first->first);
    }
    std::erase_if(going, [&](const os::Asset& a) { return held.contains(a.id); });
    return held.size();
}

}  // namespace

Value remove(const std::vector<std::string>& ids) {
    std::vector<os::Asset> going;
    std::set<std::string> seen;
    {
        std::lock_guard hold(keptLock);
        for (auto& id : ids)
            if (auto it = kept.find(id); it != kept.end() && seen.insert(id).second) going.push_back(it->second);
    }
    // Where the library is plain files, they pass the same protection rules as any other
    // removal: a folder on the skip list keeps its pictures.
    std::erase_if(going, [](const os::Asset& a) {
        return !a.file.empty() && Guard::refuse({a.file, weight(a), Rule::file, HOME()});
    });
    Value answer = {{"n", 0}};
    if (spare(going)) answer["why"] = "один кадр из серии остаётся";
    if (going.empty() || !os::deletePhotos(going)) return answer;
    std::lock_guard hold(keptLock);
    for (auto& a : going) kept.erase(a.id);
    answer["n"] = going.size();
    return answer;
}

}  // namespace Shots
