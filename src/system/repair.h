#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/values.h"

// Eight fixed maintenance tasks. The four that need administrator rights run together behind
// one password prompt; the others run after them, one by one, as the user.
namespace Repair {

struct Task {
    std::string name, what;
    int about;                           // expected seconds
    std::string root;                    // the administrator command line; "" for a user task
    std::function<std::string()> run;    // a user task's work and its result text
};

const std::vector<Task>& tasks();  // in table order: the index is the task's identifier

// The rows of "maint": [name, what, about, ""] for every task.
Value list();

// Runs the chosen tasks (indexes outside the table dropped, duplicates run twice): the
// administrator ones first as one line, then the user ones in the given order, reporting
// each as it ends with its index and result text.
using Progress = std::function<void(int index, const std::string& result)>;
void run(const std::vector<int64_t>& ids, const Progress& progress);

// The texts for memory freed and disk space gained, from the change in bytes.
std::string freed(int64_t bytes);
std::string gained(int64_t bytes);

}  // namespace Repair
