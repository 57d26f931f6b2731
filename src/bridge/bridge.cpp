/*
 * Carries the page's messages to the backend and sends answers and events back as scripts. receive
 * passes window gestures straight to the host; other messages are decoded and handed to the work
 * pool, where perform runs the command and shows its answer. The host and its own commands are
 * shared between threads, so they are set and copied under hostLock.
 */
#include "bridge/bridge.h"

#include <mutex>

#include "bridge/commands.h"
#include "core/work.h"

namespace Bridge {

std::atomic<bool> onlyLooking = false;

namespace {

std::mutex hostLock;
Host host;

// Returns a copy so that callbacks run with hostLock released: choose may block for long, and a
// callback that calls back into the bridge would otherwise deadlock.
Host current() {
    std::lock_guard hold(hostLock);
    return host;
}

Own owned;

Own ownCommands() {
    std::lock_guard hold(hostLock);
    return owned;
}

void show(const std::string& script) {
    if (auto h = current(); h.show) h.show(script);
}

void perform(int64_t id, const std::string& cmd, const Value& args) {
    // The one place where capture mode refuses: the command's own row says whether it changes anything.
    auto command = Commands::find(cmd);
    if (onlyLooking && command && command->changes) return show(answerScript(id, nullptr, "looking"));
    auto own = ownCommands();
    // The table's command runs only when the host's own commands answer none.
    auto result = own ? own(cmd, args) : std::nullopt;
    if (!result && command) result = command->run(args);
    if (!result) return show(answerScript(id, nullptr, "unknown"));
    show(answerScript(id, *result, std::nullopt));
}

}  // namespace

void attach(Host h) {
    std::lock_guard hold(hostLock);
    host = std::move(h);
}

void first(Own commands) {
    std::lock_guard hold(hostLock);
    owned = std::move(commands);
}

void receive(const std::string& body) {
    if (body == "drag" || body.starts_with("look:") || body.starts_with("reveal:")) {
        if (auto h = current(); h.window) h.window(body);
        return;
    }
    auto request = decode(body);
    if (!request) return;
    Work::submit([r = std::move(*request)] { perform(r.id, r.cmd, r.args); });
}

void emit(const std::string& name, const Value& payload) {
    if (auto h = current(); h.event) return h.event(name, payload);
    show(eventScript(name, payload));
}

std::vector<std::string> choose(const Choice& choice) {
    auto h = current();
    return h.choose ? h.choose(choice) : std::vector<std::string>{};
}

void leave() {
    if (auto h = current(); h.leave) h.leave();
}

}  // namespace Bridge
