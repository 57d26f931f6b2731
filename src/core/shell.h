#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

// The one way external tools are started: no shell in between, always with a time limit.
namespace Shell {

struct Ran { int code; std::string out; };       // code -1: the tool could not be started
struct Said { bool ok; std::string out; bool cancelled = false; };  // cancelled: the person said no

Ran run(const std::string& tool, const std::vector<std::string>& args, double timeout = 30,
        bool both = false, const std::optional<std::map<std::string, std::string>>& env = std::nullopt);
Said script(const std::string& source, double timeout = 120);  // the system's script runner
Said admin(const std::string& line, double timeout = 300);     // a shell line with administrator rights
std::string quoted(const std::string& text);                   // for a double-quoted script literal
std::string argument(const std::string& text);                 // one word of an administrator line, single-quoted

// Where a tool path really points. Tests send every tool to a folder of fakes by its file name.
std::string where(const std::string& tool);
void redirect(const std::string& folder);  // "" undoes it
bool present(const std::string& tool);     // whether the tool is there to run

}  // namespace Shell
