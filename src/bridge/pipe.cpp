#include "bridge/pipe.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "bridge/bridge.h"
#include "core/work.h"

namespace Pipe {

namespace {

// Each line goes out in whole write calls under the lock, never through a stream buffer that
// another thread could flush midway (a tied stream did, and lines came out doubled or torn).
void writeLine(int fd, std::string line) {
    line += '\n';
    for (size_t done = 0; done < line.size();) {
        auto wrote = write(fd, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // the reader is gone
        done += size_t(wrote);
    }
}

}  // namespace

int serve(std::istream& in, int out) {
    in.tie(nullptr);
    auto lock = std::make_shared<std::mutex>();
    Bridge::attach({
        .show = [out, lock](const std::string& script) {
            std::lock_guard hold(*lock);
            writeLine(out, script);
        },
        .choose = [](const Bridge::Choice&) { return std::vector<std::string>{}; },
        .window = [](const std::string&) {},
    });
    for (std::string line; std::getline(in, line);) Bridge::receive(line);
    // Follow-ups a command starts (fresh home figures) count as unfinished work too,
    // so no event is cut off.
    Work::wait();
    Bridge::attach({});
    return 0;
}

}  // namespace Pipe
