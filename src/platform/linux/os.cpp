#include "platform/os.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace os {

std::string home() {
    std::string h;
    if (const char* env = getenv("HOME"); env && *env) h = env;
    else if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
}

std::optional<std::string> ownBundle() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    for (auto p = exe.parent_path(); p.has_relative_path(); p = p.parent_path())
        if (p.extension() == ".app") return p.string();
    return std::nullopt;
}

// Linux hides no folders from a user's own programs. BRINEFOLD_PRIVACY=guarded makes the
// program behave as on a system that does, to try and test that path here.
bool guardsPrivateData() {
    const char* how = getenv("BRINEFOLD_PRIVACY");
    return how && std::string(how) == "guarded";
}

}  // namespace os
