/*
 * Replaces the program's global operator new and delete with versions built on malloc that count
 * allocations per thread. A test reads the counter before and after a stretch of code and takes
 * the difference. Releases are not counted, and every delete can use std::free because it accepts
 * memory from both malloc and aligned_alloc.
 */
#include "allocation/counting-new.h"

#include <cstdlib>
#include <new>

namespace {
thread_local size_t allocations = 0;

void* allocate(std::size_t size) {
    ++allocations;
    // malloc may return null for size 0, while operator new must return a valid pointer.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    ++allocations;
    const std::size_t a = static_cast<std::size_t>(alignment);
    // Rounds the size up to a multiple of the alignment: 100 bytes at alignment 64 become 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
}  // namespace

namespace ox2_test {
size_t allocations_on_this_thread() { return allocations; }
}  // namespace ox2_test

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Reports failure by returning null, so it cannot go through allocate, which throws.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
