#include "background/updater.h"

#include <cstdlib>

#include "core/plist.h"
#include "platform/os.h"

namespace Updater {
namespace {

std::string ownInfo(const char* key) {
    auto own = os::ownFiles();
    if (!own) return "";
    auto info = Plist::read(*own + "/Info.plist");
    if (!info || !info->is_object() || !info->contains(key) || !(*info)[key].is_string()) return "";
    return (*info)[key].get<std::string>();
}

}  // namespace

std::string version() {
    return ownInfo("CFBundleShortVersionString");
}

int64_t build() {
    return std::atoll(ownInfo("CFBundleVersion").c_str());
}

}  // namespace Updater
