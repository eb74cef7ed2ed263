// How many threads the test process runs, to see which objects start threads and when.
#pragma once
#include <sys/syscall.h>
#include <unistd.h>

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

namespace thread_count_detail {
// Polls up to a minute, so that a fault shows as a failure rather than as a flaky test.
template <class Done>
bool wait_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}  // namespace thread_count_detail

// The count to compare with: a sanitizer runtime may start a helper thread of its own with the
// process's first thread, so one thread is run and joined first, and its end awaited.
inline size_t thread_count_at_rest() {
    long tid = 0;
    std::thread([&] { tid = syscall(SYS_gettid); }).join();
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    thread_count_detail::wait_until([&] { return access(task.c_str(), F_OK) != 0; });
    return thread_count();
}

// A joined thread leaves the count a moment after the join returns: waits until it is `expected`.
inline bool threads_settle_at(size_t expected) {
    return thread_count_detail::wait_until([&] { return thread_count() == expected; });
}

}  // namespace ox2_test
