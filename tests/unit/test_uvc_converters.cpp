// YUV converters and frame-record helpers of the UVC host library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "libuvc/uvc_converters.h"
#include "libuvc/uvc_frame_buffers.h"
#include "libuvc/uvc_result.h"

using namespace liborvix::libuvc;

namespace {

using bytes = std::vector<uint8_t>;

// An input frame over `pixels` (the test keeps the bytes alive).
uvc_frame input(uvc_frame_format format, uint32_t width, uint32_t height, bytes& pixels) {
    uvc_frame f;
    f.frame_format = format;
    f.width = width;
    f.height = height;
    f.data = pixels.data();
    f.data_bytes = pixels.size();
    // Recognisable values for the fields that a conversion or a copy must carry over to its
    // output; the tests look for 42 and 7 again.
    f.sequence = 42;
    f.capture_time = {7, 8};
    return f;
}

// Starts as an empty library-owned frame, so the converter under test has to allocate the pixels
// itself. The destructor releases the frame even when an ASSERT leaves the test early.
struct owned_frame {
    uvc_frame* frame = uvc_allocate_frame(0);
    ~owned_frame() { uvc_free_frame(frame); }
    // The copy takes its length from data_bytes, so comparing it with an expected vector checks
    // the reported size as well as the pixels.
    bytes data() const {
        auto* d = static_cast<const uint8_t*>(frame->data);
        return bytes(d, d + frame->data_bytes);
    }
};

using converter = int (*)(uvc_frame*, uvc_frame*);

}  // namespace

TEST(uvc_converters, yuv_to_rgb_and_bgr) {
    struct case_t {
        const char* name;
        converter convert;
        uvc_frame_format in_format;
        bytes in;
        uvc_frame_format out_format;
        bytes out;
    };
    // Each row is one group of two pixels. The UYVY rows use different lumas, 76 and 100, to show
    // that chroma is shared but luma is not: the second pixel gives 100 + 178 = 278, clamped to
    // 255, then 100 - 76 = 24 and 100 - 79 = 21.
    const case_t cases[] = {
        {"grey yuyv", uvc_yuyv2rgb, UVC_FRAME_FORMAT_YUYV, {128, 128, 128, 128}, UVC_FRAME_FORMAT_RGB,
         {128, 128, 128, 128, 128, 128}},
        // U' = -44, V' = 127: r = 178, g = -76, b = -79, clamped per pixel.
        {"saturated red yuyv", uvc_yuyv2rgb, UVC_FRAME_FORMAT_YUYV, {76, 84, 76, 255}, UVC_FRAME_FORMAT_RGB,
         {254, 0, 0, 254, 0, 0}},
        {"saturated red yuyv to bgr", uvc_yuyv2bgr, UVC_FRAME_FORMAT_YUYV, {76, 84, 76, 255}, UVC_FRAME_FORMAT_BGR,
         {0, 0, 254, 0, 0, 254}},
        {"uyvy order", uvc_uyvy2rgb, UVC_FRAME_FORMAT_UYVY, {84, 76, 255, 100}, UVC_FRAME_FORMAT_RGB,
         {254, 0, 0, 255, 24, 21}},
        {"uyvy to bgr", uvc_uyvy2bgr, UVC_FRAME_FORMAT_UYVY, {84, 76, 255, 100}, UVC_FRAME_FORMAT_BGR,
         {0, 0, 254, 21, 24, 255}},
        {"any2rgb converts yuyv", uvc_any2rgb, UVC_FRAME_FORMAT_YUYV, {128, 128, 128, 128}, UVC_FRAME_FORMAT_RGB,
         {128, 128, 128, 128, 128, 128}},
        {"any2bgr converts uyvy", uvc_any2bgr, UVC_FRAME_FORMAT_UYVY, {84, 76, 255, 100}, UVC_FRAME_FORMAT_BGR,
         {0, 0, 254, 21, 24, 255}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, while input() needs a mutable buffer that outlives the frame, hence
        // a copy per case.
        bytes pixels = c.in;
        uvc_frame in = input(c.in_format, 2, 1, pixels);
        owned_frame out;
        ASSERT_EQ(c.convert(&in, out.frame), UVC_SUCCESS);
        EXPECT_EQ(out.data(), c.out);
        EXPECT_EQ(out.frame->frame_format, c.out_format);
        EXPECT_EQ(out.frame->width, 2u);
        // Two pixels of three bytes each make a row of 6 bytes, with no padding.
        EXPECT_EQ(out.frame->step, 6u);
        EXPECT_EQ(out.frame->sequence, 42u);
        EXPECT_EQ(out.frame->capture_time.tv_sec, 7);
    }
}

TEST(uvc_converters, every_pixel_of_longer_rows_is_converted) {
    // 11 pixels: one group of eight, a pair, and an odd last pixel.
    bytes pixels(24, 128);
    // Only the even bytes, the lumas, are changed. Chroma stays at 128 and adds nothing, so pixel
    // p must come out as a grey of 20 x p, from 0 up to 200.
    for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<uint8_t>(10 * i);
    uvc_frame in = input(UVC_FRAME_FORMAT_YUYV, 11, 1, pixels);
    // The buffer is cut to exactly 11 x 2 bytes, so the last pixel has its luma and U but its
    // group has no V within the stated size. Shrinking a vector does not reallocate, so the
    // pointer already stored in the frame stays valid.
    pixels.resize(22);
    in.data_bytes = 22;
    owned_frame out;
    ASSERT_EQ(uvc_yuyv2rgb(&in, out.frame), UVC_SUCCESS);
    bytes rgb = out.data();
    ASSERT_EQ(rgb.size(), 33u);
    for (size_t p = 0; p < 11; ++p) EXPECT_EQ(rgb[3 * p], std::min<size_t>(255, 20 * p)) << p;
}

TEST(uvc_converters, luma_and_chroma_planes) {
    // Counting upwards makes the split visible: the even positions are luma, the odd ones are U
    // and V in turn.
    bytes pixels{10, 20, 30, 40, 50, 60, 70, 80};
    uvc_frame in = input(UVC_FRAME_FORMAT_YUYV, 2, 2, pixels);
    owned_frame y, uv;
    ASSERT_EQ(uvc_yuyv2y(&in, y.frame), UVC_SUCCESS);
    ASSERT_EQ(uvc_yuyv2uv(&in, uv.frame), UVC_SUCCESS);
    EXPECT_EQ(y.data(), bytes({10, 30, 50, 70}));
    EXPECT_EQ(uv.data(), bytes({20, 40, 60, 80}));
    EXPECT_EQ(y.frame->frame_format, UVC_FRAME_FORMAT_GRAY8);
    EXPECT_EQ(y.frame->step, 2u);
}

// A 2 x 2 frame at two bytes per pixel needs exactly 8 bytes, so 7 is the closest short input. A
// converter for one layout answers a wrong format with INVALID_PARAM, while the any2 converters
// answer a format they cannot handle with NOT_SUPPORTED.
TEST(uvc_converters, refusals_leave_the_output_alone) {
    bytes pixels(8, 128);
    struct case_t {
        const char* name;
        converter convert;
        uvc_frame_format format;
        size_t bytes_given;
        int result;
    };
    const case_t cases[] = {
        {"yuyv converter on uyvy", uvc_yuyv2rgb, UVC_FRAME_FORMAT_UYVY, 8, UVC_ERROR_INVALID_PARAM},
        {"uyvy converter on yuyv", uvc_uyvy2bgr, UVC_FRAME_FORMAT_YUYV, 8, UVC_ERROR_INVALID_PARAM},
        {"luma of uyvy", uvc_yuyv2y, UVC_FRAME_FORMAT_UYVY, 8, UVC_ERROR_INVALID_PARAM},
        {"input shorter than width x height x 2", uvc_yuyv2rgb, UVC_FRAME_FORMAT_YUYV, 7, UVC_ERROR_INVALID_PARAM},
        {"chroma of a short input", uvc_yuyv2uv, UVC_FRAME_FORMAT_YUYV, 6, UVC_ERROR_INVALID_PARAM},
        {"any2rgb of mjpeg", uvc_any2rgb, UVC_FRAME_FORMAT_MJPEG, 8, UVC_ERROR_NOT_SUPPORTED},
        {"any2bgr of gray", uvc_any2bgr, UVC_FRAME_FORMAT_GRAY8, 8, UVC_ERROR_NOT_SUPPORTED},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        uvc_frame in = input(c.format, 2, 2, pixels);
        // Only the stated size shrinks; the buffer behind it keeps its 8 bytes.
        in.data_bytes = c.bytes_given;
        owned_frame out;
        // A marker: if the converter filled in the output header before checking its input, the 99
        // would be gone. The null data pointer afterwards shows that nothing was allocated either.
        out.frame->width = 99;
        EXPECT_EQ(c.convert(&in, out.frame), c.result);
        EXPECT_EQ(out.frame->width, 99u);
        EXPECT_EQ(out.frame->data, nullptr);
    }
}

TEST(uvc_converters, caller_owned_output_must_be_large_enough) {
    bytes pixels(8, 128);
    uvc_frame in = input(UVC_FRAME_FORMAT_YUYV, 2, 2, pixels);
    // Four RGB pixels take 12 bytes, so the first buffer is one byte short and the second fits
    // exactly.
    bytes small(11, 0xEE), enough(12, 0xEE);
    uvc_frame out;
    // With owns_data at 0 the library may not replace the buffer, so an output that is too small
    // has to be refused rather than grown.
    out.owns_data = 0;
    out.data = small.data();
    out.data_bytes = small.size();
    EXPECT_EQ(uvc_yuyv2rgb(&in, &out), UVC_ERROR_NO_MEM);
    // The refusal must come before the first pixel is written, not when the space runs out.
    EXPECT_EQ(small, bytes(11, 0xEE));
    out.data = enough.data();
    out.data_bytes = enough.size();
    EXPECT_EQ(uvc_yuyv2rgb(&in, &out), UVC_SUCCESS);
    EXPECT_EQ(enough, bytes(12, 128));
}

TEST(uvc_converters, any2rgb_duplicates_rgb_frames) {
    bytes pixels{1, 2, 3, 4, 5, 6};
    uvc_frame in = input(UVC_FRAME_FORMAT_RGB, 2, 1, pixels);
    // input() leaves step alone, so it is set here to check that the duplicate carries it over.
    in.step = 6;
    owned_frame out;
    ASSERT_EQ(uvc_any2rgb(&in, out.frame), UVC_SUCCESS);
    EXPECT_EQ(out.data(), pixels);
    EXPECT_EQ(out.frame->step, 6u);
    EXPECT_EQ(out.frame->sequence, 42u);
}

TEST(uvc_frame_buffers, allocation_sizing_and_duplication) {
    uvc_frame* empty = uvc_allocate_frame(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(empty->data_bytes, 0u);
    EXPECT_EQ(empty->owns_data, 1);

    uvc_frame* sized = uvc_allocate_frame(100);
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(sized->data_bytes, 100u);
    // Asking for less lowers data_bytes to the new size, and asking for 0 leaves the frame with no
    // buffer at all.
    EXPECT_EQ(uvc_ensure_frame_size(sized, 40), UVC_SUCCESS);
    EXPECT_EQ(sized->data_bytes, 40u);
    EXPECT_EQ(uvc_ensure_frame_size(sized, 0), UVC_SUCCESS);
    EXPECT_EQ(sized->data, nullptr);

    bytes pixels{9, 8, 7, 6};
    uvc_frame in = input(UVC_FRAME_FORMAT_YUYV, 2, 1, pixels);
    // The source carries metadata, so the null pointer expected in the duplicate means it was left
    // out, not that there was none to copy.
    uint8_t header[12] = {12};
    in.metadata = header;
    in.metadata_bytes = 12;
    // The target has no buffer yet, so the copy must first grow it to the 4 bytes of the source.
    // That works because the frame owns its data.
    ASSERT_EQ(uvc_duplicate_frame(&in, empty), UVC_SUCCESS);
    EXPECT_EQ(bytes(static_cast<uint8_t*>(empty->data), static_cast<uint8_t*>(empty->data) + 4), pixels);
    EXPECT_EQ(empty->width, 2u);
    EXPECT_EQ(empty->sequence, 42u);
    EXPECT_EQ(empty->metadata, nullptr) << "metadata is not copied";

    uvc_frame caller_owned;
    caller_owned.owns_data = 0;
    // Even a single byte is refused, since this frame has no buffer and does not let the library
    // provide one.
    EXPECT_EQ(uvc_ensure_frame_size(&caller_owned, 1), UVC_ERROR_NO_MEM);
    // Only the two frames from uvc_allocate_frame() are freed; the others live on the stack.
    uvc_free_frame(sized);
    uvc_free_frame(empty);
}
