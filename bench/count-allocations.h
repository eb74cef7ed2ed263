// Counts every heap allocation of the benchmark program, delivery threads included, so a case
// can report allocations per frame, with the reporting the frame benchmarks share. Include it in
// exactly one file of a program: it replaces the program's global operator new and delete.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace ox2_bench {
inline std::atomic<long long> allocations{0};

// Frames per second and heap allocations per frame of a case.
inline void report_frames(benchmark::State& state, long long frames, long long allocated) {
    state.SetItemsProcessed(frames);
    state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocated) / static_cast<double>(frames) : 0;
}

// The machine is shared: the fastest repetition is the least disturbed one.
inline double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }
}  // namespace ox2_bench

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ox2_bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
