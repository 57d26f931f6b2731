#include "scanners/shots.h"


#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "core/paths.h"
#include "core/wording.h"
#include "disk/similar.h"
#include "removal/bin.h"
#include "removal/guard.h"
#include "removal/registry.h"

namespace Shots {
namespace {

constexpr size_t imageLimit = 6000, videoLimit = 1500, screenshotLimit = 120, groupLimit = 40,
                 framedLimit = 240, videosShown = 40;
constexpr double burstGap = 3.0, month = 2592000;
constexpr int side = 220;

// `kept`: what the last listing and the searches since returned, by identifier; `frames`: the
// identifiers of each of its bursts, the kept frame first; `copies`: those of each group of
// pictures of one image, the best first.
std::mutex keptLock;
std::map<std::string, os::Asset> kept;
std::vector<std::vector<std::string>> frames, copies;

// One listing at a time, so two never interleave their filling of `kept`.
std::mutex listing;

// "5 марта 2024, 14:03" in the user's time zone.
std::string stamp(std::optional<double> when) {
    return dated(when.value_or(now()), "d MMMM yyyy, HH:mm");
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
    std::set<std::string> ids;  // every frame of every group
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
                this->ids.insert(run[i].id);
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

// "JPEG", "PNG", "HEIC", a camera's raw "CR2": the kind of file, as people name it.
std::string format(const std::string& file) {
    auto k = uppercase(std::filesystem::path(file).extension().string());
    if (!k.empty()) k.erase(0, 1);
    return k == "JPG" || k == "JPE" ? "JPEG" : k == "TIF" ? "TIFF" : k;
}

// An item beside the others of its group: what tells copies apart at a glance.
Value compared(const os::Asset& a, bool best, bool on) {
    Value v = item(a, best, on);
    std::filesystem::path file(a.file);
    v["name"] = file.filename().string();
    v["dir"] = tilde(file.parent_path().string());
    v["fmt"] = format(a.file);
    v["res"] = a.width > 0 && a.height > 0 ? std::to_string(a.width) + " × " + std::to_string(a.height) : "";
    v["when"] = a.recorded ? stamp(a.created) : "";
    return v;
}

// The copies of one picture, side by side ("alike"), found as strictly as asked ("soft").
Value alikeSet(Value groups, bool soft) {
    auto v = set("Похожие снимки", 2, "Один снимок в нескольких копиях: другого размера, качества, формата или чуть обрезанный. Остаётся лучший, остальные отмечены.",
                 0, "лучший снимок остаётся", "groups", std::move(groups));
    v["alike"] = 1;
    v["soft"] = soft;
    return v;
}

// Each group as the page shows it, the best first and unmarked; every group becomes a set of
// frames of which one always stays.
Value likeGroups(const Similar::Found& found) {
    Value groups = Value::array();
    for (auto& g : found.groups) {
        Value items = Value::array();
        std::vector<std::string> ids;
        for (size_t i = 0; i < g.size(); i++) {
            auto& a = found.pictures[g[i]].asset;
            items.push_back(compared(a, i == 0, i != 0));
            ids.push_back(a.id);
        }
        auto n = int64_t(g.size());
        groups.push_back({{"t", std::to_string(n) + " " + plural(n, "вариант", "варианта", "вариантов") + " одного снимка"},
                          {"items", std::move(items)}});
        std::lock_guard hold(keptLock);
        copies.push_back(std::move(ids));
    }
    return groups;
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

Value list(bool looking, bool soft) {
    if (!allowed(looking)) return {{"closed", 1}, {"sets", Value::array()}};
    std::lock_guard serial(listing);
    {
        std::lock_guard hold(keptLock);
        kept.clear();
        frames.clear();
        copies.clear();
    }
    auto cutoff = now() - month;
    Value screenshots = Value::array();
    Bursts bursts;
    auto all = os::images(imageLimit);
    for (auto& a : all) {
        if (!a.screenshot) {
            bursts.take(a);
            continue;
        }
        // A screenshot never breaks a burst; one without a date counts as new.
        if (screenshots.size() < screenshotLimit) screenshots.push_back(item(a, false, a.created && *a.created < cutoff));
    }
    bursts.close();
    // A burst's frames are alike by nature and a screenshot is offered by age: the others are
    // compared for copies of one image.
    std::erase_if(all, [&](const os::Asset& a) { return a.screenshot || bursts.ids.contains(a.id); });
    auto alike = Similar::look(std::move(all), soft ? Similar::softer : Similar::usual);
    return {{"closed", 0}, {"sets", {
        set("Серии", 3, "Кадры, снятые подряд с разницей до трёх секунд. Остаётся избранный или самый поздний, остальные отмечены.",
            0, "один кадр из серии остаётся", "groups", std::move(bursts.groups)),
        set("Скриншоты", 2, "Снимки экрана. Отмечены те, что старше месяца.", 0, "свежие не трогаем", "flat",
            std::move(screenshots)),
        set("Тяжёлые видео", 100, "Самые большие из ваших видео. Ничего не отмечено заранее: решите сами.", 1,
            "проверьте перед удалением", "flat", heaviest()),
        alikeSet(likeGroups(alike), soft),
    }}};
}

Value similar(const std::string& folder, bool soft, const std::function<void(size_t, size_t)>& progress) {
    size_t odd = 0;
    auto stills = os::picturesUnder(folder, odd);
    auto found = Similar::look(std::move(stills), soft ? Similar::softer : Similar::usual, progress);
    std::lock_guard serial(listing);
    return {{"dir", tilde(folder)}, {"groups", likeGroups(found)}, {"pictures", found.pictures.size()},
            {"read", found.read}, {"passed", found.broken + found.large + odd}};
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

// Of a burst (or a group of copies) whose every frame still in the library is going, one stays:
// the kept frame, or when that one is gone already, the first of the others. Answers how many
// were held back.
size_t spare(std::vector<os::Asset>& going, const std::vector<std::vector<std::string>>& groups) {
    std::set<std::string> leaving;
    for (auto& a : going) leaving.insert(a.id);
    std::vector<std::vector<std::pair<std::string, std::string>>> bursts;  // identifier, file
    {
        std::lock_guard hold(keptLock);
        for (auto& burst : groups) {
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
    // The library is plain files: they go to the Trash through the journal, as every other
    // removal does, after the same protection rules (a folder on the skip list keeps its
    // pictures). Those refused are left out before a burst's last frame is chosen to stay.
    int refused = 0;
    std::string why;
    std::erase_if(going, [&](const os::Asset& a) {
        auto no = Guard::refuse({a.file, weight(a), Rule::file, HOME()});
        if (!no) return false;
        refused++;
        why = *no;
        return true;
    });
    auto framed = spare(going, frames), copied = spare(going, copies);
    std::vector<std::string> found;
    for (auto& a : going) found.push_back(Registry::add(a.file, weight(a), Rule::file, HOME()));
    auto answer = Bin::move(found);
    answer["failed"] = answer["failed"].get<int>() + refused;
    if (refused && answer["why"] == "") answer["why"] = why;
    if (framed + copied) {
        answer["held"] = framed + copied;
        answer["stays"] = framed ? "один кадр из серии остаётся" : "один снимок из похожих остаётся";
    }
    std::lock_guard hold(keptLock);
    for (auto& a : going)
        if (!exists(a.file)) kept.erase(a.id);
    return answer;
}

}  // namespace Shots
