/*
 * Drives the real executable from end to end: lists an application, asks for its leftovers,
 * trashes the whole set and undoes that, checking the disk after the last two. Pipe starts the
 * program and exchanges lines with it. The steps depend on each other: apps gives the id that
 * apps.parts needs, the ids of the parts go to trash, and the op in its answer is what undo takes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/paths.h"
#include "fixtures/bundles.h"
#include "fixtures/home.h"

using namespace Fixture;
namespace fs = std::filesystem;

namespace {

// The program's stdio host, asked one request at a time as the page would.
class Pipe {
public:
    // Two pipes join the processes: in carries requests to the child's standard input, out brings
    // its standard output back. The child leaves with _exit when execl fails, so it does not run
    // on into the rest of the test.
    explicit Pipe(const std::string& exe) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        child = fork();
        if (child == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(exe.c_str(), exe.c_str(), "--pipe", nullptr);
            _exit(127);
        }
        // The parent must drop the child's ends: while it still held out[1], reading answers would
        // not reach end of file after the child ended.
        close(in[0]);
        close(out[1]);
        requests = fdopen(in[1], "w");
        answers = fdopen(out[0], "r");
    }

    ~Pipe() {
        // Closing requests gives the host end of input. It has to come before waitpid, which could
        // otherwise wait on a host that is itself waiting for a line.
        if (requests) fclose(requests);
        if (answers) fclose(answers);
        if (child > 0) waitpid(child, nullptr, 0);
    }

    // The value answered, or {"failed": the line} for an error or a lost answer.
    Value ask(const std::string& cmd, const Value& args = Value::object()) {
        auto id = ++last;
        auto request = Value{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        fputs(request.c_str(), requests);
        fflush(requests);
        // The answer is a script call, such as window.__bf && __bf(1, {"v":false}.v, null) for the
        // first request. Cutting off head and tail leaves {"v":false}, which is plain JSON. The
        // comma in head keeps request 1 from matching answer 10.
        auto head = "window.__bf && __bf(" + std::to_string(id) + ", ";
        const std::string tail = ".v, null)";
        char* line = nullptr;
        size_t capacity = 0;
        std::string text;
        // Lines that do not start with this request's head are skipped. At end of file text still
        // holds the last line read, so the check below turns it into a failure that shows it.
        while (getline(&line, &capacity, answers) > 0) {
            text = line;
            if (text.ends_with("\n")) text.pop_back();
            if (text.starts_with(head)) break;
        }
        free(line);
        if (!text.starts_with(head) || !text.ends_with(tail)) return {{"failed", text}};
        auto wrapped = Value::parse(text.substr(head.size(), text.size() - head.size() - tail.size()), nullptr, false);
        return wrapped.is_object() ? wrapped["v"] : Value{{"failed", text}};
    }

private:
    pid_t child = -1;
    FILE* requests = nullptr;
    FILE* answers = nullptr;
    int64_t last = 0;
};

// The rows of "apps" for this test's home, the machine's own /Applications aside.
Value atHome(const Value& rows) {
    Value out = Value::array();
    for (auto& row : rows)
        if (row["path"].get<std::string>().starts_with(home() + "/")) out.push_back(row);
    return out;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace

// An application goes to the Trash with everything it left behind in one deed, and comes
// back whole with one undo. The program runs from a copy of its own bundle among the
// applications, and never offers itself.
TEST(Uninstall, ThroughTheStdioHostAndBack) {
    const std::string b = "com.example.notes";
    auto notes = app(path("Applications/Notes.app"), b);
    const std::vector<std::string> left = {
        "Library/Application Support/" + b + "/notes.db", "Library/Caches/" + b + "/cache.bin",
        "Library/Preferences/" + b + ".plist", "Library/LaunchAgents/" + b + ".helper.plist",
        "Library/Group Containers/ABCDE12345." + b + "/shared.db", "Library/Caches/Notes/old.bin"};
    for (auto& item : left) file(path(item), "kept: " + item);
    file(path("Library/Caches/com.example.other/keep"), "not ours");

    auto self = path("Applications/Brinefold.app");
    fs::create_directories(self + "/Contents/MacOS");
    fs::copy_file(fs::path(BRINEFOLD_EXE).parent_path().parent_path() / "Info.plist", self + "/Contents/Info.plist");
    fs::copy_file(BRINEFOLD_EXE, self + "/Contents/MacOS/brinefold");
    Pipe pipe(self + "/Contents/MacOS/brinefold");

    auto apps = pipe.ask("apps");
    ASSERT_TRUE(apps.is_array()) << apps;
    apps = atHome(apps);
    ASSERT_EQ(apps.size(), 1u) << apps;  // Notes only: the running program is not offered
    EXPECT_EQ(apps[0]["path"], notes);
    auto id = apps[0]["id"];
    EXPECT_EQ(pipe.ask("apps.busy", {{"id", id}}), false);

    auto parts = pipe.ask("apps.parts", {{"id", id}});
    ASSERT_TRUE(parts.is_array()) << parts;
    // The application itself plus the six entries of left.
    ASSERT_EQ(parts.size(), 7u) << parts;
    EXPECT_EQ(parts[0][0], "~/Applications/Notes.app");
    EXPECT_EQ(parts[0][3], id);
    Value ids = Value::array();
    for (auto& row : parts) ids.push_back(row[3]);

    auto moved = pipe.ask("trash", {{"ids", ids}});
    EXPECT_EQ(moved["n"], 7) << moved;
    EXPECT_EQ(moved["failed"], 0) << moved;
    EXPECT_EQ(moved["why"], "") << moved;
    EXPECT_FALSE(exists(notes));
    for (auto& item : left) EXPECT_FALSE(exists(path(item))) << item;
    EXPECT_TRUE(exists(path("Library/Caches/com.example.other/keep")));
    EXPECT_EQ(atHome(pipe.ask("apps")), Value::array());

    auto back = pipe.ask("undo", {{"op", moved["op"]}});
    EXPECT_EQ(back["n"], 7) << back;
    EXPECT_EQ(back["failed"], 0) << back;
    EXPECT_TRUE(exists(notes + "/Contents/Info.plist"));
    // Each file holds its own relative path, so contents put back in the wrong place would show.
    for (auto& item : left) EXPECT_EQ(contentOf(path(item)), "kept: " + item) << item;
    auto again = atHome(pipe.ask("apps"));
    ASSERT_EQ(again.size(), 1u) << again;
    EXPECT_EQ(again[0]["path"], notes);
}
