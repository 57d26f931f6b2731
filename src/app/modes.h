#pragma once
#include <optional>
#include <string>
#include <vector>

// How the program was asked to start.
namespace Modes {

struct Start {
    bool pipe = false;                       // --pipe: the stdio host, no window
    std::optional<std::string> selftest;     // --selftest VALUE: the self-check, then exit
    bool agent = false;                      // --agent: one background round, then exit
    std::optional<std::string> shots;        // --shots DIR: capture every view, then quit
    std::vector<std::string> only;           // --only A,B: the views captured
    std::optional<std::string> proof;        // --e2e FILE: the end-to-end check's result file
};

Start read(const std::vector<std::string>& args);  // the arguments after the program's name

// The views capture mode steps through when --only does not name them.
const std::vector<std::string>& views();

}  // namespace Modes
