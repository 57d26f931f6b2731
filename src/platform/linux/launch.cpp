#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/plist.h"
#include "core/shell.h"
#include "platform/os.h"

extern char** environ;

namespace os {

std::optional<int> detach(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attr);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    // A session of its own: closing our window or terminal does not take it along.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, Shell::where(tool).c_str(), &files, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (failed) return std::nullopt;
    return pid;
}

bool launch(const std::string& bundle) {
    auto info = Plist::read(bundle + "/Contents/Info.plist");
    if (!info || !info->is_object()) return false;
    auto it = info->find("CFBundleExecutable");
    if (it == info->end() || !it->is_string()) return false;
    auto name = it->get<std::string>();
    if (name.empty() || name.find('/') != std::string::npos) return false;
    auto pid = detach(bundle + "/Contents/MacOS/" + name, {});
    // Reaped when it ends, so a program opened and closed again leaves no zombie behind.
    if (pid) std::thread([pid = *pid] { waitpid(pid, nullptr, 0); }).detach();
    return pid.has_value();
}

}  // namespace os
