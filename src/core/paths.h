#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where things are and how much disk they take.

using Date = double;  // seconds since 1970

const std::string& HOME();     // the user's home folder, no trailing "/"
const std::string& BUNDLE();   // the program's bundle identifier
const std::string& SUPPORT();  // the program's support folder under ~/Library/Application Support

Date now();

std::string tilde(const std::string& path);   // home shown as "~"
std::string untilde(const std::string& path); // "~" and "~user" expanded

std::optional<struct stat> info(const std::string& path);  // lstat: links not followed
bool exists(const std::string& path);                       // a dangling link exists
bool isFolder(const std::string& path);                     // a link to a folder is not one
std::vector<std::string> names(const std::string& folder);  // without .DS_Store and .localized
std::optional<Date> modified(const std::string& path);      // whole seconds

int64_t treeSize(const std::string& path);                          // allocated bytes of the whole tree
std::vector<int64_t> sizes(const std::vector<std::string>& paths);  // treeSize of each, in parallel
