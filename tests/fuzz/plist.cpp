// The property-list reader, XML and binary: an application's Info.plist is outside input.
#include <cstdint>
#include <string>

#include "core/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto list = Plist::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (list) Plist::xml(*list);
    return 0;
}
