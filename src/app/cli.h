#pragma once
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

// The command line for people and scripts: `brinefold SUBCOMMAND ...` works without a window or
// the page, over the page's own command table (Commands::run). Text for people on a terminal,
// one JSON document with --json, in the shapes the bridge answers. The manual page and the
// shells' completion are made from the table below, so they never disagree with it.
namespace Cli {

enum Status { done = 0, nothing = 1, misuse = 2 };  // exit statuses

struct Call {
    std::vector<std::string> operands;
    std::set<std::string> options;  // as given: "--yes"
    bool json = false;
    bool has(const std::string& option) const { return options.contains(option); }
};

struct Option {
    std::string name, ru, en;
};

struct Subcommand {
    std::string name, operands;  // operands as the usage line shows them: "[ЧТО…]"
    int least, most;             // how many operands it takes; most -1: any number
    std::string ru, en;          // what it does, in one line
    std::vector<Option> options; // beside --json and --help, which every subcommand takes
    std::vector<std::string> words;  // what its operands complete to
    std::function<Status(const Call&)> run;
};

const std::vector<Subcommand>& table();
const std::vector<Option>& common();  // --json, --help
const std::vector<Option>& modes();   // the program's options without a subcommand

Status run(const std::vector<std::string>& args);  // a subcommand and its arguments
void usage(std::ostream& out);                      // the list of subcommands

}  // namespace Cli
