// Counts every heap allocation of the benchmark program, delivery threads included, so a case
// can report allocations per frame. Include it in exactly one file of a program: it replaces the
// program's global operator new and delete.
#pragma once
#include <atomic>
#include <cstdlib>
#include <new>

namespace ox2_bench {
inline std::atomic<long long> allocations{0};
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
