// Eight single-precision lanes with the arithmetic operators of float: the 256-bit sibling of
// `lanes`, so that the per-point formulas of camera-model.h run eight points at a time with the
// same operations in the same order as the scalar path. Every operator carries the AVX2 target;
// kernels that use them are AVX2 functions marked `flatten`, so the formula templates are inlined
// into them and never compiled for the baseline with 256-bit arguments.
#pragma once
#include "simd.h"

#if OX2_X86_SIMD
#include <immintrin.h>
#define OX2_HAS_LANES8 1
#else
#define OX2_HAS_LANES8 0
#endif

namespace liborvix {

#if OX2_HAS_LANES8
struct lanes8 {
    __m256 v;
    lanes8() = default;
    OX2_TARGET_AVX2 explicit lanes8(__m256 value) : v(value) {}
    OX2_TARGET_AVX2 lanes8(float value) : v(_mm256_set1_ps(value)) {}  // NOLINT: as `lanes`
};

OX2_TARGET_AVX2 inline lanes8 operator+(lanes8 a, lanes8 b) { return lanes8(_mm256_add_ps(a.v, b.v)); }
OX2_TARGET_AVX2 inline lanes8 operator-(lanes8 a, lanes8 b) { return lanes8(_mm256_sub_ps(a.v, b.v)); }
OX2_TARGET_AVX2 inline lanes8 operator*(lanes8 a, lanes8 b) { return lanes8(_mm256_mul_ps(a.v, b.v)); }
OX2_TARGET_AVX2 inline lanes8 operator/(lanes8 a, lanes8 b) { return lanes8(_mm256_div_ps(a.v, b.v)); }
OX2_TARGET_AVX2 inline lanes8 operator+(float a, lanes8 b) { return lanes8(a) + b; }
OX2_TARGET_AVX2 inline lanes8 operator*(float a, lanes8 b) { return lanes8(a) * b; }
OX2_TARGET_AVX2 inline lanes8 operator*(lanes8 a, float b) { return a * lanes8(b); }
OX2_TARGET_AVX2 inline lanes8 operator+(lanes8 a, float b) { return a + lanes8(b); }
OX2_TARGET_AVX2 inline lanes8 operator-(lanes8 a, float b) { return a - lanes8(b); }
OX2_TARGET_AVX2 inline lanes8 operator/(lanes8 a, float b) { return a / lanes8(b); }
#endif

}  // namespace liborvix
