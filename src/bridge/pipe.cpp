#include "bridge/pipe.h"

#include <mutex>
#include <string>

#include "bridge/bridge.h"
#include "core/work.h"

namespace Pipe {

int serve(std::istream& in, std::ostream& out) {
    // A tied input stream flushes the output before every read, from this thread and without
    // the lock, while a worker may be writing an answer: lines came out doubled or torn.
    in.tie(nullptr);
    auto lock = std::make_shared<std::mutex>();
    Bridge::attach({
        .show = [&out, lock](const std::string& script) {
            std::lock_guard hold(*lock);
            out << script << '\n';
            out.flush();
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
