#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/values.h"

// Between the page and the backend. The page posts text messages; command requests run on
// the work pool and are answered with scripts calling the page's __bf; events call __ev.
// The bridge does not know who shows the page: a host (the window, or the stdio pipe) attaches.
namespace Bridge {

struct Choice {
    bool folders;  // folders only, else files and folders
    std::string button, message;
};

struct Host {
    std::function<void(const std::string& script)> show;                       // any thread
    std::function<std::vector<std::string>(const Choice& choice)> choose;      // blocks the worker
    std::function<void(const std::string& message)> window;                   // drag, look:, reveal:
    std::function<void()> leave = {};  // end the program soon, as its own quit would; any thread
    // Events as they are, for a host that draws them itself (the command line); else they are
    // shown as scripts.
    std::function<void(const std::string& name, const Value& payload)> event = {};
};

void attach(Host host);

// Commands of the host's own, tried before the table (the window's end-to-end check); they
// answer none for a name that is not theirs.
using Own = std::function<std::optional<Value>(const std::string& cmd, const Value& args)>;
void first(Own commands);
void receive(const std::string& body);  // a message from the page

// A command request as the page sent it; none for a malformed one (not JSON, nested too deep,
// no integer id within 64 bits, no command name), which gets no answer.
struct Request { int64_t id; std::string cmd; Value args; };
std::optional<Request> decode(const std::string& body);
void emit(const std::string& name, const Value& payload);  // from any thread
std::vector<std::string> choose(const Choice& choice);    // chosen paths; none when cancelled
void leave();  // asks the host to end the program; nothing when it cannot

// The text form of answers and events (wire.cpp, with decode).
std::string js(const Value& value);
std::string answerScript(int64_t id, const Value& value, const std::optional<std::string>& error);
std::string eventScript(const std::string& name, const Value& payload);

extern std::atomic<bool> onlyLooking;  // capture mode: nothing may change

}  // namespace Bridge
