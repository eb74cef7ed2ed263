/*
 * Chooses the widest vector path that the processor and operating system both support, bounded by
 * a cap that can be changed at run time. Builds without x86 SIMD report no features and so take
 * the scalar path.
 */
#include "simd.h"

#include <atomic>

#if OX2_X86_SIMD
#include <cpuid.h>
#endif

namespace liborvix {
namespace {
std::atomic<simd_path> path_cap{simd_path::avx2};

// Tested from widest to narrowest, so the first hit is the best one.
simd_path detect_simd_path() {
    if (has_avx()) return simd_path::avx2;
    if (has_sse41()) return simd_path::sse41;
    return simd_path::scalar;
}

bool bit(int reg, int n) { return (static_cast<unsigned>(reg) >> n) & 1u; }

#if OX2_X86_SIMD
// XCR0: which register states the operating system saves on a context switch.
unsigned long long read_xcr0() {
    unsigned lo = 0, hi = 0;
    // ECX 0 selects XCR0. The instruction faults unless the OSXSAVE bit is set, so `has_avx`
    // checks that bit first.
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<unsigned long long>(hi) << 32) | lo;
}
#endif
}  // namespace

void cpuid(int info[4], int leaf) {
#if OX2_X86_SIMD
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(static_cast<unsigned>(leaf), 0u, a, b, c, d);
    info[0] = static_cast<int>(a);
    info[1] = static_cast<int>(b);
    info[2] = static_cast<int>(c);
    info[3] = static_cast<int>(d);
#else
    info[0] = info[1] = info[2] = info[3] = 0;
    (void)leaf;
#endif
}

bool has_sse41() {
    int info[4];
    cpuid(info, 0);
    // Leaf 0 reports the highest leaf available; a higher one must not be queried.
    if (info[0] < 1) return false;
    cpuid(info, 1);
    const int ecx = info[2];
    return bit(ecx, 9) && bit(ecx, 19);  // SSSE3, SSE4.1
}

bool has_avx() {
#if OX2_X86_SIMD
    int info[4];
    cpuid(info, 0);
    const int max_leaf = info[0];
    if (max_leaf < 7) return false;
    cpuid(info, 1);
    const int ecx = info[2];
    const bool osxsave = bit(ecx, 27), avx = bit(ecx, 28);
    if (!osxsave || !avx) return false;
    constexpr unsigned long long sse_and_ymm_state = 0x6;
    // Both bits are needed: without saved YMM state, AVX registers would be unusable even on a
    // capable processor.
    if ((read_xcr0() & sse_and_ymm_state) != sse_and_ymm_state) return false;
    cpuid(info, 7);
    return bit(info[1], 5);  // EBX bit 5: AVX2
#else
    return false;
#endif
}

// Detection runs once, while the cap is read on every call. A cap of sse41 on an AVX2 machine
// gives sse41; a cap of avx2 never raises a lesser machine. This relies on the enumerators being
// ordered from scalar upwards.
simd_path selected_simd_path() {
    static const simd_path detected = detect_simd_path();
    const simd_path cap = path_cap.load(std::memory_order_relaxed);
    return cap < detected ? cap : detected;
}

void limit_simd_path(simd_path cap) { path_cap.store(cap, std::memory_order_relaxed); }
}  // namespace liborvix
