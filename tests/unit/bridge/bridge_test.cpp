/*
 * Tests the bridge between the page and the program: request text goes in through Bridge::receive,
 * and the answers come out as JavaScript calls that an attached host collects. Work can run on
 * pool threads, so tests wait for the pool before reading what arrived. The attached host and
 * Bridge::onlyLooking are shared by the whole process and are put back after use. The last tests
 * cover the readers for command arguments and the worker pool itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "bridge/bridge.h"
#include "bridge/commands.h"
#include "core/work.h"

namespace {

// A host that keeps what the bridge shows the page.
struct Page {
    // Guards both lists, since the bridge may call the host from several threads at once.
    std::mutex lock;
    std::vector<std::string> scripts, window;
    Page() {
        Bridge::attach({
            .show = [this](const std::string& s) { std::lock_guard h(lock); scripts.push_back(s); },
            .choose = nullptr,
            .window = [this](const std::string& m) { std::lock_guard h(lock); window.push_back(m); },
        });
    }
    // The callbacks hold this object's address, so they are detached before its lists are
    // destroyed.
    ~Page() { Bridge::attach({}); }
    // Returns a copy of everything shown since the page was made, not just what is new, so counts
    // add up over several calls.
    std::vector<std::string> settle() {
        // Waits before taking the lock; a worker calling show needs the same lock, and holding it
        // here would block both for good.
        Work::wait();
        std::lock_guard h(lock);
        return scripts;
    }
};

}  // namespace

TEST(Bridge, Encoding) {
    struct Case { Value value; const char* js; };
    const Case cases[] = {
        {nullptr, R"({"v":null})"},
        {"текст", R"({"v":"текст"})"},
        {"a\u2028b\u2029c", R"({"v":"a\u2028b\u2029c"})"},
        {Value::parse(R"({"z":1,"a":[1,2.5,"x"]})"), R"({"v":{"z":1,"a":[1,2.5,"x"]}})"},
        {std::nan(""), R"({"v":null})"},
        {Value::array({1, INFINITY}), R"({"v":null})"},
        {"bad \xFF text", "{\"v\":\"bad \xEF\xBF\xBD text\"}"},
        {"</script><b>", R"({"v":"</script><b>"})"},
    };
    for (auto& c : cases) EXPECT_EQ(Bridge::js(c.value), c.js) << c.js;
}

TEST(Bridge, Scripts) {
    // The third argument is the error, or null on success. The window.__bf && in front makes the
    // script do nothing on a page that hasn't defined the function.
    EXPECT_EQ(Bridge::answerScript(3, nullptr, "unknown"), R"(window.__bf && __bf(3, {"v":null}.v, {"v":"unknown"}.v))");
    EXPECT_EQ(Bridge::answerScript(12, Value::array({1, "a"}), std::nullopt),
              R"(window.__bf && __bf(12, {"v":[1,"a"]}.v, null))");
    EXPECT_EQ(Bridge::eventScript("found", Value::array({"~/Library/Caches", 1.25})),
              R"(window.__ev && __ev({"v":"found"}.v, {"v":["~/Library/Caches",1.25]}.v))");
}

TEST(Bridge, MalformedRequestsGetNoAnswer) {
    Page page;
    // 100,000 levels of arrays in the arguments once overflowed the stack and ended the process.
    auto deep = R"({"id":4,"cmd":"env","args":{"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    for (auto& body : std::vector<std::string>{R"(not json)", R"([1,2])", R"({"id":"3","cmd":"env"})", R"({"id":3.5,"cmd":"env"})",
                                               R"({"cmd":"env"})", R"({"id":3})", R"({"id":3,"cmd":7})", R"("text")", "",
                                               R"({"id":18446744073709551615,"cmd":"nope"})",  // once id -1
                                               R"({"id":9223372036854775808,"cmd":"nope"})",
                                               R"({"id":1e30,"cmd":"nope"})", deep})
        Bridge::receive(body);
    // Silence is expected even where an id could be read, as in {"id":3}, which has no command.
    EXPECT_TRUE(page.settle().empty());
    // This id is 2^63 - 1, the largest a signed 64-bit integer holds; the refused
    // 9223372036854775808 is one more. A few levels of nesting are still accepted.
    Bridge::receive(R"({"id":9223372036854775807,"cmd":"nope","args":{"x":[[[["ok"]]]]}})");
    EXPECT_EQ(page.settle(), std::vector<std::string>{
        R"(window.__bf && __bf(9223372036854775807, {"v":null}.v, {"v":"unknown"}.v))"});
}

TEST(Bridge, UnknownAndLooking) {
    Page page;
    // The arguments are a number and not an object, yet the request is still answered.
    Bridge::receive(R"({"id":3,"cmd":"nope","args":5})");
    auto scripts = page.settle();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], R"(window.__bf && __bf(3, {"v":null}.v, {"v":"unknown"}.v))");

    Bridge::onlyLooking = true;
    Bridge::receive(R"({"id":4,"cmd":"trash","args":{"ids":["f1"]}})");
    Bridge::receive(R"({"id":5,"cmd":"nope"})");
    scripts = page.settle();
    // Reset before the assertions, because a failing ASSERT leaves the test at once and the mode
    // would carry over to later tests.
    Bridge::onlyLooking = false;
    ASSERT_EQ(scripts.size(), 3u);
    // Searches the list because the answers to 4 and 5 may arrive in either order.
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), R"(window.__bf && __bf(4, {"v":null}.v, {"v":"looking"}.v))"),
              scripts.end());
}

TEST(Bridge, WindowMessagesGoToTheHost) {
    Page page;
    // These are plain words and not JSON. "drag" has to match as a whole, so "dragx" is dropped,
    // while "look:" and "reveal:" match as prefixes, even with nothing after them.
    for (auto body : {"drag", "look:light", "look:", "reveal:~/x", "dragx"}) Bridge::receive(body);
    page.settle();
    EXPECT_EQ(page.window, (std::vector<std::string>{"drag", "look:light", "look:", "reveal:~/x"}));
}

// Capture mode only looks: whatever would remove, install, fetch an update, open another program
// or change a setting is refused before it runs; what only reads is answered.
TEST(Bridge, CaptureModeRefusesEveryCommandThatChangesAnything) {
    Page page;
    const std::vector<std::string> changing = {
        "trash", "undo", "bin.empty", "apps.remove", "start.set", "ext.set", "upd.open", "maint.run", "system.run", "priv.wipe",
        "priv.revoke", "photo.del", "dup.trash", "shred.run", "shred.pick", "pref", "skip.add", "skip.del", "update.check",
        "update.install", "quit", "limited", "open"};
    Bridge::onlyLooking = true;
    int id = 0;
    // Ids count up from 1, so command i is changing[i - 1] in the check below. No arguments are
    // sent, as the refusal has to come before they matter.
    for (auto& cmd : changing) Bridge::receive(R"({"id":)" + std::to_string(++id) + R"(,"cmd":")" + cmd + R"("})");
    // An id well above those of the list, for a command that only reads. The unknown item gives an
    // empty list and no error.
    Bridge::receive(R"({"id":100,"cmd":"apps.parts","args":{"id":"f404"}})");
    auto scripts = page.settle();
    Bridge::onlyLooking = false;
    for (int i = 1; i <= id; i++)
        EXPECT_NE(std::find(scripts.begin(), scripts.end(),
                            "window.__bf && __bf(" + std::to_string(i) + R"(, {"v":null}.v, {"v":"looking"}.v))"),
                  scripts.end())
            << changing[i - 1];
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), R"(window.__bf && __bf(100, {"v":[]}.v, null))"), scripts.end());
}

TEST(Bridge, EventsFromAnyThread) {
    Page page;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) threads.emplace_back([i] { Bridge::emit("shred", i); });
    for (auto& t : threads) t.join();
    // Checks that no event is lost; their order is left open.
    EXPECT_EQ(page.settle().size(), 8u);
}

TEST(Args, ByKeyWithDefaults) {
    // Mixes types on purpose. A value of the wrong type gives the default, and lists drop items
    // that don't fit. A single number is cut to an integer, so 2.9 reads as 2, but 4.5 in a list
    // of integers is left out.
    auto args = Value::parse(R"({"id":"f1","op":7,"f":2.9,"on":true,"ids":["a",1,"b",null],"n":[1,"2",3,4.5]})");
    EXPECT_EQ(Args::text(args, "id"), "f1");
    EXPECT_EQ(Args::text(args, "op"), "");
    EXPECT_EQ(Args::text(args, "missing", "x"), "x");
    EXPECT_EQ(Args::number(args, "op", 0), 7);
    EXPECT_EQ(Args::number(args, "f", 0), 2);
    EXPECT_EQ(Args::number(args, "id", -1), -1);
    EXPECT_EQ(Args::number(args, "missing", -1), -1);
    EXPECT_TRUE(Args::flag(args, "on"));
    EXPECT_FALSE(Args::flag(args, "op"));
    EXPECT_EQ(Args::strings(args, "ids"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Args::strings(args, "id").empty());
    EXPECT_EQ(Args::integers(args, "n"), (std::vector<int64_t>{1, 3}));
    EXPECT_TRUE(Args::strings(Value(5), "ids").empty());
}

// A thousand commands at once wait in the queue for a bounded number of workers (they once
// started a thread each, and a memory limit ended the process); all of them run.
TEST(Work, BoundedPoolRunsEverything) {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0, most = 0, ran = 0;
    bool release = false;
    for (int i = 0; i < 1000; i++)
        Work::submit([&] {
            std::unique_lock hold(lock);
            most = std::max(most, ++running);
            changed.notify_all();
            // Holds the worker inside its task, so running can climb to the pool's limit; waiting
            // gives up the lock for the others.
            changed.wait(hold, [&] { return release; });
            running--;
            ran++;
        });
    {
        std::unique_lock hold(lock);
        // The time limit turns a pool that never fills into a failed check instead of a hang, and
        // the tasks are released either way.
        changed.wait_for(hold, std::chrono::seconds(20), [&] { return running == Work::most; });
        EXPECT_EQ(running, Work::most);
        release = true;
        changed.notify_all();
    }
    Work::wait();
    EXPECT_EQ(ran, 1000);
    // The peak equals the limit: the pool was filled, and no worker ran beyond it.
    EXPECT_EQ(most, Work::most);
}

// A slow task never holds up a quick one: the pool grows a worker when none is free.
TEST(Work, SlowTaskDelaysNothing) {
    std::mutex lock;
    std::condition_variable changed;
    bool release = false, quickDone = false;
    Work::submit([&] {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return release; });
    });
    // These are queued ahead of the quick task, which has to get through while the slow one still
    // holds its worker.
    for (int i = 0; i < 3; i++) Work::submit([] {});
    Work::submit([&] {
        std::lock_guard hold(lock);
        quickDone = true;
        changed.notify_all();
    });
    {
        std::unique_lock hold(lock);
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return quickDone; }));
        // Set only after the wait for quickDone, so the slow task can't have finished first and
        // made room for the quick one.
        release = true;
        changed.notify_all();
    }
    Work::wait();
}
