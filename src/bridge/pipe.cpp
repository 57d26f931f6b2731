#include "bridge/pipe.h"

#include <mutex>
#include <string>

#include "bridge/bridge.h"
#include "core/work.h"

namespace Pipe {

int serve(std::istream& in, std::ostream& out) {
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
