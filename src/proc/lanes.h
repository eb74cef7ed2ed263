// Four single-precision lanes with the arithmetic operators of float, so that one template of a
// per-point formula serves the scalar path (float) and the vector path (lanes) with the same
// operations in the same order: both give the same bits. SSE2 is part of the x86-64 baseline.
#pragma once
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define OX2_HAS_LANES 1
#else
#define OX2_HAS_LANES 0
#endif

namespace liborvix {

#if OX2_HAS_LANES
struct lanes {
    __m128 v;
    lanes() = default;
    explicit lanes(__m128 value) : v(value) {}
    lanes(float value) : v(_mm_set1_ps(value)) {}  // NOLINT: a constant joins lane arithmetic as floats do
};

inline lanes operator+(lanes a, lanes b) { return lanes(_mm_add_ps(a.v, b.v)); }
inline lanes operator-(lanes a, lanes b) { return lanes(_mm_sub_ps(a.v, b.v)); }
inline lanes operator*(lanes a, lanes b) { return lanes(_mm_mul_ps(a.v, b.v)); }
inline lanes operator/(lanes a, lanes b) { return lanes(_mm_div_ps(a.v, b.v)); }
inline lanes operator+(float a, lanes b) { return lanes(a) + b; }
inline lanes operator*(float a, lanes b) { return lanes(a) * b; }
inline lanes operator*(lanes a, float b) { return a * lanes(b); }
inline lanes operator+(lanes a, float b) { return a + lanes(b); }
inline lanes operator-(lanes a, float b) { return a - lanes(b); }
inline lanes operator/(lanes a, float b) { return a / lanes(b); }

// Lanes whose value is exactly zero (a NaN is not) become 0, the others keep `value`.
inline lanes zero_where_zero(lanes z, lanes value) {
    return lanes(_mm_andnot_ps(_mm_cmpeq_ps(z.v, _mm_setzero_ps()), value.v));
}

inline bool is_aligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

// Stores that bypass the cache where the destination allows it.
inline void store(float* to, lanes value, bool streaming) {
    if (streaming)
        _mm_stream_ps(to, value.v);
    else
        _mm_storeu_ps(to, value.v);
}
#endif

inline float zero_where_zero(float z, float value) { return z == 0 ? 0.0f : value; }

}  // namespace liborvix
