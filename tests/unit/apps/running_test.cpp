/*
 * Checks how the program tells that an application is running, using a live process rather than a
 * stub. A bundle is built in the test home, its executable is replaced by a copy of sleep, and the
 * same questions are asked before the start, while it runs and after it ends. The answers come
 * both straight from Apps and through the apps.busy command, which needs the id that the listing
 * gave the bundle.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "apps/apps.h"
#include "bridge/commands.h"
#include "fixtures/bundles.h"
#include "fixtures/home.h"

using namespace Fixture;

extern char** environ;

namespace {

Value busy(const std::string& id) {
    return *Commands::run("apps.busy", {{"id", id}});
}

// The id comes from the row Apps::list gives for this path; empty means the bundle was not listed,
// which the caller checks before going on.
std::string listedId(const std::string& bundlePath) {
    for (auto& row : Apps::list())
        if (row["path"] == bundlePath) return row["id"];
    return "";
}

}  // namespace

// A real program started from inside a bundle is that application running, for exactly as
// long as its process lives.
TEST(Running, ProcessFromTheBundleMakesItBusyUntilItEnds) {
    auto id = "com.example.sleeper." + std::to_string(getpid());  // tests run side by side
    auto bundle = app(path("Applications/Sleeper.app"), id);
    auto exe = bundle + "/Contents/MacOS/Sleeper";
    std::filesystem::copy_file("/bin/sleep", exe, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    opened(bundle, 400);
    auto finding = listedId(bundle);
    ASSERT_FALSE(finding.empty());
    EXPECT_EQ(busy(finding), false);
    EXPECT_FALSE(Apps::isRunningAt(bundle));

    pid_t pid = 0;
    std::string seconds = "300";
    // posix_spawn wants a null-terminated array of writable strings, hence data() on named strings
    // that outlive the call.
    char* argv[] = {exe.data(), seconds.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);

    EXPECT_EQ(busy(finding), true);
    EXPECT_TRUE(Apps::isRunning(id));
    EXPECT_TRUE(Apps::isRunningAt(bundle));
    bool seen = false;
    for (auto& running : Apps::running()) {
        if (running.bundle != bundle) continue;
        seen = true;
        EXPECT_EQ(running.bundleId, id);
        EXPECT_EQ(running.name, "Sleeper");
        EXPECT_EQ(running.pids, std::vector<int>{pid});
        EXPECT_LT(std::fabs(running.launched - now()), 30);  // a boot-relative clock, in whole seconds
    }
    EXPECT_TRUE(seen);
    // Starting it read the executable: the application was opened just now.
    auto used = Apps::used(bundle);
    ASSERT_TRUE(used);
    EXPECT_LT(std::fabs(*used - now()), 3600);

    kill(pid, SIGTERM);
    // kill only sends the signal; waiting lets the process end and reaps it, so no zombie with
    // this pid is left when busy is asked again.
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(busy(finding), false);
    EXPECT_FALSE(Apps::isRunning(id));
    EXPECT_FALSE(Apps::isRunningAt(bundle));
}

TEST(Running, EmptyOrUnknownAsksNothing) {
    EXPECT_FALSE(Apps::isRunning(""));
    EXPECT_FALSE(Apps::isRunningAt(""));
    EXPECT_EQ(busy("f999999"), false);
    EXPECT_EQ(busy(""), false);
    EXPECT_EQ(*Commands::run("apps.busy", Value::object()), false);
}
