/*
 * Reads kernel text files and folders into strings, words and numbers; a failed open gives an
 * empty result, the same as an empty file or folder.
 */
#include "platform/linux/proc.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>

#include "core/paths.h"

namespace procfs {

// A plain read loop: these files are small, and the live view reads hundreds of them a second.
std::string read(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string out;
    char buf[4096];
    // Files under /proc often report size zero, so only a read of 0 marks the end; an error midway
    // keeps what was gathered.
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return out;
}

// The views point into the caller's text, which must outlive them. A newline is no blank here: "a
// b\n" gives "a" and "b\n".
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') j++;
        if (j > i) out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Parsing stops at the first non-digit, so "12 kB" gives 12; a leading blank or a value past 64
// bits leaves n at 0.
uint64_t number(std::string_view text) {
    uint64_t n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

std::vector<std::string> entries(int folder) {
    std::vector<std::string> out;
    eachName(folder, [&](const char* name) { out.emplace_back(name); });
    return out;
}

std::vector<std::string> entries(const std::string& folder) {
    // O_DIRECTORY makes the open fail on a plain file, which then lists as empty.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    auto out = entries(fd);
    close(fd);
    return out;
}

}  // namespace procfs
