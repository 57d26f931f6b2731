/*
 * Starts external programs with posix_spawn, gathers their output through a pipe and returns it
 * with an exit code. `run` is the base: it resolves the path through `where`, spawns the child in
 * its own process group, reads until the pipe closes, then reaps the child while a `Watchdog`
 * thread enforces the time limit. `script` and `admin` build command lines on top of it and turn
 * the exit code into success or a message. The folder set by `redirect` is shared state under
 * `redirectLock` and affects each later lookup.
 */
#include "core/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

extern char** environ;

namespace Shell {
namespace {

std::mutex redirectLock;
std::string fakes;

// Makes output valid UTF-8, putting one U+FFFD in place of each malformed run. The bytes 41 C0 AF
// 42 become A, U+FFFD, B: C0 fails the two-byte check, and AF is skipped along with it.
std::string repaired(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0, n = bytes.size();
    auto cont = [&](size_t k) { return k < n && (uint8_t(bytes[k]) & 0xC0) == 0x80; };
    while (i < n) {
        uint8_t c = bytes[i];
        // The lead byte's high bits give the sequence length; a stray continuation byte such as
        // 0x80 matches none and gets 0, which marks it malformed.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0;
        for (size_t k = 1; ok && k < len; k++) ok = cont(i + k);
        if (ok && len == 2) ok = c >= 0xC2;
        if (ok && len == 3) {
            uint8_t d = bytes[i + 1];
            // E0 followed by less than A0 is an overlong form, and ED followed by A0 or more
            // encodes a UTF-16 surrogate; UTF-8 forbids both.
            ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
        }
        if (ok && len == 4) {
            uint8_t d = bytes[i + 1];
            // F0 below 90 is overlong; F4 from 90 up would pass U+10FFFF, the last code point.
            ok = c <= 0xF4 && !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        if (ok) {
            out.append(bytes, i, len);
            i += len;
            continue;
        }
        out += "\xEF\xBF\xBD";
        i++;
        while (i < n && cont(i)) i++;
    }
    return out;
}

// Inherited variables go in first so that `extra` wins on a shared name; the map leaves one entry
// a name.
std::vector<std::string> environment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; e++) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : extra) merged[k] = v;
    std::vector<std::string> out;
    for (auto& [k, v] : merged) out.push_back(k + "=" + v);
    return out;
}

bool isRegular(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The pointers borrow the strings' own storage, so `texts` must stay alive and unchanged until the
// spawn is over. The closing null is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// A tool asked to end gets this long to do so before it is killed.
constexpr double grace = 3;

// Terminates the child if it is still running when the time is up, and kills it when it
// ignores that; stands down once told.
struct Watchdog {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;

    // The predicate is tested before sleeping, so a `done` set before the thread first waits still
    // ends it at once. The negative pid reaches the group only because `run` makes the child its
    // leader.
    Watchdog(pid_t pid, double seconds) {
        thread = std::thread([this, pid, seconds] {
            std::unique_lock hold(lock);
            auto over = [this] { return done; };
            // The whole process group, so a helper the tool started cannot keep the pipe open.
            if (wake.wait_for(hold, std::chrono::duration<double>(seconds), over)) return;
            kill(-pid, SIGTERM);
            if (!wake.wait_for(hold, std::chrono::duration<double>(grace), over)) kill(-pid, SIGKILL);
        });
    }
    // The lock is released before the join, since the thread must take it again to wake up.
    // Joining keeps the thread from using this object after it is gone.
    ~Watchdog() {
        {
            std::lock_guard hold(lock);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }
};

}  // namespace

std::string where(const std::string& tool) {
    std::lock_guard hold(redirectLock);
    if (fakes.empty()) return tool;
    // With fakes in /tmp/f, /usr/bin/pkexec becomes /tmp/f/pkexec. A name without a slash is kept
    // whole, because npos + 1 wraps to 0.
    return fakes + "/" + tool.substr(tool.rfind('/') + 1);
}

void redirect(const std::string& folder) {
    std::lock_guard hold(redirectLock);
    fakes = folder;
}

Ran run(const std::string& tool, const std::vector<std::string>& args, double timeout, bool both,
        const std::optional<std::map<std::string, std::string>>& env) {
    auto path = where(tool);
    // Directories can pass the X_OK test too, hence the separate check for a regular file.
    if (access(path.c_str(), X_OK) != 0 || !isRegular(path)) return {-1, ""};
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {-1, ""};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipe ends close on exec, but the copy dup2 makes does not inherit that flag, so the tool
    // keeps just its standard streams.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    if (both) posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto argp = pointers(argv);
    std::vector<std::string> envTexts;
    std::vector<char*> envp;
    if (env) {
        envTexts = environment(*env);
        envp = pointers(envTexts);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid;
    int started = posix_spawn(&pid, path.c_str(), &actions, &attributes, argp.data(), env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While the parent holds a write end, the read loop below would never see the end of the
    // output.
    close(pipeEnds[1]);
    if (started != 0) {
        close(pipeEnds[0]);
        return {-1, ""};
    }

    std::string bytes;
    int status = 0;
    {
        // Covers both the reading and the wait, so a tool that closes its output but keeps running
        // is still ended.
        Watchdog watchdog(pid, timeout);
        char buffer[65536];
        for (;;) {
            auto got = read(pipeEnds[0], buffer, sizeof buffer);
            if (got > 0) bytes.append(buffer, size_t(got));
            else if (got == 0 || errno != EINTR) break;
        }
        close(pipeEnds[0]);
        // Reaped only after the pipe is drained: a child blocked on a full pipe would never exit.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    // A tool ended by a signal reports the signal's number, so one that dies of the watchdog's
    // SIGTERM gives 15.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    return {code, repaired(bytes)};
}

namespace {

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool present(const std::string& tool) {
    return access(where(tool).c_str(), X_OK) == 0;
}

Said script(const std::string& source, double timeout) {
    if (!present("/usr/bin/osascript")) return {false, "Сценарии системы здесь недоступны"};
    auto ran = run("/usr/bin/osascript", {"-e", source}, timeout, true);
    return {ran.code == 0, trimmed(ran.out)};
}

Said admin(const std::string& line, double timeout) {
    if (present("/usr/bin/osascript")) {
        // `quoted` protects the line only inside the script literal; the shell still parses it, so
        // its words need `argument` beforehand.
        auto said = script("do shell script \"" + quoted(line) + "\" with administrator privileges", timeout);
        said.cancelled = !said.ok && said.out.find("(-128)") != std::string::npos;  // the dialog's Cancel
        return said;
    }
    // Without the script runner the desktop's own administrator prompt asks for the password.
    if (!present("/usr/bin/pkexec")) return {false, "Нет средства для запроса прав администратора (pkexec)"};
    auto ran = run("/usr/bin/pkexec", {"/bin/sh", "-c", line}, timeout, true);
    if (ran.code == 126) return {false, "Запрос прав администратора отменён", true};
    if (ran.code == 127) return {false, "Права администратора не получены"};
    return {ran.code == 0, trimmed(ran.out)};
}

// Each single quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
// Empty text gives '', still one word.
std::string argument(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

}  // namespace Shell
