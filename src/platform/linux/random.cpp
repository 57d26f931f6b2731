/*
 * Fills a buffer with kernel random bytes, looping because one call may return fewer.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/os.h"

namespace os {

bool randomBytes(void* into, size_t count) {
    auto* bytes = static_cast<char*>(into);
    while (count > 0) {
        auto got = getrandom(bytes, count, 0);
        // A signal interrupted the call before any bytes came, so retry.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        count -= size_t(got);
    }
    return true;
}

}  // namespace os
