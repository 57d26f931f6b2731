#pragma once
#include <string>

// Opening a user's file or folder to look at it, without the look reading as the user opening
// it: O_NOATIME leaves the access time as it was. The system allows that flag only to a file's
// owner (or a privileged process); elsewhere these are a plain open, which may mark a reading.
int openQuietly(const std::string& path, int flags);
int openQuietlyAt(int folder, const char* name, int flags);
