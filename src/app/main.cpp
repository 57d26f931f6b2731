#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/cli.h"
#include "app/manual.h"
#include "app/modes.h"
#include "app/selftest.h"
#include "background/agent.h"
#include "background/updater.h"
#include "bridge/pipe.h"
#include "core/modules.h"

namespace {

// Capture and end-to-end runs need no one to look at them: where there is no display they run
// under a virtual one, so `--shots` works on a server too.
int headless(int argc, char** argv) {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    std::vector<std::string> words = {"xvfb-run", "-a", self.empty() ? argv[0] : self};
    words.insert(words.end(), argv + 1, argv + argc);
    std::vector<char*> args;
    for (auto& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::cerr << "brinefold: нет дисплея, а xvfb-run не запускается\n";
    return 1;
}

// The window's code and its toolkit are loaded only here, so the modes without a window start
// small and fast.
int windowed(const Modes::Start& start) {
    std::string said;
    auto run = reinterpret_cast<int (*)(const Modes::Start&)>(Modules::find("window", "brinefold_window_run", &said));
    if (!run) {
        std::cerr << "brinefold: окно не открывается: " << said << "\n";
        return 1;
    }
    int status = run(start);
    // Commands may still run on the work pool when the window has closed (the home figures it
    // asked for, a comparison): exit's teardown of the program's tables would pull them from
    // under those commands. Nothing needs tearing down, as the journal and the settings are saved
    // at every change, so the process ends here, as it would if it were killed.
    std::cout.flush();
    std::cerr.flush();
    fflush(nullptr);
    _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    auto start = Modes::read(std::vector<std::string>(argv + 1, argv + argc));
    if (!start.command.empty()) return Cli::run(start.command);
    if (start.help) return Cli::usage(std::cout), 0;
    if (start.man) return std::cout << Manual::page(Updater::version()), 0;
    if (start.completion) {
        auto script = Manual::completion(*start.completion);
        if (!script) std::cerr << "brinefold: дополнение есть для bash, zsh и fish\n";
        return script ? (std::cout << *script, 0) : 2;
    }
    if (start.pipe) return Pipe::serve(std::cin, STDOUT_FILENO);
    if (start.selftest) return Selftest::run(*start.selftest, std::cout);
    if (start.agent) {
        Agent::round();
        return 0;
    }
    bool unattended = start.shots || start.proof;
    if (unattended && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return headless(argc, argv);
    return windowed(start);
}
