// The bridge's message decoding and value encoding: any text the page (or anything posing as
// it) sends is decoded without harm, and whatever it carries encodes to one valid script value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    auto request = Bridge::decode(body);
    if (!request) return 0;
    auto text = Bridge::js(request->args);
    if (!text.starts_with("{\"v\":") || !Value::accept(text)) abort();
    Bridge::answerScript(request->id, request->args, request->cmd);
    return 0;
}
