#include "background/updater.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/modules.h"
#include "core/paths.h"
#include "core/plist.h"
#include "platform/os.h"
#include "updates/updates.h"

namespace Updater {
namespace {

// One check at a time (the one after launch and the page's may meet): both would clear and
// fill the same staging folder. The second waits, then answers from what the first staged.
std::mutex checking;
std::mutex lock;  // guards everything below
Source source{BRINEFOLD_UPDATE_HOST, BRINEFOLD_UPDATE_KEY, std::nullopt};
std::optional<std::string> staged;  // the unpacked new bundle
std::string stagedVersion;

Source current() {
    std::lock_guard hold(lock);
    return source;
}

std::optional<std::string> ownBundle() {
    auto s = current();
    return s.bundle ? s.bundle : os::ownBundle();
}

std::optional<Value> ownInfo() {
    auto s = current();
    auto own = s.bundle ? std::optional(*s.bundle + "/Contents") : os::ownFiles();
    if (!own) return std::nullopt;
    auto info = Plist::read(*own + "/Info.plist");
    if (!info || !info->is_object()) return std::nullopt;
    return info;
}

std::optional<std::string> text(const std::optional<Value>& info, const char* key) {
    if (!info || !info->contains(key) || !(*info)[key].is_string()) return std::nullopt;
    return (*info)[key].get<std::string>();
}

// A build number: the whole text a decimal integer, else 0.
int64_t number(const std::string& text) {
    int64_t n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    return error == std::errc() && end == text.data() + text.size() ? n : 0;
}

std::string staging() {
    return SUPPORT() + "/update";
}

// The ZIP archive's files with their permissions, by the module archive (libarchive); false
// without it.
bool unpack(const std::string& zip, const std::string& folder) {
    using Entry = void (*)(const std::string&, const std::string&, bool&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("archive", "brinefold_archive_unzip"));
    bool ok = false;
    if (entry) entry(zip, folder, ok);
    return ok;
}

// The new bundle must be this same program, with a higher build number.
bool sameAndNewer(const std::string& bundle, int64_t build) {
    auto info = Plist::read(bundle + "/Contents/Info.plist");
    if (!info || !info->is_object()) return false;
    if (text(*info, "CFBundleIdentifier") != text(ownInfo(), "CFBundleIdentifier")) return false;
    return number(text(*info, "CFBundleVersion").value_or("0")) > build;
}

struct Feed { int64_t build; std::string url, sig, version; };

std::optional<Feed> feed(const std::string& host, int64_t build) {
    auto body = Updates::fetch(host + "/download/brinefold.json?b=" + std::to_string(build), 10);
    auto doc = body ? parsed(*body) : Value();
    if (!doc.is_object() || !doc.contains("build") || !doc["build"].is_number_integer() ||
        !doc.contains("url") || !doc["url"].is_string())
        return std::nullopt;
    auto textOf = [&](const char* key) { return doc.contains(key) && doc[key].is_string() ? doc[key].get<std::string>() : ""; };
    return Feed{doc["build"].get<int64_t>(), textOf("url"), textOf("sig"), textOf("v")};
}

// The archive, downloaded and verified; none unless its signature holds. Nothing is written
// before that.
std::optional<std::string> verified(const Feed& f, const std::string& host, const std::string& key, int64_t build) {
    auto sig = base64(f.sig);
    if (!sig || !f.url.starts_with(host + "/") || build >= f.build) return std::nullopt;
    auto bytes = Updates::fetch(f.url, 180, Updates::archiveLimit, true);
    auto raw = base64(key);
    if (!bytes || !raw || !signedBy(*raw, *sig, *bytes)) return std::nullopt;
    return bytes;
}

Value stage(const std::string& bytes, const Feed& f, int64_t build) {
    const Value no = {{"ready", false}};
    auto folder = staging();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    if (!replaceFile(folder + "/Brinefold.zip", bytes) || !unpack(folder + "/Brinefold.zip", folder)) return no;
    auto bundle = folder + "/Brinefold.app";
    if (!sameAndNewer(bundle, build)) return no;
    std::lock_guard hold(lock);
    staged = bundle;
    stagedVersion = f.version;
    return {{"ready", true}, {"v", f.version}};
}

}  // namespace

std::string version() {
    return text(ownInfo(), "CFBundleShortVersionString").value_or("");
}

int64_t build() {
    return number(text(ownInfo(), "CFBundleVersion").value_or(""));
}

bool offered() {
    auto s = current();
    return !s.key.empty() && !placeholder(s.host) && ownBundle();
}

Value check() {
    std::lock_guard one(checking);
    {
        std::lock_guard hold(lock);
        if (staged && exists(*staged)) return {{"ready", true}, {"v", stagedVersion}};
    }
    const Value no = {{"ready", false}};
    auto s = current();
    // A program that does not run from a bundle of its own is updated by whoever installed it.
    if (s.key.empty() || !ownBundle()) return no;
    auto now = build();
    auto f = feed(s.host, now);
    if (!f) return no;
    auto bytes = verified(*f, s.host, s.key, now);
    if (!bytes) return no;
    return stage(*bytes, *f, now);
}

std::string script() {
    // The Mac's archive tool and opener; elsewhere a copy that keeps modes and times, and the
    // bundle's own executable.
    bool mac = exists("/usr/bin/ditto");
    std::string copy = mac ? "/usr/bin/ditto \"$2\" \"$3\"" : "/bin/cp -Rp \"$2\" \"$3\"";
    std::string open = mac ? "/usr/bin/open \"$3\"" : "\"$3/Contents/MacOS/brinefold\" >/dev/null 2>&1 &";
    // The installed bundle is only ever removed once it is safely aside: where moving it fails,
    // the script stops and opens it again as it was.
    return "#!/bin/sh\n"
           "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
           "rm -rf \"$3.old\"\n"
           "if ! mv \"$3\" \"$3.old\"; then\n" +
           open + "\n"
           "exit 1\n"
           "fi\n"
           "if " + copy + "; then rm -rf \"$3.old\" \"$2\"; else rm -rf \"$3\"; mv \"$3.old\" \"$3\"; fi\n" +
           open + "\n";
}

bool install(const std::function<void()>& leave) {
    std::optional<std::string> ready;
    {
        std::lock_guard hold(lock);
        ready = staged;
    }
    auto bundle = ownBundle();
    if (!ready || !exists(*ready) || !bundle || bundle->find("/AppTranslocation/") != std::string::npos) return false;
    auto holder = std::filesystem::path(*bundle).parent_path().string();
    if (access(holder.c_str(), W_OK) != 0) return false;
    auto swap = staging() + "/swap.sh";
    if (!replaceFile(swap, script())) return false;
    if (!os::detach("/bin/sh", {swap, std::to_string(getpid()), *ready, *bundle})) return false;
    leave();
    return true;
}

// The check itself is OpenSSL's, in the module "fetch" beside the HTTPS client that brings what
// it checks; without the module nothing is taken as signed.
bool signedBy(const std::string& key, const std::string& signature, const std::string& bytes) {
    using Entry = bool (*)(const std::string&, const std::string&, const std::string&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("fetch", "brinefold_signed_by"));
    return entry && entry(key, signature, bytes);
}

std::optional<std::string> base64(const std::string& text) {
    using Entry = void (*)(const std::string&, std::optional<std::string>&);
    static auto entry = reinterpret_cast<Entry>(Modules::find("fetch", "brinefold_base64"));
    std::optional<std::string> out;
    if (entry) entry(text, out);
    return out;
}

void use(const Source& s) {
    std::lock_guard hold(lock);
    source = s;
    staged.reset();
    stagedVersion.clear();
}

}  // namespace Updater
