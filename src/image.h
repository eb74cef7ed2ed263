// Native pixel formats: what a camera sends (a FourCC layout) and the unpackers that turn it into
// frames of the library's formats; plus the bits per pixel of every format and image sizes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "liborvix2/h/ox2_types.h"
#include "resolution.h"
#include "stream-descriptor.h"
#include "unpack.h"

namespace liborvix {

// One frame an unpacker produces.
struct stream_output {
    stream_output(stream_descriptor stream_desc, ox2_format format,
                  resolution_func stream_resolution = identity_resolution)
        : stream_desc(stream_desc), format(format), stream_resolution(stream_resolution) {}

    stream_descriptor stream_desc;
    ox2_format format;
    resolution_func stream_resolution;  // output size from the native size
};

// One way of turning a native frame into library frames. Destination i of `unpack` receives
// output i. `source_bytes` tells how many bytes `unpack` reads for a native size, so a shorter
// buffer can be refused before unpacking.
struct pixel_format_unpacker {
    bool requires_processing;  // false: a frame may take the camera's buffer as it is
    unpack_function unpack;
    source_size_function source_bytes;
    std::vector<stream_output> outputs;
};

struct native_pixel_format {
    uint32_t fourcc;  // first character in the most significant byte
    int plane_count;
    size_t bytes_per_pixel;
    std::vector<pixel_format_unpacker> unpackers;  // in order of preference
};

constexpr uint32_t make_fourcc(const char (&text)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// Bits per pixel; 0 for ANY and for values outside the enumeration.
int get_image_bpp(ox2_format format);
// Bytes per pixel of a format whose pixels are whole bytes; 0 for the others (RAW10, the sample
// formats, ANY).
int whole_bytes_per_pixel(ox2_format format);

// Bytes of a width x height image of `format` (bits rounded down to whole bytes), computed in
// 64-bit arithmetic. Throws invalid_value_exception for a negative dimension or an image larger
// than 2^31 bytes.
size_t get_image_size(int width, int height, ox2_format format);

// The native formats the camera families register on their sensors.
extern const native_pixel_format pf_fe_raw8_unpatched_kernel;
extern const native_pixel_format pf_raw8;
extern const native_pixel_format pf_rw16;
extern const native_pixel_format pf_bayer16;
extern const native_pixel_format pf_rw10;
extern const native_pixel_format pf_w10;
extern const native_pixel_format pf_yuy2;
extern const native_pixel_format pf_confidence_p900;
extern const native_pixel_format pf_z16_p900;
extern const native_pixel_format pf_y8_p900;
extern const native_pixel_format pf_y8;
extern const native_pixel_format pf_y16;
extern const native_pixel_format pf_y8i;
extern const native_pixel_format pf_y12i;
extern const native_pixel_format pf_z16;
extern const native_pixel_format pf_invz;
extern const native_pixel_format pf_mq110_invi;
extern const native_pixel_format pf_mq110_inzi;
extern const native_pixel_format pf_mq210_invi;
extern const native_pixel_format pf_mq210_inzi;
extern const native_pixel_format pf_uyvyl;
extern const native_pixel_format pf_rgb888;
extern const native_pixel_format pf_yuyv;
extern const native_pixel_format pf_accel_axes;
extern const native_pixel_format pf_gyro_axes;
extern const native_pixel_format pf_gpio_timestamp;

}  // namespace liborvix
