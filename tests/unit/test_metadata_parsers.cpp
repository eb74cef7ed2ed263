// Metadata parsers over frames made by the frame path: vendor blocks, the UVC header and the
// frame's own additional data.
#include <cstring>

#include "log-capture.h"
#include "metadata-parsers.h"
#include "sensor-test-support.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

// Metadata of `size` bytes: a UVC header, then `block` at byte 12.
template <class S>
std::vector<uint8_t> metadata_with(const S& block, size_t size = 12 + sizeof(S)) {
    // The vector first gets room for the whole block and is cut to `size` only at the end, so the
    // copies stay in bounds even when a test asks for a block with its tail missing.
    std::vector<uint8_t> bytes(std::max(size, 12 + sizeof(S)), 0);
    bytes[0] = 12;
    const uint32_t pts = 0x01020304;
    // The time stamp starts at byte 2, which is not aligned for a 32-bit value, so it is copied
    // bytewise instead of stored through a pointer.
    std::memcpy(bytes.data() + 2, &pts, 4);
    std::memcpy(bytes.data() + 12, &block, sizeof(S));
    bytes.resize(size);
    return bytes;
}

// Gain and exposure are filled in whatever `flags` says. A test can therefore tell a parser that
// honours the flags from one that returns any value it finds.
md_depth_control depth_control(uint32_t flags) {
    md_depth_control block{};
    block.header = {md_type_depth_control, sizeof(md_depth_control)};
    block.flags = flags;
    block.manual_gain = 33;
    block.manual_exposure = 8500;
    return block;
}

struct parser_rig : streaming_rig {
    parser_rig() : streaming_rig(OX2_FORMAT_RGB8) {}
    const frame& frame_with(const std::vector<uint8_t>& metadata) {
        // Releasing the earlier frames makes the new one number 0. The returned reference is good
        // only until the next call, which releases that frame again.
        frames.release_all();
        emit(vga_yuy2_bytes, metadata);
        return *dynamic_cast<frame*>(frames.at(0));
    }
};

// Gives the text of the refusal, or an empty string if the read succeeds, so comparing with a
// message also fails when nothing was thrown. Exceptions of other types pass through.
std::string message_of(const md_attribute_parser_base& parser, const frame& f) {
    try {
        parser.get(f);
    } catch (const invalid_value_exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(MetadataParsers, OnlyFlaggedFieldsOfAValidBlockAreRead) {
    parser_rig rig;
    const auto gain = make_attribute_parser(&md_depth_control::manual_gain, gain_attribute, 12);
    const auto exposure =
        make_attribute_parser(&md_depth_control::manual_exposure, exposure_time_control_attribute, 12);
    // Only the gain flag is set. The exposure of 8500 is in the block all the same, yet must count
    // as absent.
    const auto& f = rig.frame_with(metadata_with(depth_control(0x1)));
    EXPECT_TRUE(gain->supports(f));
    EXPECT_EQ(gain->get(f), 33);
    EXPECT_FALSE(exposure->supports(f));
    EXPECT_EQ(message_of(*exposure, f), "metadata not available");
}

TEST(MetadataParsers, ABlockMustHaveExactlyItsSize) {
    parser_rig rig;
    md_capture_timing timing{};
    // The header claims 44 bytes where 40 is accepted. The 64 bytes of metadata leave 52 after the
    // UVC header, enough for either size, so only the claimed size can cause the refusal.
    timing.header = {md_type_capture_timing, 44};
    timing.flags = frame_counter_attribute;
    const auto counter = make_attribute_parser(&md_capture_timing::frame_counter, frame_counter_attribute, 12);
    EXPECT_FALSE(counter->supports(rig.frame_with(metadata_with(timing, 64))));
    timing.header.md_size = 40;
    EXPECT_TRUE(counter->supports(rig.frame_with(metadata_with(timing, 64))));
}

TEST(MetadataParsers, ABlockMustLieWithinTheReceivedBytes) {
    parser_rig rig;
    const auto gain = make_attribute_parser(&md_depth_control::manual_gain, gain_attribute, 12);
    // The block ends exactly at byte 72: 12 for the UVC header plus 60 for the block. With 71
    // bytes its last byte is missing.
    EXPECT_TRUE(gain->supports(rig.frame_with(metadata_with(depth_control(0x1), 72))));
    EXPECT_FALSE(gain->supports(rig.frame_with(metadata_with(depth_control(0x1), 71))));
    // A parser told to look at byte 250 has 5 of the 255 bytes left, too few for a block, although
    // a whole one lies at byte 12.
    EXPECT_FALSE(make_attribute_parser(&md_depth_control::manual_gain, gain_attribute, 250)
                     ->supports(rig.frame_with(metadata_with(depth_control(0x1), 255))));
}

TEST(MetadataParsers, ATypeMismatchNamesBothTypes) {
    log_capture log;
    parser_rig rig;
    const auto counter = make_attribute_parser(&md_capture_timing::frame_counter, frame_counter_attribute, 12);
    md_capture_timing timing{};
    // The flag and the size of 40 are right in both rounds, which leaves the type as the one
    // reason to refuse.
    timing.flags = frame_counter_attribute;
    timing.header = {md_type_statistics, 40};
    EXPECT_FALSE(counter->supports(rig.frame_with(metadata_with(timing))));
    // Type 18 has no name, so the log line shows it in hexadecimal as 0x12.
    timing.header = {18, 40};
    EXPECT_FALSE(counter->supports(rig.frame_with(metadata_with(timing))));
    EXPECT_EQ(log.count("DEBUG",
                        "Metadata mismatch - actual: Quellix Statistics, expected: Quellix Capture timing(0x80000001)"),
              1u);
    EXPECT_EQ(log.count("DEBUG", "Metadata mismatch - actual: 0x12, expected: Quellix Capture timing(0x80000001)"), 1u);
}

TEST(MetadataParsers, CaptureStatsKeepTheirFlagsAtByteEight) {
    parser_rig rig;
    md_capture_stats stats{};
    stats.header = {md_type_capture_stats, sizeof(md_capture_stats)};
    stats.flags = white_balance_attribute;
    stats.white_balance = 4600;
    const auto wb = make_attribute_parser(&md_capture_stats::white_balance, white_balance_attribute, 12);
    // Reading 4600 needs the flag to be found where this struct keeps it; otherwise `get` would
    // throw.
    EXPECT_EQ(wb->get(rig.frame_with(metadata_with(stats))), 4600);
}

TEST(MetadataParsers, TheUvcHeaderNeedsTwelveBytes) {
    parser_rig rig;
    const auto pts = make_uvc_header_parser(&lp::uvc_header::timestamp);
    const auto doubled = make_uvc_header_parser(&lp::uvc_header::timestamp, [](const long long& v) { return 2 * v; });
    // Cutting to 12 bytes drops the whole block and leaves the bare UVC header.
    const auto header = metadata_with(depth_control(0), 12);
    EXPECT_EQ(pts->get(rig.frame_with(header)), 0x01020304);
    EXPECT_EQ(doubled->get(rig.frame_with(header)), 2 * 0x01020304);
    // Byte 0 still says 12, but only 11 bytes arrive, and the header counts as absent.
    const auto& short_frame = rig.frame_with(std::vector<uint8_t>(header.begin(), header.begin() + 11));
    EXPECT_FALSE(pts->supports(short_frame));
    EXPECT_EQ(message_of(*pts, short_frame), "UVC header is not available");
}

TEST(MetadataParsers, AdditionalDataIsTruncated) {
    parser_rig rig;
    // The clock supplies the time of arrival and the last argument of `emit` the backend time
    // stamp. Rounding would give 100 and 1235; dropping the fraction gives 99 and 1234.
    rig.time->set_time(99.99);
    rig.frames.release_all();
    rig.uvc->emit(yuy2_vga, rig.pixels.data(), rig.pixels.size(), nullptr, 0, 1234.9);
    const auto& f = *rig.frames.at(0);
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_BACKEND_TIMESTAMP), 1234);
    EXPECT_EQ(f.get_frame_metadata(OX2_FRAME_METADATA_TIME_OF_ARRIVAL), 99);
}

TEST(MetadataTypes, NamesOfKnownAndUnknownBlocks) {
    EXPECT_EQ(md_type_desc.size(), 11u);
    EXPECT_EQ(md_type_text(md_type_fisheye_fov_model), "Quellix Fisheye FOV Model");
    EXPECT_EQ(md_type_text(md_type_camera_debug), "Camera Debug");
    EXPECT_EQ(md_type_text(18), "0x12");
}
