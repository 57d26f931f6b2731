/*
 * Starts real system tools through Shell::run and checks exit code, output, time limits and what
 * is left behind in this process. The later tests cover Shell::script and Shell::admin, which use
 * a runner looked up where Shell::redirect points. That setting outlasts a single call, so both
 * tests that change it call redirect again at their end.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include "core/shell.h"

namespace {

// The count includes the two dot entries and the descriptor opendir itself holds, so it is good
// for comparing two calls, not as an exact number.
int openDescriptors() {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir)) n++;
    closedir(dir);
    return n;
}

double timed(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(Shell, RunsWithoutAShell) {
    auto ran = Shell::run("/bin/echo", {"a b", "$HOME", "'q'"});
    EXPECT_EQ(ran.code, 0);
    EXPECT_EQ(ran.out, "a b $HOME 'q'\n");
    EXPECT_EQ(Shell::run("/bin/sh", {"-c", "exit 7"}).code, 7);
}

TEST(Shell, MissingToolStartsNothing) {
    auto ran = Shell::run("/no/such/tool", {});
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for a tool's own answer.
    EXPECT_EQ(ran.code, -1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(Shell::run("/etc/hostname", {}).code, -1);  // not executable
    EXPECT_EQ(Shell::run("/tmp", {}).code, -1);           // a folder
}

TEST(Shell, ErrorsOnlyWhenAskedFor) {
    std::vector<std::string> args = {"-c", "echo out; echo err >&2; echo more"};
    EXPECT_EQ(Shell::run("/bin/sh", args).out, "out\nmore\n");
    EXPECT_EQ(Shell::run("/bin/sh", args, 30, true).out, "out\nerr\nmore\n");
}

TEST(Shell, TimeLimitKeepsWhatWasWritten) {
    Shell::Ran ran;
    // The background sleep inherits the output pipe. Waiting for the pipe to close after ending
    // the shell alone could take the full 30 seconds, which the bound of 10 rules out.
    double took = timed([&] { ran = Shell::run("/bin/sh", {"-c", "echo started; sleep 30 & wait"}, 0.5); });
    EXPECT_LT(took, 10);
    // The lower bound shows that the limit was really waited for and the tool did not just fail
    // early.
    EXPECT_GE(took, 0.4);
    EXPECT_NE(ran.code, 0);
    EXPECT_EQ(ran.out, "started\n");
}

// A tool that ignores the request to end is killed after a short grace, never holding its
// worker for ever.
TEST(Shell, ToolIgnoringTerminationIsKilled) {
    Shell::Ran ran;
    double took = timed([&] { ran = Shell::run("/bin/sh", {"-c", "trap '' TERM; echo deaf; sleep 60"}, 0.3); });
    EXPECT_LT(took, 30);
    // For a tool ended by a signal, the code is the signal's number, here 9.
    EXPECT_EQ(ran.code, SIGKILL);
    EXPECT_EQ(ran.out, "deaf\n");
}

TEST(Shell, EnvironmentMergedForTheChildOnly) {
    setenv("BF_PARENT", "parent", 1);
    setenv("BF_KEPT", "kept", 1);
    // The given variables are laid over the inherited ones: BF_PARENT is overridden, BF_KEPT
    // passes through and BF_NEW is added.
    auto ran = Shell::run("/bin/sh", {"-c", "echo $BF_PARENT $BF_KEPT $BF_NEW"}, 30, false,
                          std::map<std::string, std::string>{{"BF_PARENT", "child"}, {"BF_NEW", "new"}});
    EXPECT_EQ(ran.out, "child kept new\n");
    EXPECT_STREQ(getenv("BF_PARENT"), "parent");
    EXPECT_EQ(Shell::run("/bin/sh", {"-c", "echo $BF_PARENT"}).out, "parent\n");
}

TEST(Shell, RepairsBrokenText) {
    // printf turns the octal escapes into bytes: a stray FF, a lone lead byte C3, a valid é, and
    // ED A0 80, an encoded surrogate. Each broken sequence becomes one replacement character, the
    // three-byte surrogate included.
    auto ran = Shell::run("/usr/bin/printf", {"ok \\377 \\303 \\303\\251 \\355\\240\\200 end"});
    EXPECT_EQ(ran.out, "ok \xEF\xBF\xBD \xEF\xBF\xBD é \xEF\xBF\xBD end");
}

TEST(Shell, LeavesNoDescriptorsNorZombies) {
    int before = openDescriptors();
    for (int i = 0; i < 20; i++) Shell::run("/bin/true", {});
    // A run cut off by its time limit takes a different way out, and must clean up just as well.
    Shell::run("/bin/sleep", {"5"}, 0.1);
    EXPECT_EQ(openDescriptors(), before);
    // With WNOHANG, 0 would mean a child still running and a positive number a zombie just reaped;
    // -1 means there are no children.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left to reap
}

TEST(Shell, Quoted) {
    EXPECT_EQ(Shell::quoted("plain text"), "plain text");
    EXPECT_EQ(Shell::quoted(R"(say "hi")"), R"(say \"hi\")");
    EXPECT_EQ(Shell::quoted(R"(a\b)"), R"(a\\b)");
    // Backslash and quote are each escaped, so these two characters become four. No surrounding
    // quotes are added.
    EXPECT_EQ(Shell::quoted(R"(\")"), R"(\\\")");
}

TEST(Shell, ScriptRunnerAbsentAnswersAtOnce) {
    Shell::redirect("/nonexistent");
    auto said = Shell::script("return 1");
    EXPECT_FALSE(said.ok);
    EXPECT_FALSE(said.out.empty());
    Shell::redirect("");
}

TEST(Shell, ScriptTrimsTheAnswer) {
    Shell::redirect(TOOLS_DIR);
    auto said = Shell::script("word");
    EXPECT_TRUE(said.ok);
    EXPECT_EQ(said.out, "word");
    EXPECT_FALSE(Shell::script("error here").ok);
    auto admin = Shell::admin(R"(echo "a\b")");
    EXPECT_TRUE(admin.ok);
    // The command is escaped before it goes inside the quotes of "do shell script", so its own
    // quotes cannot end that string and its single backslash is doubled.
    EXPECT_EQ(admin.out, R"(do shell script "echo \"a\\b\"" with administrator privileges)");
    Shell::redirect("");
}
