#include "app/proof.h"

#include <filesystem>
#include <fstream>

#include "core/paths.h"
#include "platform/os.h"
#include "removal/registry.h"

namespace Proof {
namespace {

Value make() {
    std::error_code ec;
    std::filesystem::remove_all(box(), ec);
    std::filesystem::create_directories(box(), ec);
    std::ofstream(box() + "/proof.txt") << "Brinefold end-to-end check\n";
    if (!isFolder(box())) return {{"id", nullptr}, {"path", tilde(box())}};
    auto id = Registry::add(box(), treeSize(box()), Rule::cache, os::cacheHome());
    return {{"id", id}, {"path", tilde(box())}};
}

// Judged by looking at the disk, so a box that was already gone also counts as removed.
bool end() {
    std::error_code ec;
    std::filesystem::remove_all(box(), ec);
    return !exists(box());
}

}  // namespace

// In the user's cache folder, where a Linux home has one (never a ~/Library of our making).
std::string box() {
    return os::cacheHome() + "/" + BUNDLE() + ".selftest";
}

std::optional<Value> run(const std::string& cmd, const Value&) {
    if (cmd == "proof.make") return make();
    // Looks for the file inside, so an empty folder brought back does not count as restored.
    if (cmd == "proof.there") return exists(box() + "/proof.txt");
    if (cmd == "proof.end") return end();
    return std::nullopt;
}

}  // namespace Proof

namespace Proof {

// Every call is recorded with its value or its error; one that gets no answer within a
// minute is recorded as lost, so the record is always written.
const std::string& script() {
    // Each await holds back the next step, because later steps use earlier answers: the id from
    // proof.make goes to trash, and the op from trash goes to undo.
    static const std::string text = R"JS(
if (typeof bf !== 'function') throw new Error('the page has no command function');
const calls = [];
const step = (cmd, args = {}) => new Promise(resolve => {
    const record = { cmd, args };
    const done = () => { clearTimeout(timer); calls.push(record); resolve(record); };
    const timer = setTimeout(() => { record.lost = true; calls.push(record); resolve(record); }, 60000);
    bf(cmd, args).then(value => { record.value = value; done(); },
                       error => { record.error = String(error && error.message || error); done(); });
});
await step('env');
const made = await step('proof.make');
const id = made.value && made.value.id;
await step('proof.there');
const moved = await step('trash', { ids: id ? [id] : [] });
await step('proof.there');
await step('undo', { op: moved.value && moved.value.op || 0 });
await step('proof.there');
await step('trash', { ids: ['f0', 'nothing', ''] });
const apps = await step('apps');
const first = Array.isArray(apps.value) && apps.value.length ? apps.value[0].id : '';
await step('apps.parts', { id: first || '' });
await step('home');
await step('dev');
await step('proof.end');
return JSON.stringify({ calls });
)JS";
    return text;
}

}  // namespace Proof
