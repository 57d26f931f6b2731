/*
 * Turns the platform's full-detail process list into Proc records, in the order it arrives.
 */
#include "monitor/procs.h"

#include "platform/os.h"

namespace Procs {

std::vector<Proc> all(const std::string& root) {
    std::vector<Proc> out;
    for (auto& p : os::processes(root, os::Detail::full)) out.push_back({p.pid, p.rss, p.started, p.cpu, p.path});
    return out;
}

}  // namespace Procs
