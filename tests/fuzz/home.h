#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

// Each fuzz process works in a home of its own, so the files it writes never touch a real one
// (the XDG folders too, which a developer's session may set), and it is gone when the run ends.
inline void ownHome() {
    static std::string home = "/tmp/bf-fuzz-XXXXXX";
    if (!mkdtemp(home.data())) abort();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    });
}
