// The UVC class descriptor parser on byte fixtures: the model it builds from well-formed
// descriptors, the interface-number rules, and malformed input ending in a clean code or a
// skipped block.
#include <gtest/gtest.h>

#include <string>

#include "libuvc/uvc_list.h"
#include "libuvc/uvc_result.h"
#include "uvc_descriptor_fixture.h"

using namespace uvc_fixture;
using namespace liborvix::libuvc;

namespace {

// All sixteen bytes differ, so a copy that starts at the wrong offset or changes the order cannot
// compare equal.
const bytes xu_guid{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

// Frames attach to the format before them, so the order counts: both frames belong to YUY2, and
// the MJPEG format comes last so that a caller can append frames to it. The extra 0x70 in the
// endpoint address sets bits that the parser has to mask away. The buffer sizes are width x height
// x 2, such as 640 x 480 x 2 = 614400.
bytes yuy2_stream() {
    return cat({input_header(0x83 | 0x70, 3, 2), uncompressed_format(1, "YUY2", 16, 2),
                frame(5, 1, 640, 480, 614400, 333333, {333333, 666666, 1000000}),
                frame(5, 2, 1280, 720, 1843200, 333333, {333333}), mjpeg_format(2, 1)});
}

// The empty interval list together with a range produces a continuous frame: a minimum, a maximum
// and a step instead of separate rates.
bytes mjpeg_range_frame() {
    range r{333333, 1000000, 333333};
    return frame(7, 1, 640, 480, 307200, 666666, {}, &r);
}

// Beside the units that the model stores, this holds an input terminal of another type and an
// output terminal, which must not turn up among the camera terminals. The extension unit has two
// input pins, so its control bits sit further along than with one. `positions` lists the streaming
// interfaces in the header.
bytes full_control(uint16_t bcd_uvc, bytes positions) {
    return cat({vc_header(bcd_uvc, 48000000, positions), camera_terminal(1, {0x0E, 0x0A, 0x00}, 10, 20, 30),
                input_terminal(7, 0x0401), processing_unit(2, 1, {0x5B, 0x06}),
                extension_unit(4, xu_guid, {2, 1}, {0xFF, 0x03, 0x00}), selector_unit(5, {1, 2}),
                output_terminal(3, 4)});
}

// The control interface names positions 1 and 2 as its streams. The first stream has a discrete
// YUY2 format and a continuous MJPEG one, the second a frame-based H264 format whose interval list
// has a 0 in the middle. Tests that look at the version pass their own bcd_uvc.
bytes camera_config(uint16_t bcd_uvc = 0x0110) {
    return configuration({video_control(0, full_control(bcd_uvc, {1, 2})),
                          video_streaming(1, cat({yuy2_stream(), mjpeg_range_frame()})),
                          video_streaming(2, cat({input_header(0x82, 3), frame_based_format(1, "H264", 16, 1, 1),
                                                  frame_based_frame(1, 1920, 1080, 333333, 3840, {333333, 0, 666666})}),
                                          0x82)});
}

// Follows the next pointers from the head; a null head gives an empty vector, so tests can assert
// the size before they index. The pointers still belong to the model and must not outlive it.
template <class T>
std::vector<const T*> items(const T* head) {
    std::vector<const T*> all;
    for (; head; head = head->next) all.push_back(head);
    return all;
}

// The list ends with a 0 that bFrameIntervalType does not count, so three rates give a vector of
// four.
std::vector<uint32_t> intervals_of(const uvc_frame_descriptor* f) { return f->intervals; }

}  // namespace

TEST(uvc_descriptor_parser, builds_control_units_as_described) {
    parsed_model model(camera_config());
    // An ASSERT, because nothing below means anything if the parse failed.
    ASSERT_EQ(model.result(), UVC_SUCCESS);
    uvc_device_info& info = model.info();

    EXPECT_EQ(info.bcdUVC, 0x0110);
    EXPECT_EQ(info.bInterfaceNumber, 0);
    EXPECT_EQ(info.bEndpointAddress, 0x87);

    auto terminals = items(info.camera_terminals);  // the 0x0401 input terminal is not a camera
    ASSERT_EQ(terminals.size(), 1u);
    EXPECT_EQ(terminals[0]->bTerminalID, 1);
    EXPECT_EQ(terminals[0]->wTerminalType, 0x0201u);
    // Control bits are stored lowest byte first: 0x0E, 0x0A, 0x00 reads as 0x0A0E. The processing
    // unit's 0x5B, 0x06 gives 0x065B in the same way.
    EXPECT_EQ(terminals[0]->bmControls, 0x0A0Eu);
    EXPECT_EQ(terminals[0]->wObjectiveFocalLengthMin, 10);
    EXPECT_EQ(terminals[0]->wObjectiveFocalLengthMax, 20);
    EXPECT_EQ(terminals[0]->wOcularFocalLength, 30);

    auto units = items(info.processing_units);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0]->bUnitID, 2);
    EXPECT_EQ(units[0]->bSourceID, 1);
    EXPECT_EQ(units[0]->bmControls, 0x065Bu);

    auto extensions = items(info.extension_units);
    ASSERT_EQ(extensions.size(), 1u);
    EXPECT_EQ(extensions[0]->bUnitID, 4);
    EXPECT_EQ(bytes(extensions[0]->guidExtensionCode, extensions[0]->guidExtensionCode + 16), xu_guid);
    EXPECT_EQ(extensions[0]->bmControls, 0x03FFu);  // read after the two input pins

    auto selectors = items(info.selector_units);
    ASSERT_EQ(selectors.size(), 1u);
    EXPECT_EQ(selectors[0]->bUnitID, 5);
}

TEST(uvc_descriptor_parser, builds_streaming_formats_frames_and_intervals) {
    parsed_model model(camera_config());
    ASSERT_EQ(model.result(), UVC_SUCCESS);
    auto streams = items(model.info().streaming_interfaces);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]->bInterfaceNumber, 1);
    EXPECT_EQ(streams[0]->bEndpointAddress, 0x83);  // 0xF3 AND 0x8F
    EXPECT_EQ(streams[0]->bTerminalLink, 3);
    // The parent links lead back up the tree: stream to device here, frame to format further down.
    EXPECT_EQ(streams[0]->parent, &model.info());

    auto formats = items(streams[0]->format_descriptors);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0]->bDescriptorSubtype, UVC_VS_FORMAT_UNCOMPRESSED);
    EXPECT_EQ(bytes(formats[0]->guidFormat, formats[0]->guidFormat + 16), fourcc_guid("YUY2"));
    EXPECT_EQ(formats[0]->bBitsPerPixel, 16);
    EXPECT_EQ(formats[0]->bDefaultFrameIndex, 1);
    EXPECT_EQ(formats[0]->bAspectRatioX, 16);
    EXPECT_EQ(formats[0]->bAspectRatioY, 9);
    EXPECT_EQ(formats[0]->bmInterlaceFlags, 0x02);
    EXPECT_EQ(formats[0]->bCopyProtect, 0x01);
    EXPECT_EQ(formats[0]->bNumFrameDescriptors, 0);  // filled for frame-based formats only
    EXPECT_EQ(formats[1]->bDescriptorSubtype, UVC_VS_FORMAT_MJPEG);
    // An MJPEG format block has no GUID field, so the parser fills in the four letters itself and
    // pads with zeros.
    EXPECT_EQ(bytes(formats[1]->guidFormat, formats[1]->guidFormat + 16),
              bytes({'M', 'J', 'P', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    auto yuy2_frames = items(formats[0]->frame_descriptors);
    ASSERT_EQ(yuy2_frames.size(), 2u);
    const uvc_frame_descriptor* vga = yuy2_frames[0];
    EXPECT_EQ(vga->parent, formats[0]);
    EXPECT_EQ(vga->bFrameIndex, 1);
    EXPECT_EQ(vga->wWidth, 640);
    EXPECT_EQ(vga->wHeight, 480);
    EXPECT_EQ(vga->dwMinBitRate, 1000u);
    EXPECT_EQ(vga->dwMaxBitRate, 2000u);
    EXPECT_EQ(vga->dwMaxVideoFrameBufferSize, 614400u);
    EXPECT_EQ(vga->dwDefaultFrameInterval, 333333u);
    EXPECT_EQ(vga->bFrameIntervalType, 3);
    EXPECT_EQ(intervals_of(vga), std::vector<uint32_t>({333333, 666666, 1000000, 0}));

    auto mjpeg_frames = items(formats[1]->frame_descriptors);
    ASSERT_EQ(mjpeg_frames.size(), 1u);
    // This frame was built with a range and no list. The three values below are only meaningful
    // for such a frame.
    EXPECT_TRUE(mjpeg_frames[0]->is_continuous());
    EXPECT_EQ(mjpeg_frames[0]->bDescriptorSubtype, UVC_VS_FRAME_MJPEG);
    EXPECT_EQ(mjpeg_frames[0]->dwMinFrameInterval, 333333u);
    EXPECT_EQ(mjpeg_frames[0]->dwMaxFrameInterval, 1000000u);
    EXPECT_EQ(mjpeg_frames[0]->dwFrameIntervalStep, 333333u);

    auto h264 = items(streams[1]->format_descriptors);
    ASSERT_EQ(h264.size(), 1u);
    EXPECT_EQ(h264[0]->bDescriptorSubtype, UVC_VS_FORMAT_FRAME_BASED);
    EXPECT_EQ(h264[0]->bNumFrameDescriptors, 1);
    EXPECT_EQ(h264[0]->bVariableSize, 1);
    const uvc_frame_descriptor* hd = h264[0]->frame_descriptors;
    ASSERT_NE(hd, nullptr);
    EXPECT_EQ(hd->dwDefaultFrameInterval, 333333u);
    // A frame-based frame states its bytes per line where the other frame types give a buffer
    // size, so the buffer size stays 0.
    EXPECT_EQ(hd->dwMaxVideoFrameBufferSize, 0u);
    EXPECT_EQ(hd->dwBytesPerLine, 3840u);
    EXPECT_EQ(intervals_of(hd), std::vector<uint32_t>({333333, 666666, 0}));  // the 0 interval is dropped
    // The count follows the stored list, not the descriptor: three intervals were sent, and one
    // was 0.
    EXPECT_EQ(hd->bFrameIntervalType, 2);
}

TEST(uvc_descriptor_parser, clock_frequency_and_version_by_header) {
    struct case_t {
        uint16_t version;
        int result;
        uint32_t clock;
    };
    // Each configuration is built with the same clock of 48000000. The model keeps it for 1.00 and
    // 1.0a headers, leaves it at 0 for 1.10 and 1.50, and refuses version 2.00 altogether.
    for (case_t c : {case_t{0x0100, UVC_SUCCESS, 48000000}, case_t{0x010A, UVC_SUCCESS, 48000000},
                     case_t{0x0110, UVC_SUCCESS, 0}, case_t{0x0150, UVC_SUCCESS, 0},
                     case_t{0x0200, UVC_ERROR_NOT_SUPPORTED, 0}}) {
        SCOPED_TRACE(c.version);
        parsed_model model(camera_config(c.version));
        EXPECT_EQ(model.result(), c.result);
        // After a refusal the model is not inspected; the clock in that row is only a filler.
        if (c.result == UVC_SUCCESS) {
            EXPECT_EQ(model.info().dwClockFrequency, c.clock);
        }
    }
}

TEST(uvc_descriptor_parser, interface_number_finds_the_control_interface_at_or_after_it) {
    // VideoControl interfaces at positions 0 and 2, each with one streaming interface.
    bytes config = configuration({video_control(0, vc_header(0x0100, 1, {1})), video_streaming(1, yuy2_stream()),
                                  video_control(2, vc_header(0x0150, 1, {3}), {}),
                                  video_streaming(3, yuy2_stream(), 0x84)});
    // The search starts at the requested position and takes the first control interface from there
    // on, so 1 lands on the one at position 2. With four interfaces, 4 still passes the count
    // check but finds nothing, while 5 is refused by the check itself.
    struct case_t {
        int interface_number;
        int result;
        uint8_t control_position;
    };
    for (case_t c : {case_t{0, UVC_SUCCESS, 0}, case_t{1, UVC_SUCCESS, 2}, case_t{2, UVC_SUCCESS, 2},
                     case_t{4, UVC_ERROR_INVALID_DEVICE, 0},  // equal to the count: passes the count check
                     case_t{5, UVC_ERROR_NO_DEVICE, 0}, case_t{-1, UVC_ERROR_INVALID_PARAM, 0}}) {
        SCOPED_TRACE(c.interface_number);
        parsed_model model(config, c.interface_number);
        EXPECT_EQ(model.result(), c.result);
        if (c.result != UVC_SUCCESS) continue;
        EXPECT_EQ(model.info().bInterfaceNumber, c.control_position);
        // The requested number is kept as given, next to the position that was found: asking for 1
        // leaves interface_number at 1 and bInterfaceNumber at 2.
        EXPECT_EQ(model.info().interface_number, c.interface_number);
    }
    parsed_model second(config, 2);
    EXPECT_EQ(second.info().bEndpointAddress, 0);  // that control interface has no endpoint
    EXPECT_EQ(second.info().bcdUVC, 0x0150);
    // The second control interface lists only position 3, so the stream at position 1 must not
    // appear in this model.
    ASSERT_NE(second.info().streaming_interfaces, nullptr);
    EXPECT_EQ(second.info().streaming_interfaces->bInterfaceNumber, 3);
}

TEST(uvc_descriptor_parser, unknown_control_subtype_fails_the_device) {
    // An unknown subtype is fatal in the control interface, whereas the last test in this file
    // shows that one in a streaming interface is only skipped.
    parsed_model model(configuration({video_control(0, cat({vc_header(0x0110, 0, {}), cs_block(9, {1, 2, 3})}))}));
    EXPECT_EQ(model.result(), UVC_ERROR_INVALID_DEVICE);
}

TEST(uvc_descriptor_parser, no_control_interface_is_an_invalid_device) {
    parsed_model model(configuration({video_streaming(0, yuy2_stream())}));
    EXPECT_EQ(model.result(), UVC_ERROR_INVALID_DEVICE);
}

TEST(uvc_descriptor_parser, twelve_byte_header_lists_no_streaming_interface) {
    // A header without a list is 12 bytes long. The streaming interface exists in the
    // configuration, but streams are reached only through the header's list, so it stays out of
    // the model.
    parsed_model model(configuration({video_control(0, vc_header(0x0110, 0, {})), video_streaming(1, yuy2_stream())}));
    ASSERT_EQ(model.result(), UVC_SUCCESS);
    EXPECT_EQ(model.info().streaming_interfaces, nullptr);
}

// Each malformed stream ends the parse cleanly; `check` looks at what survived.
struct malformed_case {
    // Becomes part of the test name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    // The whole class-specific content of the control interface, header included; without a header
    // that lists position 1, the streaming bytes are not looked at.
    bytes control_extra;
    bytes streaming_extra;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*check)(uvc_device_info&);
};

class uvc_descriptor_parser_malformed : public ::testing::TestWithParam<malformed_case> {};

TEST_P(uvc_descriptor_parser_malformed, ends_cleanly) {
    const malformed_case& c = GetParam();
    parsed_model model(configuration({video_control(0, c.control_extra), video_streaming(1, c.streaming_extra)}));
    // Damage inside a block never fails the parse in these cases; it only costs the blocks that
    // the parser cannot use.
    ASSERT_EQ(model.result(), UVC_SUCCESS);
    c.check(model.info());
}

// Also covers a device without streams, so one null result stands for either no interface or no
// format.
const uvc_format_descriptor* first_format(uvc_device_info& info) {
    return info.streaming_interfaces ? info.streaming_interfaces->format_descriptors : nullptr;
}

bytes header_1() { return vc_header(0x0110, 0, {1}); }
bytes good_format() { return uncompressed_format(1, "YUY2", 16); }
bytes good_frame() { return frame(5, 1, 640, 480, 614400, 333333, {333333}); }

// Changes only the claimed length and leaves the bytes alone, so the block lies about its size and
// the walk cannot find the next one.
bytes with_length(bytes block, uint8_t length) {
    block[0] = length;
    return block;
}

// Cuts the block and corrects its length byte to match, so the walk can still step to the next
// block and only this one is unusable. `length` must not exceed the block's size, or resize()
// would pad it with zeros, and it must fit in one byte.
bytes truncated(bytes block, size_t length) {
    block.resize(length);
    block[0] = static_cast<uint8_t>(length);
    return block;
}

INSTANTIATE_TEST_SUITE_P(
    cases, uvc_descriptor_parser_malformed,
    ::testing::Values(
        malformed_case{"length_zero_stops_the_walk", header_1(), cat({good_format(), {0, 0x24, 5}, good_frame()}),
                       [](uvc_device_info& info) {
                           // The format came before the zero length and is kept. A block of length
                           // 0 gives no way forward, so the good frame after it is not reached.
                           ASSERT_NE(first_format(info), nullptr);
                           EXPECT_EQ(first_format(info)->frame_descriptors, nullptr);
                       }},
        malformed_case{"block_longer_than_the_rest_stops_the_walk", header_1(),
                       cat({good_format(), with_length(good_frame(), 200)}),
                       [](uvc_device_info& info) {
                           // The length of 200 runs past the end of the data, so the walk ends
                           // there with the format already stored.
                           ASSERT_NE(first_format(info), nullptr);
                           EXPECT_EQ(first_format(info)->frame_descriptors, nullptr);
                       }},
        malformed_case{"truncated_frame_is_skipped_and_the_next_one_kept", header_1(),
                       cat({good_format(), truncated(good_frame(), 27), frame(5, 2, 320, 240, 0, 0, {666666})}),
                       [](uvc_device_info& info) {
                           // The interval count is at byte 25 and the intervals start at byte 26,
                           // so a frame with one interval takes 30 bytes. Cut to 27, it has one
                           // byte of the four left and is dropped, while frame 2 still joins the
                           // same format.
                           ASSERT_NE(first_format(info), nullptr);
                           auto frames = items(first_format(info)->frame_descriptors);
                           ASSERT_EQ(frames.size(), 1u);
                           EXPECT_EQ(frames[0]->bFrameIndex, 2);
                       }},
        malformed_case{"frame_interval_count_beyond_the_block_is_skipped", header_1(),
                       cat({good_format(), [] {
                                // Forty intervals would need 26 + 40 x 4 = 186 bytes, but the
                                // block has 30. The length byte is correct, so only a check of the
                                // count against the length can catch this.
                                bytes f = good_frame();
                                f[25] = 40;  // claims 40 intervals, holds 1
                                return f;
                            }()}),
                       [](uvc_device_info& info) { EXPECT_EQ(first_format(info)->frame_descriptors, nullptr); }},
        malformed_case{"frame_before_any_format_is_ignored", header_1(), cat({good_frame(), good_format(), good_frame()}),
                       [](uvc_device_info& info) { EXPECT_EQ(list_length(first_format(info)->frame_descriptors), 1u); }},
        malformed_case{"header_naming_a_missing_interface_is_ignored", vc_header(0x0110, 0, {1, 9, 200, 1}), good_format(),
                       [](uvc_device_info& info) { EXPECT_EQ(list_length(info.streaming_interfaces), 1u); }},
        malformed_case{"only_zero_intervals_leave_a_discrete_frame_without_rates", header_1(),
                       cat({good_format(), frame(5, 1, 640, 480, 0, 0, {0, 0})}),
                       [](uvc_device_info& info) {
                           // Both zeros are dropped, which leaves just the terminator. The frame
                           // must still count as discrete, although it has no rate to offer.
                           const uvc_frame_descriptor* f = first_format(info)->frame_descriptors;
                           ASSERT_NE(f, nullptr);
                           EXPECT_FALSE(f->is_continuous());
                           EXPECT_EQ(f->intervals, std::vector<uint32_t>{0});
                       }},
        malformed_case{"short_units_are_skipped",
                       cat({header_1(), truncated(camera_terminal(1, {1, 2, 3}), 16),
                            truncated(processing_unit(2, 1, {1, 2}), 9),
                            truncated(extension_unit(4, xu_guid, {1, 2, 3}, {1}), 24), processing_unit(6, 1, {1})}),
                       good_format(),
                       [](uvc_device_info& info) {
                           // Three units are cut short and only unit 6 is complete. Finding it
                           // shows that each short unit was stepped over by its own length.
                           EXPECT_EQ(info.camera_terminals, nullptr);
                           EXPECT_EQ(info.extension_units, nullptr);
                           ASSERT_EQ(list_length(info.processing_units), 1u);
                           EXPECT_EQ(info.processing_units->bUnitID, 6);
                       }},
        malformed_case{"short_formats_and_headers_are_skipped", header_1(),
                       cat({truncated(input_header(0x81, 3), 8), truncated(good_format(), 26),
                            truncated(mjpeg_format(2), 10), truncated(frame_based_format(3, "H264", 16, 1, 0), 27)}),
                       [](uvc_device_info& info) {
                           // The interface is in the model because the control header lists it.
                           // Its own input header was too short to use, so the endpoint address
                           // keeps its initial 0.
                           ASSERT_NE(info.streaming_interfaces, nullptr);
                           EXPECT_EQ(info.streaming_interfaces->bEndpointAddress, 0);
                           EXPECT_EQ(first_format(info), nullptr);
                       }},
        malformed_case{"short_header_is_skipped", cat({truncated(header_1(), 11), camera_terminal(1, {1})}), good_format(),
                       [](uvc_device_info& info) {
                           // One byte under the 12-byte minimum, the header is ignored along with
                           // its list of streams, so the version stays 0 and the good format is
                           // not reached. The walk itself goes on and finds the camera terminal.
                           EXPECT_EQ(info.bcdUVC, 0);
                           EXPECT_EQ(info.streaming_interfaces, nullptr);
                           EXPECT_NE(info.camera_terminals, nullptr);
                       }},
        malformed_case{"blocks_shorter_than_three_bytes_are_stepped_over", cat({header_1(), {2, 0x24}, camera_terminal(1, {1})}),
                       cat({{1}, {2, 0x24}, good_format()}),
                       [](uvc_device_info& info) {
                           // Blocks of one or two bytes have no room for a subtype, but their
                           // length is not zero, so the walk can move past them to the blocks
                           // behind.
                           EXPECT_NE(info.camera_terminals, nullptr);
                           EXPECT_NE(first_format(info), nullptr);
                       }}),
    [](const ::testing::TestParamInfo<malformed_case>& info) { return std::string(info.param.name); });

TEST(uvc_descriptor_parser, unsupported_streaming_subtype_is_reported_and_skipped) {
    ::testing::internal::CaptureStderr();
    // The parse runs while the model is constructed, so the capture has to start before this line
    // and be read after it.
    parsed_model model(configuration(
        {video_control(0, header_1()), video_streaming(1, cat({cs_block(0x2A, {0, 0, 0}), good_format()}))}));
    // The capture ends before the first ASSERT, so a failure cannot leave the test early with
    // stderr still redirected.
    std::string written = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(model.result(), UVC_SUCCESS);
    // The subtype is printed in decimal: 0x2A is 42. Comparing the whole text also shows that the
    // parse wrote nothing else.
    EXPECT_EQ(written, "unsupported descriptor subtype: 42\n");
    EXPECT_NE(first_format(model.info()), nullptr);
}
