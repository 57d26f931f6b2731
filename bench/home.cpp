// Lists, for bench/linux-home, every path Brinefold would remove on the home HOME points to:
// the rows of the cleaning, developer and messenger views and the privacy traces, one line of
// JSON each: {"view", "path", "bytes", "chosen"}; a database cleared inside has "inside": 1.
// Takes no options; HOME and the XDG variables decide the home.
#include <iostream>
#include <string>

#include "core/paths.h"
#include "removal/registry.h"
#include "scanners/junk.h"
#include "scanners/spots.h"
#include "system/privacy.h"

namespace {

void say(const char* view, const std::string& path, int64_t bytes, bool chosen, bool inside = false) {
    Value line = {{"view", view}, {"path", path}, {"bytes", bytes}, {"chosen", chosen ? 1 : 0}};
    if (inside) line["inside"] = 1;
    std::cout << line.dump() << "\n";
}

void found(const char* view, const Value& ids, bool chosen) {
    for (auto& id : ids)
        if (auto f = Registry::get(id.get<std::string>())) say(view, f->path, f->size, chosen);
}

}  // namespace

int main() {
    auto junk = Junk::scan();
    for (auto& cat : junk["cats"]) {
        if (!cat.contains("sub")) continue;
        for (auto& row : cat["sub"]) found(cat["key"].get<std::string>() == "logs" ? "logs" : "junk", row[3], row[2] == 1);
    }
    for (auto& row : Spots::devList()) found("dev", row["ids"], true);
    for (auto& row : Spots::chatList()) found("msg", row["ids"], true);
    for (auto& t : Privacy::build()) {
        for (auto& f : t.files)
            if (exists(f)) say("priv", f, treeSize(f), t.on == 1);
        for (auto& f : t.inside) say("priv", f, treeSize(f), t.on == 1, true);
    }
}
