#pragma once
// Run-time choice of the vector instruction set used by the pixel unpackers.
//
// The library is built for the plain x86-64 baseline; the vector kernels carry their own
// target attributes and run only when the processor (and, for 256-bit registers, the
// operating system) supports them. The choice is made once per process.

#if defined(__x86_64__) || defined(__i386__)
#define OX2_X86_SIMD 1
#define OX2_TARGET_SSE41 __attribute__((target("sse4.1")))
#define OX2_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define OX2_X86_SIMD 0
#define OX2_TARGET_SSE41
#define OX2_TARGET_AVX2
#endif

namespace liborvix {
// Ordered from narrowest to widest: a cap lets every narrower path run.
enum class simd_path {
    scalar,
    sse41,  // 128-bit vectors, instructions up to SSE4.1
    avx2,   // 256-bit vectors
};

// Executes CPUID for `leaf` (sub-leaf 0) and stores EAX, EBX, ECX, EDX in that order.
void cpuid(int info[4], int leaf);

// True when the processor offers SSE4.1 (with SSSE3).
bool has_sse41();

// True when the processor offers AVX2 and the operating system saves the 256-bit state.
bool has_avx();

// The widest path this processor supports, detected on first use, capped by
// limit_simd_path().
simd_path selected_simd_path();

// Test and benchmark hook: never choose a path wider than `cap` (simd_path::avx2 lifts the
// cap). Takes effect on the next unpack call.
void limit_simd_path(simd_path cap);
}  // namespace liborvix
