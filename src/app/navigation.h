#pragma once
#include <optional>
#include <string>

// The view shows the local page and nothing else. Outside addresses open only through the
// "open" command, never inside the window.
namespace Navigation {

// Whether the view may go to `uri`: only the program's own load (not a link, a form, a reload
// or a new window) of the page's own file `page`, with or without a fragment.
bool allowed(const std::string& uri, bool byProgram, const std::string& page);

// The file of this machine a file: address names, unescaped; none for any other address.
std::optional<std::string> file(const std::string& uri);

}  // namespace Navigation
