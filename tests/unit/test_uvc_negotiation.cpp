// Negotiation without USB: frame-interval matching, the search for format, frame and interval,
// the probe/commit wire block by UVC version, and the frame-format table.
#include <gtest/gtest.h>

#include <string>

#include "libuvc/uvc_formats.h"
#include "libuvc/uvc_mode_matching.h"
#include "libuvc/uvc_stream_ctrl_wire.h"
#include "uvc_descriptor_fixture.h"

using namespace liborvix::libuvc;
using namespace uvc_fixture;

namespace {

// Builds a frame with a list of intervals closed by a 0 entry, as the descriptors store it. An
// empty argument therefore gives a list holding just the terminator, which must match nothing.
uvc_frame_descriptor discrete(std::vector<uint32_t> intervals) {
    uvc_frame_descriptor f;
    intervals.push_back(0);
    f.intervals = intervals;
    return f;
}

// Builds a frame described by a range instead: the allowed intervals are min, min + step and so on
// up to max. A default of 0 stands for no default.
uvc_frame_descriptor continuous(uint32_t min, uint32_t max, uint32_t step, uint32_t default_interval = 0) {
    uvc_frame_descriptor f;
    f.dwMinFrameInterval = min;
    f.dwMaxFrameInterval = max;
    f.dwFrameIntervalStep = step;
    f.dwDefaultFrameInterval = default_interval;
    return f;
}

// One row of the matching table. The interval is the expected output in units of 100 ns, so 30 fps
// is 10000000 / 30 = 333333; refused rows expect 0.
struct interval_case {
    const char* name;
    uvc_frame_descriptor frame;
    int fps;
    bool matches;
    uint32_t interval;
};

}  // namespace

// In a range, the distance from the minimum must be a multiple of the step. 20 fps is 500000,
// which is 166667 above 333333 and off the grid. 10 fps is 1000000, and 666667 is one more than
// two steps. 5 fps on the 400000 grid is 2000000, four steps up, and matches. 60 fps is 166666,
// below the minimum.
TEST(uvc_negotiation, interval_matching) {
    const interval_case cases[] = {
        {"discrete 30 fps", discrete({333333, 666666}), 30, true, 333333},
        {"discrete 15 fps", discrete({333333, 666666}), 15, true, 666666},
        {"discrete 29 fps on a 30/15 frame", discrete({333333, 666666}), 29, false, 0},
        {"discrete fps 0 takes the first", discrete({666666, 333333}), 0, true, 666666},
        {"discrete without intervals", discrete({}), 0, false, 0},
        {"range on its step", continuous(333333, 1000000, 333333), 15, true, 666666},
        {"range off its step", continuous(333333, 1000000, 333333), 20, false, 0},
        {"range minimum", continuous(333333, 1000000, 333333), 30, true, 333333},
        {"10 fps lands one past the step grid", continuous(333333, 1000000, 333333), 10, false, 0},
        {"range maximum on the grid", continuous(400000, 2000000, 400000), 5, true, 2000000},
        {"above the range", continuous(333333, 1000000, 333333), 60, false, 0},
        {"step 0 matches the minimum", continuous(333333, 1000000, 0), 30, true, 333333},
        {"step 0 refuses the rest", continuous(333333, 1000000, 0), 15, false, 0},
        {"range fps 0 takes the default", continuous(333333, 1000000, 333333, 666666), 0, true, 666666},
        {"range fps 0 without default takes the minimum", continuous(333333, 1000000, 333333), 0, true, 333333},
        {"range of zeros never gives interval 0", continuous(0, 0, 0), 0, false, 0},
        {"negative fps", discrete({333333}), -30, false, 0},
    };
    for (const interval_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for every row, so a refused rate also shows that no interval was reported.
        uint32_t interval = 0;
        EXPECT_EQ(uvc_match_interval(c.frame, c.fps, &interval), c.matches);
        EXPECT_EQ(interval, c.interval);
    }
}

// A format or frame that fits only partly must not end the search. The descriptors put a near miss
// ahead of the right answer: a YUY2 format without frames, then a 640x480 frame at another rate.
TEST(uvc_negotiation, mode_search_goes_by_fourcc_then_size_then_rate) {
    bytes streaming = cat({input_header(0x81, 3), mjpeg_format(1, 1), frame(7, 1, 640, 480, 0, 0, {333333}),
                           uncompressed_format(2, "YUY2", 16, 0),  // no frames: skipped
                           uncompressed_format(3, "YUY2", 16, 3), frame(5, 1, 640, 480, 0, 0, {666666}),
                           frame(5, 2, 640, 480, 0, 0, {333333}), frame(5, 3, 1280, 720, 0, 0, {333333})});
    parsed_model model(configuration({video_control(0, vc_header(0x0110, 0, {1})), video_streaming(1, streaming)}));
    ASSERT_EQ(model.result(), 0);
    const uvc_streaming_interface* si = model.info().streaming_interfaces;
    // The first character sits in the highest byte: 'Y' 'U' 'Y' '2' is 59 55 59 32 in hexadecimal.
    const uint32_t yuy2 = 0x59555932, mjpg = 0x4D4A5047;

    uvc_mode_match match;
    ASSERT_TRUE(uvc_find_mode(si, yuy2, 640, 480, 30, &match));
    EXPECT_EQ(match.format->bFormatIndex, 3);
    EXPECT_EQ(match.frame->bFrameIndex, 2);  // frame 1 has the size but not the rate
    EXPECT_EQ(match.interval, 333333u);

    // Rate 0 accepts any interval, so the first frame of the right size wins, although it was
    // passed over for 30 fps.
    ASSERT_TRUE(uvc_find_mode(si, yuy2, 640, 480, 0, &match));
    EXPECT_EQ(match.frame->bFrameIndex, 1);
    ASSERT_TRUE(uvc_find_mode(si, mjpg, 640, 480, 30, &match));
    EXPECT_EQ(match.format->bFormatIndex, 1);
    // The size exists, but only with interval 333333, so 15 fps is refused rather than replaced by
    // 30.
    EXPECT_FALSE(uvc_find_mode(si, yuy2, 1280, 720, 15, &match));
    EXPECT_FALSE(uvc_find_mode(si, yuy2, 320, 240, 30, &match));

    // This lookup goes by format index and frame index. Frame index 1 exists in formats 1 and 3,
    // yet asking for it in the frameless format 2 gives null.
    EXPECT_EQ(uvc_find_frame_in(si, 3, 3)->wWidth, 1280);
    EXPECT_EQ(uvc_find_frame_in(si, 2, 1), nullptr);
}

// The block grows at two version steps: 26 bytes below 0x0110, 34 from there, and 48 at 0x0150.
// 0x010A is still below the first step, and version 0 gets the shortest block.
TEST(uvc_negotiation, wire_block_length_by_version) {
    EXPECT_EQ(uvc_stream_ctrl_length(0x0100), 26u);
    EXPECT_EQ(uvc_stream_ctrl_length(0x010A), 26u);
    EXPECT_EQ(uvc_stream_ctrl_length(0x0110), 34u);
    EXPECT_EQ(uvc_stream_ctrl_length(0x0150), 48u);
    EXPECT_EQ(uvc_stream_ctrl_length(0), 26u);
}

TEST(uvc_negotiation, set_block_leaves_the_device_sizes_to_the_device) {
    uvc_stream_ctrl ctrl;
    ctrl.bmHint = 1;
    ctrl.bFormatIndex = 2;
    ctrl.bFrameIndex = 3;
    ctrl.dwFrameInterval = 333333;
    ctrl.wDelay = 0x0102;
    // These two sizes are filled with striking values so that any copy of them into bytes 18 to
    // 25, which must stay zero, is seen.
    ctrl.dwMaxVideoFrameSize = 0xAAAAAAAA;
    ctrl.dwMaxPayloadTransferSize = 0xBBBBBBBB;
    ctrl.dwClockFrequency = 0x01020304;
    ctrl.bmFramingInfo = 3;
    ctrl.bMaxVersion = 9;
    ctrl.bUsage = 5;
    ctrl.bmRateControlModes = 0x0607;
    ctrl.bmLayoutPerStream = 0x1122334455667788;
    for (size_t length : {26u, 34u, 48u}) {
        SCOPED_TRACE(length);
        uint8_t block[UVC_STREAM_CTRL_MAX_LENGTH];
        // The block is deliberately not cleared first. The checks cover all 48 bytes for every
        // length, so packing has to zero the part beyond the requested length too.
        uvc_pack_stream_ctrl(ctrl, length, block);
        // Fields are little-endian: the hint 1 is 01 00, then format 2 and frame 3, then 333333 =
        // 0x00051615 as 15 16 05 00.
        EXPECT_EQ(bytes(block, block + 8), bytes({1, 0, 2, 3, 0x15, 0x16, 0x05, 0x00}));
        EXPECT_EQ(block[16], 0x02);
        EXPECT_EQ(bytes(block + 18, block + 26), bytes(8, 0));
        bytes expected_tail(22, 0);  // bytes 26..47
        if (length >= 34) {
            // Bytes 26 to 33: the clock 0x01020304 lowest byte first, framing 3, two fields left
            // at 0, and the maximum version 9.
            bytes v11{4, 3, 2, 1, 3, 0, 0, 9};
            std::copy(v11.begin(), v11.end(), expected_tail.begin());
        }
        if (length == 48) {
            // Bytes 34 to 47: usage 5, three bytes left at 0, rate control 0x0607 as 07 06, then
            // the 8-byte layout. They start at 8 in the tail because the tail begins at byte 26.
            bytes v15{5, 0, 0, 0, 7, 6, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
            std::copy(v15.begin(), v15.end(), expected_tail.begin() + 8);
        }
        EXPECT_EQ(bytes(block + 26, block + UVC_STREAM_CTRL_MAX_LENGTH), expected_tail);
    }
}

TEST(uvc_negotiation, get_block_fills_by_length) {
    uint8_t block[UVC_STREAM_CTRL_MAX_LENGTH];
    // Every byte holds its offset plus one, so a value shows where it was read. The frame size at
    // offset 18 becomes 13 14 15 16, which is 0x16151413.
    for (size_t i = 0; i < sizeof(block); ++i) block[i] = static_cast<uint8_t>(i + 1);
    for (size_t length : {26u, 34u, 48u}) {
        SCOPED_TRACE(length);
        uvc_stream_ctrl ctrl;
        ctrl.bInterfaceNumber = 7;
        uvc_unpack_stream_ctrl(block, length, 48000000, ctrl);
        EXPECT_EQ(ctrl.bmHint, 0x0201);
        EXPECT_EQ(ctrl.dwMaxVideoFrameSize, 0x16151413u);
        EXPECT_EQ(ctrl.dwMaxPayloadTransferSize, 0x1A191817u);
        EXPECT_EQ(ctrl.bInterfaceNumber, 7) << "not part of the block";
        // The clock passed in is expected for lengths 26 and 34; with 48 bytes it comes from
        // offsets 26 to 29 of the block.
        EXPECT_EQ(ctrl.dwClockFrequency, length == 48 ? 0x1E1D1C1Bu : 48000000u);
        // The framing byte sits at offset 30 and so reads 31. A block of 26 bytes ends before it,
        // and the field keeps its initial 0.
        EXPECT_EQ(ctrl.bmFramingInfo, length >= 34 ? 31 : 0);
        EXPECT_EQ(ctrl.bMaxVersion, length >= 34 ? 34 : 0);
        EXPECT_EQ(ctrl.bUsage, length == 48 ? 35 : 0);
        EXPECT_EQ(ctrl.bmRateControlModes, length == 48 ? 0x2827 : 0);
        EXPECT_EQ(ctrl.bmLayoutPerStream, length == 48 ? ~uint64_t{0} : 0u);
    }
}

TEST(uvc_negotiation, frame_format_table) {
    struct case_t {
        bytes guid;
        uvc_frame_format format;
        uint32_t fourcc;
    };
    // This GUID is the four characters followed by zeros, so it is spelled out here instead of
    // being built by fourcc_guid.
    bytes mjpg{'M', 'J', 'P', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The last row shows that the two lookups are independent: Z16 has no format of its own and
    // gives ANY, yet its character code is still returned.
    for (const case_t& c : {case_t{fourcc_guid("YUY2"), UVC_FRAME_FORMAT_YUYV, 0x59555932},
                            case_t{fourcc_guid("UYVY"), UVC_FRAME_FORMAT_UYVY, 0x55595659},
                            case_t{fourcc_guid("Y800"), UVC_FRAME_FORMAT_GRAY8, 0x59383030},
                            case_t{fourcc_guid("BY8 "), UVC_FRAME_FORMAT_BY8, 0x42593820},
                            case_t{mjpg, UVC_FRAME_FORMAT_MJPEG, 0x4D4A5047},
                            case_t{bytes(16, 0), UVC_FRAME_FORMAT_ANY, 0},
                            case_t{fourcc_guid("Z16 "), UVC_FRAME_FORMAT_ANY, 0x5A313620}}) {
        SCOPED_TRACE(c.fourcc);
        EXPECT_EQ(uvc_frame_format_for_guid(c.guid.data()), c.format);
        EXPECT_EQ(uvc_fourcc_of_guid(c.guid.data()), c.fourcc);
    }
    // Being a named format is not enough for an entry. Callers get null for such formats, and for
    // a number like 10, so they must check before use.
    EXPECT_EQ(_get_format_entry(UVC_FRAME_FORMAT_RGB), nullptr);
    EXPECT_EQ(_get_format_entry(UVC_FRAME_FORMAT_BGR), nullptr);
    EXPECT_EQ(_get_format_entry(10), nullptr);
    // UNCOMPRESSED is a group whose entry lists three member formats. The order counts here, since
    // GRAY8 is expected in the last place.
    const uvc_format_table_entry* uncompressed = _get_format_entry(UVC_FRAME_FORMAT_UNCOMPRESSED);
    ASSERT_NE(uncompressed, nullptr);
    EXPECT_EQ(uncompressed->children_count, 3);
    EXPECT_EQ(uncompressed->children[2], UVC_FRAME_FORMAT_GRAY8);
}
