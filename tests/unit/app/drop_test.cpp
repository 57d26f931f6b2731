/*
 * Follows dropped files from the URIs of a drag to the rows the page receives. Page attaches
 * itself to the bridge and collects scripts, settle() waits for the work pool before reading them,
 * and droppedRows() unwraps the single expected event. The last test covers the state kept between
 * a drag's data and its drop.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "app/drop.h"
#include "bridge/bridge.h"
#include "core/paths.h"
#include "core/work.h"
#include "fixtures/home.h"

namespace {

// The page's side: every script the bridge shows it.
struct Page {
    std::mutex lock;
    std::vector<std::string> scripts;
    Page() {
        // The callback holds `this`, so the destructor attaches an empty host before the Page goes
        // away.
        Bridge::attach({.show = [this](const std::string& s) { std::lock_guard h(lock); scripts.push_back(s); },
                        .choose = nullptr,
                        .window = nullptr});
    }
    ~Page() { Bridge::attach({}); }
    std::vector<std::string> settle() {
        // Waits before locking: a task still showing a script needs the same lock, and holding it
        // here would block both.
        Work::wait();
        std::lock_guard h(lock);
        return scripts;
    }
};

// The rows of the one "drop" event, as the page receives them.
Value droppedRows(const std::vector<std::string>& scripts) {
    const std::string head = R"(window.__ev && __ev({"v":"drop"}.v, )";
    EXPECT_EQ(scripts.size(), 1u);
    if (scripts.size() != 1 || !scripts[0].starts_with(head)) return nullptr;
    auto payload = scripts[0].substr(head.size());
    // Cuts the closing `.v)`, so what is left of `{"v":[...]}.v)` is plain JSON with the rows
    // under "v".
    payload = payload.substr(0, payload.size() - std::string(".v)").size());
    return Value::parse(payload, nullptr, false)["v"];
}

}  // namespace

TEST(Drop, OnlyLocalFiles) {
    const std::vector<std::string> uris = {
        "file:///tmp/a%20b.txt", "https://example.com/x.txt", "file://elsewhere/tmp/c.txt",
        "file:///tmp/%D0%BF%D0%B8%D1%81%D1%8C%D0%BC%D0%BE.txt", "file://localhost/tmp/d.txt",
        "not a uri", "",
    };
    // An empty host and "localhost" both count as this machine; another host does not. Percent
    // escapes are decoded as UTF-8.
    EXPECT_EQ(Drop::paths(uris), (std::vector<std::string>{"/tmp/a b.txt", "/tmp/письмо.txt", "/tmp/d.txt"}));
}

TEST(Drop, RowsFollowTheDropOrder) {
    Fixture::allocated(Fixture::path("Documents/one.bin"), 8192);
    Fixture::file(Fixture::path("Documents/two.txt"), "two");
    Fixture::file(Fixture::path("Documents/Old/inside.txt"), "inside");
    Fixture::file(Fixture::path(".ssh/id_rsa"), "secret");
    Page page;
    Drop::dropped({Fixture::path("Documents/two.txt"), Fixture::path("Documents/missing.txt"),
                   Fixture::path("Documents/Old"), Fixture::path(".ssh/id_rsa"), Fixture::path("Documents/one.bin")});
    auto rows = droppedRows(page.settle());
    ASSERT_TRUE(rows.is_array());
    // Five paths give three rows: the missing file and the one under .ssh are left out, and the
    // others keep their places.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "two.txt");
    EXPECT_EQ(rows[1][0], "Old");
    EXPECT_EQ(rows[2][0], "one.bin");
    EXPECT_EQ(rows[2][1], "~/Documents");
    EXPECT_GT(rows[2][2].get<double>(), 0);
    EXPECT_TRUE(rows[2][3].get<std::string>().starts_with("f"));
}

TEST(Drop, CommitsTheDataOfThatDrag) {
    Fixture::file(Fixture::path("Documents/a.txt"), "a");
    auto uri = "file://" + Fixture::path("Documents/a.txt");
    // Only the addresses of these two matter, as the identities of two drags; their values are not
    // read.
    int first = 0, second = 0;
    Page page;

    Drop::keep(&first, {"https://example.com/"});  // a link, no file
    Drop::keep(&first, {});                         // the same drag as text
    EXPECT_FALSE(Drop::commit(&first));

    Drop::keep(&second, {uri});
    Drop::keep(&second, {});   // another form of the same drag does not wipe the files
    // The data now held belongs to the second drag, so the first cannot claim it.
    EXPECT_FALSE(Drop::commit(&first));
    Drop::keep(&second, {uri});
    EXPECT_TRUE(Drop::commit(&second));
    EXPECT_FALSE(Drop::commit(&second));  // once only
    auto rows = droppedRows(page.settle());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "a.txt");
}
