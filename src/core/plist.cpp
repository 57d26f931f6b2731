#include "core/plist.h"

#include <iconv.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

namespace Plist {
namespace {

constexpr double since1970 = 978307200;  // property-list dates count from 2001

Value toValue(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return bool(b);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return int64_t(u);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_STRING: case PLIST_KEY: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        Value v = s ? std::string(s) : std::string();
        free(s);
        return v;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return since1970 + sec + usec / 1e6;
    }
    case PLIST_ARRAY: {
        Value list = Value::array();
        for (uint32_t i = 0; i < plist_array_get_size(node); i++) list.push_back(toValue(plist_array_get_item(node, i)));
        return list;
    }
    case PLIST_DICT: {
        Value map = Value::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, it, &key, &item);
            if (!item) break;
            map[key ? key : ""] = toValue(item);
            free(key);
        }
        free(it);
        return map;
    }
    default:
        return nullptr;
    }
}

plist_t toNode(const Value& v) {
    if (v.is_boolean()) return plist_new_bool(v.get<bool>());
    if (v.is_number_integer()) return plist_new_uint(uint64_t(v.get<int64_t>()));
    if (v.is_number()) return plist_new_real(v.get<double>());
    if (v.is_string()) return plist_new_string(v.get<std::string>().c_str());
    if (v.is_array()) {
        auto list = plist_new_array();
        for (auto& e : v) plist_array_append_item(list, toNode(e));
        return list;
    }
    auto map = plist_new_dict();
    if (v.is_object())
        for (auto& [k, e] : v.items()) plist_dict_set_item(map, k.c_str(), toNode(e));
    return map;
}

std::string transcode(std::string_view bytes, const char* from) {
    auto cd = iconv_open("UTF-8", from);
    if (cd == iconv_t(-1)) return {};
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* to = out.data();
    size_t outLeft = out.size();
    auto done = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (done == size_t(-1)) return {};
    out.resize(out.size() - outLeft);
    return out;
}

// The system also reads XML lists written in UTF-16 or UTF-32, marked or not, and UTF-8
// behind a byte-order mark; the library takes only bare UTF-8, so such text is turned into
// that first. Anything else (binary lists included) passes unchanged.
std::string asUtf8(const std::string& bytes) {
    struct Form { std::string_view head; size_t mark; const char* encoding; };
    static const Form forms[] = {
        {{"\xEF\xBB\xBF", 3}, 3, "UTF-8"},
        {{"\x00\x00\xFE\xFF", 4}, 4, "UTF-32BE"},
        {{"\xFF\xFE\x00\x00", 4}, 4, "UTF-32LE"},
        {{"\xFE\xFF", 2}, 2, "UTF-16BE"},
        {{"\xFF\xFE", 2}, 2, "UTF-16LE"},
        {{"\x00\x00\x00<", 4}, 0, "UTF-32BE"},
        {{"<\x00\x00\x00", 4}, 0, "UTF-32LE"},
        {{"\x00<", 2}, 0, "UTF-16BE"},
        {{"<\x00", 2}, 0, "UTF-16LE"},
    };
    std::string_view all(bytes);
    for (auto& f : forms)
        if (all.starts_with(f.head)) return transcode(all.substr(f.mark), f.encoding);
    return bytes;
}

// The parsed tree, freed with the owner.
using Tree = std::unique_ptr<void, decltype(&plist_free)>;

Tree tree(const std::string& given) {
    auto bytes = asUtf8(given);
    plist_t root = nullptr;
    if (!bytes.empty() && bytes.size() <= UINT32_MAX) plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
    return Tree(root, plist_free);
}

std::optional<std::string> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

std::optional<Value> parse(const std::string& given) {
    auto root = tree(given);
    if (!root) return std::nullopt;
    return toValue(root.get());
}

std::optional<Value> read(const std::string& path) {
    auto bytes = contents(path);
    return bytes ? parse(*bytes) : std::nullopt;
}

std::optional<Dictionary> dictionary(const std::string& path) {
    auto bytes = contents(path);
    auto root = bytes ? tree(*bytes) : Tree(nullptr, plist_free);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    Dictionary out{toValue(root.get()), {}};
    for (auto& [key, value] : out.values.items()) {
        auto node = plist_dict_get_item(root.get(), key.c_str());
        if (node && plist_get_node_type(node) == PLIST_DATE) out.dates.insert(key);
    }
    return out;
}

std::string xml(const Value& value) {
    auto node = toNode(value);
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &text, &length);
    std::string out = text ? std::string(text, length) : std::string();
    free(text);
    plist_free(node);
    return out;
}

}  // namespace Plist
