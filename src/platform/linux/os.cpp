#include "platform/os.h"

#include <cstdlib>
#include <filesystem>

#include "core/prefs.h"

namespace os {

std::optional<std::string> ownBundle() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    for (auto p = exe.parent_path(); p.has_relative_path(); p = p.parent_path())
        if (p.extension() == ".app") return p.string();
    return std::nullopt;
}

std::optional<std::string> ownFiles() {
    if (auto bundle = ownBundle()) return *bundle + "/Contents";
    std::error_code ec;
    auto bin = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    if (ec || bin.filename() != "bin") return std::nullopt;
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
