#include "bridge/bridge.h"

#include <cmath>
#include <mutex>

#include "bridge/commands.h"
#include "core/work.h"

namespace Bridge {

std::atomic<bool> onlyLooking = false;

namespace {

std::mutex hostLock;
Host host;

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

bool finite(const Value& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_structured())
        for (auto& e : v)
            if (!finite(e)) return false;
    return true;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void perform(int64_t id, const std::string& cmd, const Value& args) {
    // The one place where capture mode refuses: the command's own row says whether it changes anything.
    auto command = Commands::find(cmd);
    if (onlyLooking && command && command->changes) return show(answerScript(id, nullptr, "looking"));
    auto own = ownCommands();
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

std::optional<Request> decode(const std::string& body) {
    auto request = parsed(body);
    if (!request.is_object()) return std::nullopt;
    auto id = request.find("id");
    auto cmd = request.find("cmd");
    if (id == request.end() || !id->is_number_integer()) return std::nullopt;
    // An unsigned number beyond the signed range would come back as another id (-1).
    if (id->is_number_unsigned() && id->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    if (cmd == request.end() || !cmd->is_string()) return std::nullopt;
    auto args = request.find("args");
    Value given = args != request.end() && args->is_object() ? *args : Value::object();
    return Request{id->get<int64_t>(), cmd->get<std::string>(), std::move(given)};
}

void emit(const std::string& name, const Value& payload) {
    show(eventScript(name, payload));
}

std::vector<std::string> choose(const Choice& choice) {
    auto h = current();
    return h.choose ? h.choose(choice) : std::vector<std::string>{};
}

void leave() {
    if (auto h = current(); h.leave) h.leave();
}

std::string js(const Value& value) {
    static const std::string fallback = R"({"v":null})";
    Value wrapped = Value::object();
    wrapped["v"] = value;
    if (!finite(wrapped)) return fallback;
    std::string text;
    try {
        // A file name that is not UTF-8 shows with replacement characters rather than
        // blanking the whole answer: the page acts by identifier, never by that text.
        text = wrapped.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
    replaceAll(text, "\u2028", "\\u2028");
    replaceAll(text, "\u2029", "\\u2029");
    return text;
}

std::string answerScript(int64_t id, const Value& value, const std::optional<std::string>& error) {
    return "window.__bf && __bf(" + std::to_string(id) + ", " + js(value) + ".v, " +
           (error ? js(*error) + ".v" : std::string("null")) + ")";
}

std::string eventScript(const std::string& name, const Value& payload) {
    return "window.__ev && __ev(" + js(name) + ".v, " + js(payload) + ".v)";
}

}  // namespace Bridge
