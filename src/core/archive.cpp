// The module `archive` (libarchive): listing an archive, the control file of a Debian package,
// unpacking an update. The rest of the program reaches it only through the entries at the end;
// a mode that opens no archive never maps libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/quiet.h"

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Names in UTF-8, as the file system holds them, whatever the process's locale.
const char* pathOf(archive_entry* e) {
    auto* utf8 = archive_entry_pathname_utf8(e);
    return utf8 ? utf8 : archive_entry_pathname(e);
}

// Reading stops past this much of the archive: a listing that needs more is not worth the wait.
constexpr int64_t listingLimit = 256'000'000;

// The archive's entry paths without a leading "./", each with at least one name; none when
// it cannot be listed. The file is read without marking it as opened.
std::optional<std::vector<std::string>> listing(const std::string& path) {
    int fd = openQuietly(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Reader a(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(a.get());
    archive_read_support_format_all(a.get());
    std::optional<std::vector<std::string>> out;
    if (archive_read_open_fd(a.get(), fd, 65536) == ARCHIVE_OK) out.emplace();
    archive_entry* e;
    while (out) {
        int r = archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN || archive_filter_bytes(a.get(), -1) > listingLimit) out.reset();
        else if (auto* name = pathOf(e)) {
            std::string n = name;
            while (n.starts_with("./")) n.erase(0, 2);
            if (!n.empty() && n != ".") out->push_back(n);
        }
    }
    close(fd);
    return out;
}

constexpr size_t controlLimit = 1 << 20;  // a control member is a few kilobytes

// The current entry's bytes, when no more than the limit.
std::optional<std::string> body(archive* a) {
    std::string out;
    char buffer[16384];
    for (;;) {
        auto got = archive_read_data(a, buffer, sizeof buffer);
        if (got < 0) return std::nullopt;
        if (got == 0) return out;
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

// A name inside the archive that stays inside the folder it is unpacked into.
bool inside(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    for (auto& part : std::filesystem::path(name))
        if (part == "..") return false;
    return true;
}

bool copyData(archive* in, archive* out) {
    const void* block;
    size_t size;
    la_int64_t offset;
    int r;
    while ((r = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK)
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) return false;
    return r == ARCHIVE_EOF;
}

// The ZIP archive's files with their permissions (never set-id bits or owners). An entry that
// would land outside the folder, or write through a link, fails the whole unpacking.
bool unpack(const std::string& zip, const std::string& folder) {
    std::error_code error;
    auto into = std::filesystem::canonical(folder, error).string();
    if (error) return false;
    Reader in(archive_read_new(), archive_read_free);
    Writer out(archive_write_disk_new(), archive_write_free);
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), zip.c_str(), 1 << 16) != ARCHIVE_OK) return false;
    archive_entry* entry;
    int r;
    while ((r = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK) {
        const char* path = archive_entry_pathname(entry);
        std::string name = path ? path : "";
        if (!inside(name) || archive_entry_hardlink(entry)) return false;
        if (name.starts_with("__MACOSX/")) continue;  // the archiver's own side files
        archive_entry_set_pathname(entry, (into + "/" + name).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK || !copyData(in.get(), out.get()) ||
            archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return false;
    }
    return r == ARCHIVE_EOF && archive_write_close(out.get()) == ARCHIVE_OK;
}

}  // namespace

extern "C" void brinefold_archive_listing(const std::string& path, std::optional<std::vector<std::string>>& out) {
    out = listing(path);
}

// The control file of a Debian package (an ar archive holding control.tar.*).
extern "C" void brinefold_archive_deb_control(const std::string& file, std::optional<std::string>& out) {
    out.reset();
    int fd = openQuietly(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    auto tarball = member(fd, "control.tar");
    close(fd);
    if (tarball) out = control(*tarball);
}

extern "C" void brinefold_archive_unzip(const std::string& zip, const std::string& folder, bool& ok) {
    ok = unpack(zip, folder);
}
