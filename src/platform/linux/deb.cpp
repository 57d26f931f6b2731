/*
 * Reads one field of a Debian package's control file entirely in memory. The outer ar archive
 * yields the member whose name starts with control.tar, whatever its compression suffix; that
 * tarball yields the control file, whose text is then searched line by line. Each stage hands on
 * its bytes or none, so a failure at any of them ends as no value.
 */
#include "platform/linux/deb.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "core/quiet.h"

namespace os::deb {
namespace {

constexpr size_t controlLimit = 1 << 20;  // a control member is a few kilobytes

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The current entry's bytes, when no more than the limit.
std::optional<std::string> body(archive* a) {
    std::string out;
    char buffer[16384];
    for (;;) {
        auto got = archive_read_data(a, buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) return out;
        // Tested before appending, so out never passes 1 MiB; a larger member gives none rather
        // than a truncated text.
        if (out.size() + size_t(got) > controlLimit) return std::nullopt;
        out.append(buffer, size_t(got));
    }
}

// The member of the ar archive whose name starts with prefix.
std::optional<std::string> member(int fd, const std::string& prefix) {
    Reader a(archive_read_new(), archive_read_free);
    archive_read_support_format_ar(a.get());
    if (archive_read_open_fd(a.get(), fd, 16384) != ARCHIVE_OK) return std::nullopt;
    archive_entry* e;
    while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
        auto* name = archive_entry_pathname(e);
        if (name && std::string(name).starts_with(prefix)) return body(a.get());
    }
    return std::nullopt;
}

std::optional<std::string> control(const std::string& tarball) {
    Reader a(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), tarball.data(), tarball.size()) != ARCHIVE_OK) return std::nullopt;
    archive_entry* e;
    while (archive_read_next_header(a.get(), &e) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
        if (name == "./control" || name == "control") return body(a.get());
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> field(const std::string& file, const std::string& name) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    int fd = openQuietly(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto tarball = member(fd, "control.tar");
    close(fd);
    auto text = tarball ? control(*tarball) : std::nullopt;
    if (!text) return std::nullopt;
    auto key = name + ":";
    for (size_t at = 0; at < text->size();) {
        // A last line without a newline makes find return npos, so min ends it at the text's size;
        // at then lies past the end and the loop stops.
        auto end = std::min(text->find('\n', at), text->size());
        auto line = text->substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        auto value = line.substr(key.size());
        value.erase(0, value.find_first_not_of(" \t"));
        // For a blank value the erase above has cleared everything, and npos + 1 wraps to 0, a
        // valid start even in an empty string.
        value.erase(value.find_last_not_of(" \t\r") + 1);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace os::deb
