#pragma once
#include <functional>

// The pool every command runs on. It grows a worker whenever none is free, so a long command
// (a disk walk, a disk check) never holds up another, up to a cap: past it, work waits in the
// queue for the next free worker instead of starting threads until memory runs out. Idle
// workers are kept for a while, then end. A worker that cannot be started never aborts the
// program: its task waits for a running worker, or runs on the caller when there is none.
namespace Work {

constexpr int most = 64;  // workers at once

void submit(std::function<void()> task);
void wait();  // until every submitted task has finished

}  // namespace Work
