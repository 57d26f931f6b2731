// The journal loader: journal.json may have been damaged or written by anyone. Whatever it
// holds, reading it is harmless, and a deed read from it saves back to the very same paths;
// the input as a path also survives the journal byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/paths.h"
#include "home.h"
#include "removal/journal.h"

namespace {

void write(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size)) abort();
    close(fd);
}

bool same(const std::vector<Journal::Move>& a, const std::vector<Journal::Move>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].from != b[i].from || a[i].to != b[i].to) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ownHome();
    std::filesystem::create_directories(SUPPORT());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write(SUPPORT() + "/journal.json", data, size);
    Journal::resting();
    Journal::Hold hold;  // as an undo holds it
    if (auto deed = Journal::carry(1, hold)) {
        if (!Journal::update(1, deed->moves, deed->bytes)) abort();
        auto again = Journal::find(1);
        if (!again || !same(again->moves, deed->moves)) abort();
    }
    std::string path(reinterpret_cast<const char*>(data), size);
    auto id = Journal::add({{path, "/"}}, 1);
    auto back = Journal::take(id);
    if (id == 0 || !back || back->moves.size() != 1 || back->moves[0].from != path) abort();
    return 0;
}
