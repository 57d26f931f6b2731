#pragma once
#include <cstdlib>
#include <string>

// Each fuzz process works in a home of its own, so the files it writes never touch a real one.
inline void ownHome() {
    std::string home = "/tmp/bf-fuzz-XXXXXX";
    if (!mkdtemp(home.data())) abort();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
}
