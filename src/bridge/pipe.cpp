#include "bridge/pipe.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "bridge/bridge.h"
#include "core/work.h"

namespace Pipe {

namespace {

// Each line goes out in whole write calls under the lock, never through a stream buffer that
// another thread could flush midway (a tied stream did, and lines came out doubled or torn).
// False once the reader is gone.
bool writeLine(int fd, std::string line) {
    line += '\n';
    for (size_t done = 0; done < line.size();) {
        auto wrote = write(fd, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += size_t(wrote);
    }
    return true;
}

}  // namespace

int serve(std::istream& in, int out) {
    // A reader that goes away must not kill the process by SIGPIPE in the middle of a command
    // (a removal half journalled): the write fails instead, the commands already started
    // finish, and no further request is taken.
    signal(SIGPIPE, SIG_IGN);
    in.tie(nullptr);
    auto lock = std::make_shared<std::mutex>();
    auto gone = std::make_shared<std::atomic<bool>>(false);
    Bridge::attach({
        .show = [out, lock, gone](const std::string& script) {
            std::lock_guard hold(*lock);
            if (!*gone && !writeLine(out, script)) *gone = true;
        },
        .choose = [](const Bridge::Choice&) { return std::vector<std::string>{}; },
        .window = [](const std::string&) {},
        // The pipe ends with its input, which its reader decides; a swap waits for that.
        .leave = [] {},
    });
    for (std::string line; !*gone && std::getline(in, line);) Bridge::receive(line);
    // Follow-ups a command starts (fresh home figures) count as unfinished work too,
    // so no event is cut off.
    Work::wait();
    Bridge::attach({});
    return 0;
}

}  // namespace Pipe
