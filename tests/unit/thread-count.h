// How many threads the test process runs, to see which objects start threads and when.
#pragma once
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>

namespace ox2_test {

inline size_t thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 8, "Threads:") == 0) return std::stoul(line.substr(8));
    return 0;
}

// A joined thread leaves the count a moment after the join returns: waits (up to a minute, so a
// fault shows as a failure rather than a flaky one) until the count is `expected`.
inline bool threads_settle_at(size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (thread_count() != expected) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ox2_test
