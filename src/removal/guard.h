#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "removal/registry.h"

// The last check before anything is moved to the Trash or shredded. It protects the system,
// the home's well-known folders, the user's secrets, the program itself and the skip list,
// and keeps each kind of finding inside the region where it can legitimately live. The Linux
// places add their own folders (os::pinnedTwins, os::sealedTwins) and the only cache findings
// that may lie outside that region: the session logs and the user's crash reports (os::looseTwin).
namespace Guard {

// None when the finding may be removed, else the reason to tell the user:
// "неполный путь", "системная папка", "закрытая папка", "папка в исключениях", "сама программа",
// "вне своей папки", "вне домашней папки", "слишком близко к корню", "служебная папка",
// "скрытая папка", "не программа". Reads the file system (links, the skip list), never changes it.
std::optional<std::string> refuse(const Found& f);

// Whether the path lies in a folder of the skip list or holds one: such a place is neither offered
// nor counted in any total, since nothing there will ever be removed.
bool skipped(const std::string& path);

// One look at many findings (the rows of a scan), to show which of them the removal would
// refuse and which the skip list keeps: the skip list is read once, and each folder the findings
// lie in is resolved once, for all of them. Only for showing: the removal asks refuse() afresh,
// as anything may change in between.
class Look {
public:
    Look();
    std::optional<std::string> refuse(const Found& f);
    bool skipped(const std::string& path) const;
private:
    struct Real { int error; std::string path; };  // where a folder really is, or why realpath failed
    std::optional<std::string> realLocation(std::string given, const std::string& p);
    std::vector<std::string> skip;  // standardised
    std::string home;               // where the home folder really is
    std::map<std::string, Real> real;
};

const std::set<std::string>& pinned();     // 49 folders that may never be removed themselves
const std::vector<std::string>& sealed();  // 17 places never touched, nor anything inside

}  // namespace Guard
