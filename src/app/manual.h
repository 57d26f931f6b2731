#pragma once
#include <optional>
#include <string>

// The manual page and the shells' completion, written from the command line's own table
// (Cli::table), at build time, so they describe exactly what the program takes.
namespace Manual {

std::string page(const std::string& version);                  // roff, Russian, with an English section
std::optional<std::string> completion(const std::string& shell);  // bash, zsh, fish; none for another

}  // namespace Manual
