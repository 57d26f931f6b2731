/*
 * Opens with O_NOATIME first and repeats the call without it only when that fails with EPERM.
 */
#include "core/quiet.h"

#include <fcntl.h>

#include <cerrno>

int openQuietlyAt(int folder, const char* name, int flags) {
    int fd = openat(folder, name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    return openat(folder, name, flags);
}

int openQuietly(const std::string& path, int flags) {
    return openQuietlyAt(AT_FDCWD, path.c_str(), flags);
}
