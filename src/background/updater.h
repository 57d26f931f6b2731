#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/values.h"

// The program keeps itself up to date: check asks the maker's feed for a newer build, downloads
// its archive, verifies the Ed25519 signature over the archive's exact bytes, unpacks it into
// SUPPORT/update and checks that it is a newer build of this same program; install hands over
// to a script that swaps the bundle once we have quit. The staged copy is remembered in memory
// only; a second check while it exists answers at once.
namespace Updater {

std::string version();  // CFBundleShortVersionString of this program; "" when unknown
int64_t build();        // CFBundleVersion as a decimal number; 0 when missing or not a number

// Whether this program updates itself: the build has a key and a real update host, and the
// program runs from a bundle of its own (an installed package is updated by its manager).
bool offered();
// {"ready": true, "v": version} once a newer build is staged, else {"ready": false}.
Value check();
// Starts the swap script and asks leave() to end the program; false, with nothing changed,
// when nothing is staged, the bundle runs from a translocated or unwritable place, or the
// script cannot be written or started.
bool install(const std::function<void()>& leave);

// The swap script: sh swap.sh PID STAGED BUNDLE waits until PID has ended, moves BUNDLE aside,
// copies STAGED into its place (putting the old one back when the copy fails) and opens BUNDLE.
std::string script();

// Whether signature (64 raw bytes) over bytes is valid for the raw 32-byte Ed25519 key.
bool signedBy(const std::string& key, const std::string& signature, const std::string& bytes);
std::optional<std::string> base64(const std::string& text);  // decoded; none when malformed

// Where updates come from and which bundle they replace: the build settings and this program's
// own bundle unless a test points them elsewhere (an empty key switches updating off).
struct Source {
    std::string host;                   // feed and downloads: host + "/download/brinefold.json"
    std::string key;                    // Base64 of the raw public key
    std::optional<std::string> bundle;  // the running bundle; none: our own
};
void use(const Source& source);  // also forgets what was staged

}  // namespace Updater
