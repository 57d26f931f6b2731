#include "bridge/bridge.h"

#include <cmath>

// The text form of what crosses the bridge: requests as the page posts them, answers and events
// as scripts the page runs. Pure functions of their input, shared by both hosts.
namespace Bridge {
namespace {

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

}  // namespace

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
