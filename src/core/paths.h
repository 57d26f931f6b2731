#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where things are and how much disk they take.

using Date = double;  // seconds since 1970

const std::string& HOME();     // the user's home folder, no trailing "/"
const std::string& BUNDLE();   // the program's bundle identifier
// The program's own folders where a Linux program keeps them (core/own moves what earlier
// versions left in ~/Library/Application Support/Brinefold):
const std::string& CONFIG();   // $XDG_CONFIG_HOME/brinefold: the settings
const std::string& SUPPORT();  // $XDG_STATE_HOME/brinefold: the journal, a staged update
// A freedesktop base folder: the variable when it holds an absolute path, else the home's
// folder named by fallback ("/.config").
std::string baseFolder(const char* variable, const char* fallback);

Date now();

std::string tilde(const std::string& path);   // home shown as "~"
std::string untilde(const std::string& path); // "~" and "~user" expanded

// Every byte but ASCII letters, digits and the characters of kept as %XX, so any name survives
// inside an address; by bytes, whatever the locale says a letter is.
std::string percentEncoded(const std::string& text, std::string_view kept);
// An address a build carries until it is given a real one: empty, or a host under the reserved
// "example" domain (RFC 2606), as the build's defaults are.
bool placeholder(const std::string& address);

std::optional<struct stat> info(const std::string& path);  // lstat: links not followed
std::string realPath(const std::string& path);              // links and dots resolved; itself when that fails
bool exists(const std::string& path);                       // a dangling link exists
bool isFolder(const std::string& path);                     // a link to a folder is not one
std::vector<std::string> names(const std::string& folder);  // without .DS_Store and .localized
// Each entry name of an open folder but "." and "..", in the order the file system lists them,
// from where its descriptor stands, read in large batches straight from the kernel (getdents64:
// no directory stream, so none of its own fcntl and fstat). False when a read failed (errno
// telling why), which ends the listing.
bool eachName(int folder, const std::function<void(const char* name)>& take);
std::optional<Date> modified(const std::string& path);      // whole seconds

// The bytes of a regular file of at most limit bytes, opened without blocking (a FIFO or a
// device in a file's place can neither hang nor flood the reader). None for anything else,
// with errno telling why: ENOENT when nothing is there, EFBIG above the limit.
std::optional<std::string> contents(const std::string& path, size_t limit);
// Whether path leads to a regular file, through links too. A database is opened only after
// this: its library opens by name and would wait forever on a FIFO in the file's place.
bool isRegular(const std::string& path);

// Replaces the file at path in one step: the bytes go to a temporary file beside it under a name
// nobody can foresee (mkstemp; never a fixed name, where a planted link could redirect the
// write), take the old file's mode (`fresh` for a new file), reach the disk, and are renamed
// over the name. A crash leaves the old file or the new one, never half of either.
bool replaceFile(const std::string& path, const std::string& bytes, mode_t fresh = 0600);

// The identity of the mount that the entry `name` of the open folder lies on (links not
// followed; "" names the folder itself). Another mount below a folder, a bind mount of a folder
// of the same disk included, is not part of it. None where the kernel does not tell (before
// Linux 5.8); os::mountId answers there too.
std::optional<uint64_t> mountId(int folder, const std::string& name);
// The status of the entry `name` of the open folder, links not followed, with its mount where the
// kernel tells it (statx costs what fstatat does). Whether it lies on another mount than `mount`:
// false where either is unknown.
bool statusAt(int folder, const char* name, struct statx& st);
bool elsewhere(const struct statx& st, std::optional<uint64_t> mount);

// Allocated bytes of the whole tree on the mount it lies on: mounts inside are not counted, and a
// file of several names (hard links) counts once, as it takes its space once.
int64_t treeSize(const std::string& path);
std::vector<int64_t> sizes(const std::vector<std::string>& paths);  // treeSize of each, in parallel
// The trees at these entries of open folders (folder, name), measured in parallel as one total:
// a file that several of them reach counts once too.
int64_t totalSize(const std::vector<std::pair<int, std::string>>& entries);
