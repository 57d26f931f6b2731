#pragma once
#include <istream>

// The stdio host: page messages in, one a line; every answer and event script out, one a line.
// No window: choosers answer as if cancelled and window messages do nothing.
namespace Pipe {

int serve(std::istream& in, int out);  // returns once every command has answered

}  // namespace Pipe
