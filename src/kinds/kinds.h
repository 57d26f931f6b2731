#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "platform/dates.h"

// What a file is and whether it may go: one reading shared by the cleaning scan, the Downloads
// review, the large files and the duplicates, so an installer, a partial download or an
// archive reads the same, with the same choice, wherever it is shown.
namespace Kinds {

// What a kind of file is and whether it can go: kind title, class, verdict (0: can go, since
// it comes back by downloading again or is no longer needed; 1: the user judges), explanation.
struct Word {
    std::string kind;
    int c, v;
    std::string w;
};
const std::unordered_map<std::string, Word>& words();  // by lowercased extension
const Word& word(const std::string& ext);              // the default "Файл" for any other

// The kind of a file by its lowercased extension: name and colour class.
std::pair<std::string, int> kind(const std::string& ext);

// An installed program as installers are judged against it: its name, lowercased, and the
// file it runs from (links resolved), so that a file the desktop runs is never its own installer.
struct Program {
    std::string name, runs;
};

enum class Sort { installer, program, partial, archive, folder, video, document, image, other };

struct Verdict {
    Sort sort;
    std::string says;       // one sentence, as the Downloads review shows it
    bool go = false;        // may go: chosen in advance, offered by the cleaning scan
    bool personal = false;  // the user's own content: look before removing
};

// The type word of an entry: its extension in capitals; a folder "APP", a partial download's
// word ("DOWNLOAD"), else "DIR".
std::string type(const std::string& name, bool folder);

// The verdict on the file or folder at path. An installer of an installed program and a partial
// download may go once nothing has been written to them for a day (a download may be under way).
Verdict judge(const std::string& path, const std::vector<Program>& installed);

// Whether a non-empty folder beside the archive holds the archive's own top-level entries: one
// named like the archive, or the archive's single top folder itself. An archive that cannot be
// listed (or only at great length) is not taken as unpacked.
bool unpacked(const std::string& archive);

// When files came and when they were last opened. The desktop's record of opened files is read
// once, when this is made; no file is opened to learn its times.
class Dates {
public:
    Dates();
    // The earliest known of: when the file system says it came, when the record first had it.
    std::optional<Date> added(const std::string& path) const;
    // The record's last opening, else the access time when later than the last change, else
    // the last change when made here (not before it came); none when nothing tells.
    std::optional<Date> opened(const std::string& path) const;

private:
    std::map<std::string, os::Recent> recent;
};

}  // namespace Kinds
