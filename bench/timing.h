#pragma once
#include <chrono>
#include <functional>

// Wall-clock seconds a piece of work takes; benchmarks add these up side by side with a
// peer tool's, so both sides see the same machine noise.
inline double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
