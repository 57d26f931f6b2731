#include "platform/os.h"

#include <cstdlib>
#include <filesystem>

#include "core/prefs.h"

namespace os {

std::optional<std::string> ownBundle() {
    auto exe = executable();
    if (!exe) return std::nullopt;
    for (auto p = std::filesystem::path(*exe).parent_path(); p.has_relative_path(); p = p.parent_path())
        if (p.extension() == ".app") return p.string();
    return std::nullopt;
}

std::optional<std::string> ownFiles() {
    if (auto bundle = ownBundle()) return *bundle + "/Contents";
    auto exe = executable();
    if (!exe) return std::nullopt;
    auto bin = std::filesystem::path(*exe).parent_path();
    std::error_code ec;
    if (bin.filename() != "bin") return std::nullopt;
    auto installed = bin.parent_path() / "share/brinefold";
    if (!std::filesystem::exists(installed / "Info.plist", ec)) return std::nullopt;
    return installed.string();
}

// Linux hides no folders from a user's own programs. BRINEFOLD_PRIVACY=guarded makes the
// program behave as on a system that does, to try and test that path here.
bool guardsPrivateData() {
    const char* how = getenv("BRINEFOLD_PRIVACY");
    return how && std::string(how) == "guarded";
}

bool fullAccess() {
    return !guardsPrivateData() || probeAccess();
}

}  // namespace os
