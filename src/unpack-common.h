// Pieces shared by the unpacker implementations: little-endian sample access, the byte copy and
// the run-time choice of vector kernel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "copy.h"
#include "simd.h"

namespace liborvix {

inline unsigned load_le16(const uint8_t* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }

inline void store_le16(uint8_t* p, unsigned value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Runs the kernel of the widest allowed path; each returns how many leading pixels it converted
// (whole groups only) and the caller converts the rest pixel by pixel, so every path writes the
// same bytes for every size.
template <class Wide, class Narrow> size_t run_vector_kernel(simd_path path, Wide wide, Narrow narrow) {
    switch (path) {
        case simd_path::avx2:
            return wide();
        case simd_path::sse41:
            return narrow();
        case simd_path::scalar:
            break;
    }
    return 0;
}

}  // namespace liborvix

// Pixels converted by the vector kernels `wide` (AVX2) or `narrow` (SSE4.1), whichever the
// processor and the test hook allow; 0 where there are none.
#if OX2_X86_SIMD
#define OX2_RUN_VECTOR_KERNEL(wide, narrow) \
    ::liborvix::run_vector_kernel(          \
        ::liborvix::selected_simd_path(), [&] { return wide; }, [&] { return narrow; })
#else
#define OX2_RUN_VECTOR_KERNEL(wide, narrow) \
    size_t { 0 }
#endif
