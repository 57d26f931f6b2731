#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/paths.h"
#include "core/values.h"

// The user's own files: the largest files on the disk and the Downloads folder by age, each
// explained in plain Russian with a verdict, every shown file registered for removal.
namespace Files {

// What a kind of file is and whether it can go: kind title, class, verdict (0: can go, since
// it comes back by downloading again or is no longer needed; 1: the user judges), explanation.
struct Word {
    std::string kind;
    int c, v;
    std::string w;
};
const std::unordered_map<std::string, Word>& words();  // by lowercased extension
const Word& word(const std::string& ext);              // the default "Файл" for any other

// The largest files the disk walk found, at most 80, without those gone since; rows
// {"id", "n", "s", "kind", "c", "v", "w", "p", "o"}. Waits for the walk.
Value big();

// Downloads in age groups {"b", "items"}: "Старше года", "От трёх месяцев до года",
// "Последние три месяца", only those with rows; each row [tag, name, explanation, gb,
// pre-selected, personal mark, id], largest first.
Value downloads();

// The kind of a file by its lowercased extension: name and colour class.
std::pair<std::string, int> kind(const std::string& ext);

// When the file was last opened: the system's record, else its last change; none when
// neither is known.
std::optional<Date> opened(const std::string& path);

}  // namespace Files
