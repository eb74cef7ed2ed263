// Plain copies of native frames.
#include "unpack-common.h"
#include "unpack.h"

namespace liborvix {
namespace {

// Bytes of n packed 10-bit pixels, a partial last group included (its bits truncated to whole
// bytes, as the image size of RAW10 counts them).
size_t raw10_bytes(size_t n) { return n * 10 / 8; }

}  // namespace

template <size_t B> void copy_pixels(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    copy(dest[0], source, B * pixel_count(width, height));
}
template <size_t B> size_t copy_pixels_source_bytes(int width, int height) {
    return B * pixel_count(width, height);
}

template void copy_pixels<1>(uint8_t* const[], const uint8_t*, int, int);
template void copy_pixels<2>(uint8_t* const[], const uint8_t*, int, int);
template size_t copy_pixels_source_bytes<1>(int, int);
template size_t copy_pixels_source_bytes<2>(int, int);

// The whole frame, so an image whose pixel count is not a multiple of 4 keeps no stale tail.
void copy_raw10(uint8_t* const dest[], const uint8_t* source, int width, int height) {
    copy(dest[0], source, raw10_bytes(pixel_count(width, height)));
}
size_t copy_raw10_source_bytes(int width, int height) { return raw10_bytes(pixel_count(width, height)); }

}  // namespace liborvix
