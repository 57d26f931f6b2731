#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/values.h"

// Maintenance tasks, each the system's own tool: those of the Mac where its tools are, those of
// Linux where theirs are; a task whose tool is missing is not offered. The ones that need
// administrator rights run together behind one password prompt, each reporting what its own
// tool answered; the others run after them, one by one, as the user.
namespace Repair {

// What the figures were before the administrator line ran, and what one of its tools answered.
struct Before { int64_t memory, disk, packages; };
struct Told { int code; std::string out; };

struct Task {
    std::string name, what;
    int about;                                      // expected seconds
    std::vector<std::string> tools;                 // offered only where every one of them is present
    std::vector<std::vector<std::string>> root;     // administrator commands, each run while the last succeeded;
                                                    // empty for a user task
    std::function<std::string(const Told&, const Before&)> told;  // an administrator task's result text
    std::function<std::string()> run;               // a user task's work and its result text
    std::function<bool()> offered;                  // a further condition; unset when the tools suffice
};

const std::vector<Task>& tasks();  // the index is the task's identifier
bool offered(const Task& task);

// The rows of "maint": [name, what, about, "", identifier] for every task offered here.
Value list();

// Runs the chosen tasks (identifiers of tasks not offered here dropped, duplicates run twice):
// the administrator ones first as one line, then the user ones in the given order, reporting
// each as it ends with its identifier and result text.
using Progress = std::function<void(int index, const std::string& result)>;
void run(const std::vector<int64_t>& ids, const Progress& progress);

// The texts for memory freed and disk space gained, from the change in bytes.
std::string freed(int64_t bytes);
std::string gained(int64_t bytes);
// A tool that did not succeed, with its own last words as the reason.
std::string failed(const Told& told);

}  // namespace Repair
