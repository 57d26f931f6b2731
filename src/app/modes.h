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
    std::vector<std::string> command;        // a subcommand and its arguments: the command line
    bool help = false;                       // --help: the list of subcommands
    bool man = false;                        // --man: the manual page
    std::optional<std::string> completion;   // --completion SHELL: the shell's completion
};

// The arguments after the program's name. A first word that is not an option is a subcommand,
// and everything after it is its own.
Start read(const std::vector<std::string>& args);

// The views capture mode steps through when --only does not name them.
const std::vector<std::string>& views();

}  // namespace Modes
