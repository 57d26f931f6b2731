#include "platform/linux/deb.h"

#include "core/modules.h"

namespace os::deb {

// The control file comes from the module archive (libarchive), loaded the first time a package
// is read.
std::optional<std::string> field(const std::string& file, const std::string& name) {
    using Entry = void (*)(const std::string&, std::optional<std::string>&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("archive", "brinefold_archive_deb_control"));
    std::optional<std::string> text;
    if (entry) entry(file, text);
    if (!text) return std::nullopt;
    auto key = name + ":";
    for (size_t at = 0; at < text->size();) {
        auto end = std::min(text->find('\n', at), text->size());
        auto line = text->substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        auto value = line.substr(key.size());
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace os::deb
