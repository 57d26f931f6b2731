#pragma once
#include <map>
#include <string>
#include <vector>

// What dpkg's database says about files, read from the database itself.
namespace os::dpkg {

// The package that owns each of the paths, named as `dpkg-query -S` names it ("vim",
// "libgtk-3-0:amd64" for a package installed for several architectures); a path no package lists
// is left out. The database is DPKG_ADMINDIR, as dpkg reads it, else /var/lib/dpkg. Answers are
// kept until the database changes, so asking again costs nothing.
std::map<std::string, std::string> owners(const std::vector<std::string>& paths);

// Each installed package's line from dpkg-query, by the name asked: its name, version,
// Installed-Size (KiB), Essential and Priority, tab-separated. Kept as the owners are.
std::map<std::string, std::string> facts(const std::vector<std::string>& packages);

}  // namespace os::dpkg
