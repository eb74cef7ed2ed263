// The coded-light cameras' depth-and-infrared layouts (INZI).
//   mq110: one plane, 3 bytes per pixel: 16-bit depth, then an 8-bit infrared sample.
//   mq210: two planes of 16-bit samples: n infrared values (10 significant bits), then n depths.
#include "unpack-common.h"
#include "unpack-samples.h"
#include "unpack.h"

namespace liborvix {
namespace {

template <size_t InfraredBytes>
void split_mq110(uint8_t* depth, uint8_t* infrared, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = src + 3 * i;
        depth[2 * i] = p[0];
        depth[2 * i + 1] = p[1];
        if constexpr (InfraredBytes == 1) {
            infrared[i] = p[2];
        } else {
            infrared[2 * i] = infrared[2 * i + 1] = p[2];  // s x 257
        }
    }
}

}  // namespace

void unpack_z16_y8_from_mq110_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    split_mq110<1>(dest[0], dest[1], source, pixel_count(width, height));
}

void unpack_z16_y16_from_mq110_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    split_mq110<2>(dest[0], dest[1], source, pixel_count(width, height));
}

size_t unpack_mq110_inzi_source_bytes(int width, int height) { return 3 * pixel_count(width, height); }

void unpack_z16_y8_from_mq210_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    const size_t n = pixel_count(width, height);
    copy_bytes(dest[0], source + 2 * n, 2 * n);
    convert_y16_10_to_y8(dest[1], source, n);
}

void unpack_z16_y16_from_mq210_inzi(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    const size_t n = pixel_count(width, height);
    copy_bytes(dest[0], source + 2 * n, 2 * n);
    convert_y16_10_to_y16(dest[1], source, n);
}

size_t unpack_mq210_inzi_source_bytes(int width, int height) { return 4 * pixel_count(width, height); }

}  // namespace liborvix
