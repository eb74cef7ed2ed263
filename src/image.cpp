/*
 * Gives the bits per pixel and byte size of images by format, and defines the native camera
 * formats with the ways to unpack them. A record joins a fourcc with a list of unpackers, each
 * made of an unpack routine, the function that counts its source bytes, and the streams and
 * formats it produces. The routines and stream descriptors are constexpr and shared between
 * records. The records hold vectors and are built at start-up in the order written, so static
 * initialisers in other source files must not rely on them.
 */
#include "image.h"

#include "enum-names.h"
#include "exceptions.h"
#include "to-string.h"

namespace liborvix {

// Counted in bits because a RAW10 pixel does not fill whole bytes.
int get_image_bpp(ox2_format format) {
    switch (format) {
        case OX2_FORMAT_Z16:
        case OX2_FORMAT_DISPARITY16:
        case OX2_FORMAT_YUYV:
        case OX2_FORMAT_Y16:
        case OX2_FORMAT_RAW16:
        case OX2_FORMAT_UYVY:
            return 16;
        case OX2_FORMAT_XYZ32F:
            return 96;
        case OX2_FORMAT_RGB8:
        case OX2_FORMAT_BGR8:
            return 24;
        case OX2_FORMAT_RGBA8:
        case OX2_FORMAT_BGRA8:
        case OX2_FORMAT_DISPARITY32:
            return 32;
        case OX2_FORMAT_Y8:
        case OX2_FORMAT_RAW8:
            return 8;
        // Packed without padding: four pixels take 40 bits, so get_image_size gives 5 bytes for a
        // 4x1 image.
        case OX2_FORMAT_RAW10:
            return 10;
        // These carry no pixels. The 1 only sets them apart from unknown formats, and
        // whole_bytes_per_pixel turns it into 0.
        case OX2_FORMAT_MOTION_RAW:
        case OX2_FORMAT_MOTION_XYZ32F:
        case OX2_FORMAT_GPIO_RAW:
        case OX2_FORMAT_6DOF:
            return 1;
        // An unlisted format gets 0, which both functions below pass on as 0 instead of throwing.
        default:
            return 0;
    }
}

int whole_bytes_per_pixel(ox2_format format) {
    const int bits = get_image_bpp(format);
    // RGB8 gives 3, RAW10 gives 0 because 10 bits leave a remainder. Callers must not divide by
    // the result or step by it before checking for 0.
    return bits % 8 == 0 ? bits / 8 : 0;
}

size_t get_image_size(int width, int height, ox2_format format) {
    constexpr uint64_t max_image_bytes = uint64_t{1} << 31;
    // Must precede the casts below, where -1 would turn into a huge unsigned number.
    if (width < 0 || height < 0)
        throw invalid_value_exception(to_string() << "Invalid image size " << width << "x" << height << " of "
                                                  << get_string(format));
    const uint64_t bits_per_pixel = static_cast<uint64_t>(get_image_bpp(format));
    // Both factors are widened first, as an int product would already overflow at 65536x65536.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);  // < 2^62
    // Beyond 2^35 pixels every format with bits is too large; below it the bit count fits.
    const uint64_t bytes = pixels > (max_image_bytes << 4) ? ~uint64_t{0} : pixels * bits_per_pixel / 8;
    // The limit itself is allowed: 32768x32768 in Z16 is exactly 2^31 bytes and passes, one more
    // row throws. A format without bits is let through at any size.
    if (bits_per_pixel && bytes > max_image_bytes)
        throw invalid_value_exception(to_string()
                                      << "Image of " << width << "x" << height << " " << get_string(format)
                                      << " exceeds " << max_image_bytes << " bytes");
    // The division above rounds down, so three RAW10 pixels, 30 bits, count as 3 bytes. For a
    // format without bits the computed value is dropped.
    return bits_per_pixel ? static_cast<size_t>(bytes) : 0;
}

namespace {

// An unpack routine with the number of source bytes it reads.
struct routine {
    // Kept side by side so that a record cannot pair a routine with the byte count of another; a
    // wrong count would misjudge how much input the routine reads.
    unpack_function unpack;
    source_size_function source_bytes;
};

// The flag is the caller's choice and does not follow from the routine: copy_2 goes with false for
// YUYV and with true for Z16.
pixel_format_unpacker unpacker(bool requires_processing, routine r, std::vector<stream_output> outputs) {
    return {requires_processing, r.unpack, r.source_bytes, std::move(outputs)};
}

// The template argument is the pixel size in bytes, so copy_1 and rotate_1 serve 8-bit formats and
// copy_2 and rotate_2 16-bit ones.
constexpr routine copy_1{copy_pixels<1>, copy_pixels_source_bytes<1>};
constexpr routine copy_2{copy_pixels<2>, copy_pixels_source_bytes<2>};
constexpr routine rotate_1{rotate_270_degrees_clockwise<1>, rotate_270_degrees_clockwise_source_bytes<1>};
constexpr routine rotate_2{rotate_270_degrees_clockwise<2>, rotate_270_degrees_clockwise_source_bytes<2>};
// The output format selects the unpack code, but the source size function is the same for all of
// them, since the input layout does not change with the output.
template <ox2_format F> constexpr routine yuy2{unpack_yuy2<F>, unpack_yuv422_source_bytes};
template <ox2_format F> constexpr routine uyvy{unpack_uyvy<F>, unpack_yuv422_source_bytes};

constexpr stream_descriptor depth{OX2_STREAM_DEPTH, 0};
constexpr stream_descriptor color{OX2_STREAM_COLOR, 0};
// The index is part of a stream's identity: pf_y8_p900 delivers on infrared 0 and pf_y8 on
// infrared 1, so swapping descriptors moves the image to another stream.
constexpr stream_descriptor infrared_0{OX2_STREAM_INFRARED, 0};
constexpr stream_descriptor infrared_1{OX2_STREAM_INFRARED, 1};
constexpr stream_descriptor infrared_2{OX2_STREAM_INFRARED, 2};
constexpr stream_descriptor fisheye{OX2_STREAM_FISHEYE, 0};
constexpr stream_descriptor confidence{OX2_STREAM_CONFIDENCE, 0};

// Used by pf_yuy2 and pf_yuyv, so a change here reaches both. The YUYV entry is a plain copy of
// the input and the only one marked as needing no processing.
std::vector<pixel_format_unpacker> yuy2_unpackers() {
    return {unpacker(true, yuy2<OX2_FORMAT_RGB8>, {{color, OX2_FORMAT_RGB8}}),
            unpacker(true, yuy2<OX2_FORMAT_Y16>, {{color, OX2_FORMAT_Y16}}),
            unpacker(false, copy_2, {{color, OX2_FORMAT_YUYV}}),
            unpacker(true, yuy2<OX2_FORMAT_RGBA8>, {{color, OX2_FORMAT_RGBA8}}),
            unpacker(true, yuy2<OX2_FORMAT_BGR8>, {{color, OX2_FORMAT_BGR8}}),
            unpacker(true, yuy2<OX2_FORMAT_BGRA8>, {{color, OX2_FORMAT_BGRA8}})};
}

// Accel and gyro differ in the routine handed in but share one source size function.
pixel_format_unpacker motion_axes(unpack_function unpack, ox2_stream stream) {
    return unpacker(true, {unpack, unpack_motion_axes_source_bytes},
                    {{{stream, 0}, OX2_FORMAT_MOTION_XYZ32F}});
}

// The alternative to motion_axes for the same stream: the data goes out unconverted, hence the
// false.
pixel_format_unpacker motion_raw(ox2_stream stream) {
    return unpacker(false, {unpack_hid_raw_data, unpack_hid_raw_data_source_bytes},
                    {{{stream, 0}, OX2_FORMAT_MOTION_RAW}});
}

}  // namespace

// In the order the records are built.
const native_pixel_format pf_fe_raw8_unpatched_kernel{
    make_fourcc("RAW8"), 1, 1, {unpacker(false, copy_1, {{fisheye, OX2_FORMAT_RAW8}})}};
// The fourcc GREY also belongs to pf_y8_p900 and pf_y8, so it cannot identify a record by itself.
const native_pixel_format pf_raw8{
    make_fourcc("GREY"), 1, 1, {unpacker(false, copy_1, {{fisheye, OX2_FORMAT_RAW8}})}};
const native_pixel_format pf_rw16{
    make_fourcc("RW16"), 1, 2, {unpacker(false, copy_2, {{color, OX2_FORMAT_RAW16}})}};
// Unpacks just like pf_rw16; only the fourcc differs.
const native_pixel_format pf_bayer16{
    make_fourcc("BYR2"), 1, 2, {unpacker(false, copy_2, {{color, OX2_FORMAT_RAW16}})}};
// Ten-bit pixels have no whole byte size, so copy_pixels does not fit and a routine with its own
// byte count is used.
const native_pixel_format pf_rw10{
    make_fourcc("pRAA"),
    1,
    1,
    {unpacker(false, {copy_raw10, copy_raw10_source_bytes}, {{color, OX2_FORMAT_RAW10}})}};
// A fourcc has four characters, so the trailing space is part of the code.
const native_pixel_format pf_w10{
    make_fourcc("W10 "),
    1,
    1,
    {unpacker(true, {unpack_y8_from_rw10, unpack_y8_from_rw10_source_bytes}, {{infrared_1, OX2_FORMAT_Y8}})}};
const native_pixel_format pf_yuy2{make_fourcc("YUY2"), 1, 2, yuy2_unpackers()};
// Both unpackers produce the same stream and format. Only the first carries a resolution function,
// so a choice between them has to look at the resolution as well.
const native_pixel_format pf_confidence_p900{
    make_fourcc("C   "),
    1,
    1,
    {unpacker(true, {unpack_confidence, unpack_confidence_source_bytes},
              {{confidence, OX2_FORMAT_RAW8, p900_confidence_resolution}}),
     unpacker(true, copy_1, {{confidence, OX2_FORMAT_RAW8}})}};
// Turning by 270 degrees swaps width and height, 640x480 becoming 480x640, so the rotated output
// needs a resolution function and the plain copy does not.
const native_pixel_format pf_z16_p900{make_fourcc("Z16 "),
                                      1,
                                      2,
                                      {unpacker(true, rotate_2, {{depth, OX2_FORMAT_Z16, rotate_resolution}}),
                                       unpacker(true, copy_2, {{depth, OX2_FORMAT_Z16}})}};
const native_pixel_format pf_y8_p900{
    make_fourcc("GREY"),
    1,
    1,
    {unpacker(true, rotate_1, {{infrared_0, OX2_FORMAT_Y8, rotate_resolution}}),
     unpacker(true, copy_1, {{infrared_0, OX2_FORMAT_Y8}})}};
const native_pixel_format pf_y8{
    make_fourcc("GREY"), 1, 1, {unpacker(true, copy_1, {{infrared_1, OX2_FORMAT_Y8}})}};
const native_pixel_format pf_y16{
    make_fourcc("Y16 "),
    1,
    2,
    {unpacker(true, {unpack_y16_from_y16_10, unpack_y16_from_y16_10_source_bytes},
              {{infrared_1, OX2_FORMAT_Y16}})}};
// One pass splits the input into two images: the two bytes of a pixel hold one 8-bit value for
// each.
const native_pixel_format pf_y8i{make_fourcc("Y8I "),
                                 1,
                                 2,
                                 {unpacker(true, {unpack_y8_y8_from_y8i, unpack_y8_y8_from_y8i_source_bytes},
                                           {{infrared_1, OX2_FORMAT_Y8}, {infrared_2, OX2_FORMAT_Y8}})}};
// Two 12-bit values share three bytes, while the outputs take two bytes each. The output is
// therefore larger than the input, and one size cannot stand in for the other.
const native_pixel_format pf_y12i{
    make_fourcc("Y12I"),
    1,
    3,
    {unpacker(true, {unpack_y16_y16_from_y12i_10, unpack_y16_y16_from_y12i_10_source_bytes},
              {{infrared_1, OX2_FORMAT_Y16}, {infrared_2, OX2_FORMAT_Y16}})}};
const native_pixel_format pf_z16{
    make_fourcc("Z16 "), 1, 2, {unpacker(true, copy_2, {{depth, OX2_FORMAT_Z16}})}};
// Has the same contents as pf_z16, fourcc included, but is an object of its own.
const native_pixel_format pf_invz{
    make_fourcc("Z16 "), 1, 2, {unpacker(true, copy_2, {{depth, OX2_FORMAT_Z16}})}};
const native_pixel_format pf_mq110_invi{
    make_fourcc("INVI"),
    1,
    1,
    {unpacker(true, copy_1, {{infrared_1, OX2_FORMAT_Y8}}),
     unpacker(true, {unpack_y16_from_y8, unpack_y16_from_y8_source_bytes}, {{infrared_1, OX2_FORMAT_Y16}})}};
// Three bytes hold 16 bits of depth and 8 of infrared. Both unpackers read the same input, so they
// share the source size function; the second widens infrared to 16 bits.
const native_pixel_format pf_mq110_inzi{
    make_fourcc("INZI"),
    1,
    3,
    {unpacker(true, {unpack_z16_y8_from_mq110_inzi, unpack_mq110_inzi_source_bytes},
              {{depth, OX2_FORMAT_Z16}, {infrared_1, OX2_FORMAT_Y8}}),
     unpacker(true, {unpack_z16_y16_from_mq110_inzi, unpack_mq110_inzi_source_bytes},
              {{depth, OX2_FORMAT_Z16}, {infrared_1, OX2_FORMAT_Y16}})}};
// Same fourcc as pf_mq110_invi but two bytes per pixel instead of one, so the records are not
// interchangeable.
const native_pixel_format pf_mq210_invi{
    make_fourcc("INVI"),
    1,
    2,
    {unpacker(true, {unpack_y8_from_y16_10, unpack_y8_from_y16_10_source_bytes},
              {{infrared_1, OX2_FORMAT_Y8}}),
     unpacker(true, {unpack_y16_from_y16_10, unpack_y16_from_y16_10_source_bytes},
              {{infrared_1, OX2_FORMAT_Y16}})}};
// Shares its fourcc with pf_mq110_inzi but not the layout, hence the separate routines and byte
// count.
const native_pixel_format pf_mq210_inzi{
    make_fourcc("INZI"),
    2,
    2,
    {unpacker(true, {unpack_z16_y8_from_mq210_inzi, unpack_mq210_inzi_source_bytes},
              {{depth, OX2_FORMAT_Z16}, {infrared_1, OX2_FORMAT_Y8}}),
     unpacker(true, {unpack_z16_y16_from_mq210_inzi, unpack_mq210_inzi_source_bytes},
              {{depth, OX2_FORMAT_Z16}, {infrared_1, OX2_FORMAT_Y16}})}};
// The outputs are colour formats but belong to infrared stream 0, so a request for the colour
// stream does not match them.
const native_pixel_format pf_uyvyl{
    make_fourcc("UYVY"),
    1,
    2,
    {unpacker(true, uyvy<OX2_FORMAT_RGB8>, {{infrared_0, OX2_FORMAT_RGB8}}),
     unpacker(false, copy_2, {{infrared_0, OX2_FORMAT_UYVY}}),
     unpacker(true, uyvy<OX2_FORMAT_RGBA8>, {{infrared_0, OX2_FORMAT_RGBA8}}),
     unpacker(true, uyvy<OX2_FORMAT_BGR8>, {{infrared_0, OX2_FORMAT_BGR8}}),
     unpacker(true, uyvy<OX2_FORMAT_BGRA8>, {{infrared_0, OX2_FORMAT_BGRA8}})}};
// Two bytes per pixel as the camera describes the mode, although each pixel takes three.
const native_pixel_format pf_rgb888{make_fourcc("RGB2"),
                                    1,
                                    2,
                                    {unpacker(true, {unpack_rgb_from_bgr, unpack_rgb_from_bgr_source_bytes},
                                              {{infrared_0, OX2_FORMAT_RGB8}})}};
const native_pixel_format pf_yuyv{make_fourcc("YUYV"), 1, 2, yuy2_unpackers()};
// One native format offers two results: axes converted to floats, or the raw data for callers that
// convert it themselves.
const native_pixel_format pf_accel_axes{
    make_fourcc("ACCL"),
    1,
    1,
    {motion_axes(unpack_accel_axes, OX2_STREAM_ACCEL), motion_raw(OX2_STREAM_ACCEL)}};
const native_pixel_format pf_gyro_axes{
    make_fourcc("GYRO"), 1, 1, {motion_axes(unpack_gyro_axes, OX2_STREAM_GYRO), motion_raw(OX2_STREAM_GYRO)}};
// A single unpacker lists four outputs that differ only in stream index. The indices run from 1 to
// 4, so a request for index 0 names none of them.
const native_pixel_format pf_gpio_timestamp{
    make_fourcc("GPIO"),
    1,
    1,
    {unpacker(false, {unpack_input_reports_data, unpack_input_reports_data_source_bytes},
              {{{OX2_STREAM_GPIO, 1}, OX2_FORMAT_GPIO_RAW},
               {{OX2_STREAM_GPIO, 2}, OX2_FORMAT_GPIO_RAW},
               {{OX2_STREAM_GPIO, 3}, OX2_FORMAT_GPIO_RAW},
               {{OX2_STREAM_GPIO, 4}, OX2_FORMAT_GPIO_RAW}})}};

}  // namespace liborvix
