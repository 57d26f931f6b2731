#pragma once
#include <functional>

// The pool every command runs on. It grows a worker whenever none is free, so a long command
// (a disk walk, a disk check) never holds up another; idle workers are kept for a while, then end.
namespace Work {

void submit(std::function<void()> task);
void wait();  // until every submitted task has finished

}  // namespace Work
