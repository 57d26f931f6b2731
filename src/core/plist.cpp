#include "core/plist.h"

#include <iconv.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "core/paths.h"

namespace Plist {
namespace {

constexpr double since1970 = 978307200;  // property-list dates count from 2001

// The library reads and frees lists recursively, a stack frame a level: a list nested
// 200,000 deep overflows any thread's stack. No real list comes near this depth.
constexpr int deepest = 256;
constexpr size_t largest = 16 << 20;  // bytes of a file read as a list
constexpr uint64_t most = 1 << 20;    // values in a list

// Nesting of an XML list, counted on its tags: every opening tag that does not close itself.
// Over-counting (a "<" in a comment) errs on the side of refusing.
bool xmlShallow(std::string_view text) {
    int open = 0;
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        char next = at + 1 < text.size() ? text[at + 1] : '/';
        if (next == '/') open--;
        else if (next != '?' && next != '!') {
            auto end = text.find('>', at);
            if (end == std::string_view::npos || text[end - 1] != '/') open++;
        }
        if (open > deepest) return false;
    }
    return true;
}

uint64_t bigEndian(std::string_view bytes, size_t at, size_t width) {
    uint64_t n = 0;
    for (size_t k = 0; k < width; k++) n = n << 8 | uint8_t(bytes[at + k]);
    return n;
}

// Whether a binary string (ASCII, or UTF-16 in units of two bytes) holds a zero character;
// one cut short counts as holding it.
bool hasNul(std::string_view b, uint64_t at, uint64_t count, size_t unit) {
    if (at + count * unit > b.size()) return true;
    for (uint64_t k = 0; k < count; k++)
        if (bigEndian(b, at + k * unit, unit) == 0) return true;
    return false;
}

// The objects a binary list's object refers to: array, set and dictionary (keys, then values).
// False when the object is cut short, or is a string holding a NUL.
bool children(std::string_view b, uint64_t at, size_t refSize, std::vector<uint64_t>& out) {
    out.clear();
    if (at >= b.size()) return false;
    uint8_t marker = uint8_t(b[at]);
    int type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD && type != 0x5 && type != 0x6) return true;
    uint64_t count = marker & 15, refs = at + 1;
    if (count == 15) {
        if (refs >= b.size() || uint8_t(b[refs]) >> 4 != 1) return false;
        size_t width = size_t(1) << (uint8_t(b[refs]) & 15);
        if (width > 8 || refs + 1 + width > b.size()) return false;
        count = bigEndian(b, refs + 1, width);
        refs += 1 + width;
    }
    if (count > b.size()) return false;
    if (type == 0x5 || type == 0x6) return !hasNul(b, refs, count, type == 0x6 ? 2 : 1);
    if (type == 0xD) count *= 2;
    if (refs + count * refSize > b.size()) return false;
    for (uint64_t k = 0; k < count; k++) out.push_back(bigEndian(b, refs + k * refSize, refSize));
    return true;
}

// Nesting of a binary list, followed through its object table without recursion. The library
// copies an object once for every reference to it, so the size of that copy is counted too:
// a few hundred bytes of arrays that each name the next one twice would expand without end.
// Each object is measured once; a cycle is refused.
bool binaryShallow(std::string_view b) {
    if (b.size() < 8 + 32) return false;
    size_t trailer = b.size() - 32;
    size_t offSize = uint8_t(b[trailer + 6]), refSize = uint8_t(b[trailer + 7]);
    uint64_t count = bigEndian(b, trailer + 8, 8), root = bigEndian(b, trailer + 16, 8);
    uint64_t table = bigEndian(b, trailer + 24, 8);
    if (offSize < 1 || offSize > 8 || refSize < 1 || refSize > 8 || count > trailer || root >= count) return false;
    if (table > trailer || count * offSize > trailer - table) return false;
    enum : uint8_t { unseen, open, done };
    std::vector<uint8_t> state(count, unseen);
    std::vector<uint64_t> nodes(count, 0);  // of each object done, the nodes its copy makes
    struct Level { uint64_t object; std::vector<uint64_t> refs; uint64_t nodes; };
    std::vector<Level> path;
    std::vector<uint64_t> refs;
    auto enter = [&](uint64_t object) {
        if (path.size() >= size_t(deepest)) return false;
        if (!children(b, bigEndian(b, table + object * offSize, offSize), refSize, refs)) return false;
        state[object] = open;
        path.push_back({object, {refs.rbegin(), refs.rend()}, 1});
        return true;
    };
    if (!enter(root)) return false;
    while (!path.empty()) {
        auto& level = path.back();
        if (level.refs.empty()) {
            auto object = level.object;
            state[object] = done;
            nodes[object] = level.nodes;
            path.pop_back();
            if (!path.empty() && (path.back().nodes += nodes[object]) > most) return false;
            continue;
        }
        uint64_t next = level.refs.back();
        level.refs.pop_back();
        if (next >= count || state[next] == open) return false;
        if (state[next] == done && (level.nodes += nodes[next]) > most) return false;
        if (state[next] == unseen && !enter(next)) return false;
    }
    return true;
}

// The library asserts, ending the process, on a string holding a NUL character (a raw NUL,
// "&#0;" in XML, a zero unit in a binary string); no real list has one.
bool xmlWithoutNul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
        size_t i = at + 2;
        bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) i++;
        uint64_t n = 0;
        size_t digits = 0;
        for (; i < text.size() && isxdigit(uint8_t(text[i])) && (hex || isdigit(uint8_t(text[i]))); i++, digits++)
            n = n * (hex ? 16 : 10) + uint64_t(isdigit(uint8_t(text[i])) ? text[i] - '0' : (text[i] | 32) - 'a' + 10);
        if (digits > 0 && (n == 0 || digits > 8)) return false;
    }
    return true;
}

bool shallow(std::string_view bytes) {
    return bytes.starts_with("bplist") ? binaryShallow(bytes) : xmlShallow(bytes) && xmlWithoutNul(bytes);
}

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

// The parsed tree, freed with the owner; none for what is damaged or built to hurt.
using Tree = std::unique_ptr<void, decltype(&plist_free)>;

Tree tree(const std::string& given) {
    auto bytes = asUtf8(given);
    plist_t root = nullptr;
    if (!bytes.empty() && bytes.size() <= UINT32_MAX && shallow(bytes))
        plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
    return Tree(root, plist_free);
}

}  // namespace

std::optional<Value> parse(const std::string& given) {
    auto root = tree(given);
    if (!root) return std::nullopt;
    return toValue(root.get());
}

std::optional<Value> read(const std::string& path) {
    auto bytes = contents(path, largest);
    return bytes ? parse(*bytes) : std::nullopt;
}

std::optional<Dictionary> dictionary(const std::string& path) {
    auto bytes = contents(path, largest);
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
