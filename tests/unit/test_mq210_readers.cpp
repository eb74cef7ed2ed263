// The coded-light camera's timestamp readers and vendor-block parsers on hand-built frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bqcam/mq210-metadata.h"
#include "bqcam/mq210-timestamp.h"
#include "image.h"
#include "little-endian.h"
#include "unit/log-capture.h"

using namespace liborvix;

namespace {

using bytes = std::vector<uint8_t>;

// Metadata of `size` bytes: header length `header_length`, presentation time `pts`, and the
// frame counter at bytes 18 to 21 when there is room.
bytes metadata(size_t size, uint32_t pts, uint8_t header_length = 12, uint32_t counter = 0) {
    bytes md(std::max<size_t>(size, 22), 0);
    md[0] = header_length;
    write_le32(&md[2], pts);
    write_le32(&md[18], counter);
    md.resize(size);
    return md;
}

// A frame whose first pixel bytes hold `tick` (only `pixel_bytes` of them are sent).
struct incoming {
    bytes md;
    uint32_t tick = 0;
    size_t pixel_bytes = 4;
    uint8_t pixels[4] = {};

    // The result points into this object, so it is usable only while the object lives. The tick is
    // written at the call; a later change of tick is not seen. pixel_bytes changes only the size
    // reported, and empty metadata gives a null pointer.
    platform::frame_object object() {
        write_le32(pixels, tick);
        platform::frame_object fo;
        fo.frame_size = pixel_bytes;
        fo.pixels = pixels;
        fo.metadata_size = static_cast<uint8_t>(md.size());
        fo.metadata = md.empty() ? nullptr : md.data();
        return fo;
    }
};

// Holds one reader with the profile it is asked about. depth.pf points at this rig's own z16, so
// the rig has to stay where it was built.
struct reader_rig {
    native_pixel_format z16 = pf_invz;
    request_mapping depth;
    mq210_timestamp_reader_from_metadata reader;

    reader_rig() {
        depth.pf = &z16;
        depth.profile = {640, 480, 30, pf_invz.fourcc};
    }
    // The three calls the sensor makes for a buffer, in its order.
    struct stamped {
        double timestamp;
        ox2_timestamp_domain domain;
        unsigned long long number;
    };
    // Takes the buffer by value: the pixel and metadata pointers refer to this copy, which lives
    // until stamp has returned.
    stamped deliver(incoming in) { return stamp(in.object()); }
    stamped stamp(const platform::frame_object& fo) {
        const double ts = reader.get_frame_timestamp(depth, fo);
        const auto domain = reader.get_frame_timestamp_domain(depth, fo);
        return {ts, domain, reader.get_frame_counter(depth, fo)};
    }
};

}  // namespace

TEST(Mq210TimestampReader, FirstPresentationTimeAfterAnOpenIsTheTimestamp) {
    reader_rig rig;
    // A frame before the reset leaves a base and a count behind. After the reset the next time
    // must stand by itself: 123456789 * 0.00001, with no trace of 999.
    rig.deliver({metadata(144, 999, 13, 5)});
    rig.reader.reset();
    const auto frame = rig.deliver({metadata(144, 123456789, 13, 7)});
    EXPECT_EQ(frame.timestamp, 123456789 * 0.00001);
    EXPECT_EQ(frame.domain, OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    EXPECT_EQ(frame.number, 7u);
}

// Both clocks wrap forward, and a step back of less than half the clock's range is a step back,
// not a lap ahead.
TEST(Mq210TimestampReader, UnwrapsPresentationTimesAndImageTicks) {
    struct step_case {
        const char* what;
        uint32_t first, second;
        double metadata_step, tick_step;
    };
    // The first case starts 16 ticks before 2^32 and ends 16 after it, 32 in all. One back must
    // give -1 and not 4294967295, and 0x7FFFFFFF is the largest step still taken as forward.
    const step_case cases[] = {
            {"wrap", 4294967280u, 16, 32, 32},
            {"one back", 1000, 999, -1, -1},
            {"half the range on", 0, 0x7FFFFFFFu, 2147483647.0, 2147483647.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reader_rig from_md;
        const double a = from_md.deliver({metadata(144, c.first)}).timestamp;
        const double b = from_md.deliver({metadata(144, c.second)}).timestamp;
        // Compared with a tolerance, because scaling to a timestamp and back rounds in floating
        // point.
        EXPECT_NEAR((b - a) / 0.00001, c.metadata_step, 1e-3);

        reader_rig from_ticks;  // no metadata: the image tick
        const double ta = from_ticks.deliver({{}, c.first}).timestamp;
        const double tb = from_ticks.deliver({{}, c.second}).timestamp;
        EXPECT_NEAR((tb - ta) / 0.00001, c.tick_step, 1e-3);
    }
}

TEST(Mq210TimestampReader, WhatEachMetadataLengthProvides) {
    struct length_case {
        size_t size;
        uint8_t header_length;
        bool hardware_time;  // timestamp and domain from the presentation time
        bool numbered;       // frame number from bytes 18 to 21
    };
    // Both the size sent and the header length count. The presentation time needs at least 12 of
    // each; the counter needs 22 bytes and a header length above 12, so 144 bytes with length 12
    // give the time but no number.
    const length_case cases[] = {
            {0, 0, false, false},  {11, 12, false, false}, {12, 12, true, false}, {21, 20, true, false},
            {22, 20, true, true},  {22, 11, false, false},  {144, 12, true, false}, {144, 13, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, header length " << int(c.header_length));
        reader_rig rig;
        // This frame without metadata brings the running count to 1, so a second frame lacking its
        // own counter is number 2, while one with a counter is number 77.
        rig.deliver({{}, 200});  // running count 1, tick 200
        incoming in{metadata(c.size, 5000, c.header_length, 77), 300};
        if (c.size == 0) in.md.clear();
        const auto frame = rig.deliver(in);
        EXPECT_EQ(frame.timestamp, (c.hardware_time ? 5000 : 300) * 0.00001);
        const bool short_metadata = c.size < 12;
        // The domain follows the size sent, not the header length. For 22 bytes with header length
        // 11 the time is the image tick, 300, but the domain expected is still the hardware clock.
        EXPECT_EQ(frame.domain, c.hardware_time || !short_metadata ? OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK
                                                                   : OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
        EXPECT_EQ(frame.number, c.numbered ? 77u : 2u);
    }
}

// Metadata at the very end of its heap block, and none at all with the pointer set past a block
// of one byte: under AddressSanitizer a look past the bytes sent fails. The header length byte
// promises a frame counter that none of these sizes holds.
TEST(Mq210TimestampReader, LooksAtNothingPastTheMetadataSent) {
    for (size_t size : {0, 1, 12, 21}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        reader_rig rig;
        // Every byte is 13, including the first, which is the header length. The block is exactly
        // as long as the metadata, so the byte after it is outside the heap block.
        bytes block(std::max<size_t>(size, 1), 13);
        incoming in{{}, 300};
        auto fo = in.object();
        fo.metadata = size ? block.data() : block.data() + 1;
        fo.metadata_size = static_cast<uint8_t>(size);
        // The first frame without a readable counter is number 1 of the running count.
        EXPECT_EQ(rig.stamp(fo).number, 1u);
    }
}

// Eleven bytes are one short of the header and count as missing metadata. Three such frames give
// one warning, and reset() arms the warning again for the next open.
TEST(Mq210TimestampReader, WarnsOncePerOpenWhenMetadataIsMissing) {
    const std::string warning =
            "UVC metadata payloads are not available for stream 5a3136201513174560. Please refer to installation "
            "chapter for details.";
    ox2_test::log_capture log;
    reader_rig rig;
    for (int i = 0; i < 3; ++i) rig.deliver({metadata(11, 0), static_cast<uint32_t>(i)});
    EXPECT_EQ(log.count("WARNING", warning), 1u);
    rig.reader.reset();
    rig.deliver({metadata(11, 0), 9});
    EXPECT_EQ(log.count("WARNING", warning), 2u);
}

// Fewer than four pixel bytes hold no tick: the frame keeps the last time and is still counted.
TEST(Mq210TimestampReader, ShortImageKeepsTheLastTickAndIsCounted) {
    reader_rig rig;
    const auto first = rig.deliver({{}, 5000});
    // The tick 99999 is in the buffer, but only three bytes are declared as sent. If the reader
    // used it, the second timestamp would differ from the first.
    incoming short_image{{}, 99999};
    short_image.pixel_bytes = 3;
    const auto second = rig.deliver(short_image);
    EXPECT_EQ(second.timestamp, first.timestamp);
    EXPECT_EQ(second.number, 2u);
    // The next full image goes on normally from the kept tick.
    EXPECT_EQ(rig.deliver({{}, 6000}).timestamp, 6000 * 0.00001);
}

namespace {

// Puts the bytes where the parsers look for them. metadata_size is what tells a parser how much is
// present; the bytes must fit into metadata_blob, as the copy does not check.
frame frame_with(const bytes& md) {
    frame f;
    f.additional_data.metadata_size = static_cast<uint32_t>(md.size());
    std::memcpy(f.additional_data.metadata_blob.data(), md.data(), md.size());
    return f;
}

}  // namespace

TEST(Mq210MetadataParsers, ReadTheirFieldsWithTheirModifiers) {
    // The counter 0x01020304 has four different bytes, so a wrong offset or byte order changes the
    // value read.
    bytes depth_md = metadata(144, 250000, 12, 0x01020304);
    write_le16(&depth_md[48], 33);
    write_le16(&depth_md[55], 0x1E);  // odd offset
    bytes colour_md = metadata(144, 250000, 12, 9);
    colour_md[36] = 1;  // auto-exposure mode: manual
    colour_md[38] = 7;
    write_le16(&colour_md[56], 15);
    write_le16(&colour_md[60], 33);
    write_le16(&colour_md[62], 4600);
    write_le16(&colour_md[64], 0xBEEF);
    const auto depth = frame_with(depth_md), colour = frame_with(colour_md);
    const auto at = mq210_md_block_offset;
    struct field_case {
        const char* what;
        // A reference, so depth and colour have to outlive the table; the parsers read from them
        // in the loop below.
        const frame& f;
        std::shared_ptr<md_attribute_parser_base> parser;
        long long value;
    };
    // The modifier is applied to the raw value: an exposure of 33 in the block is reported as
    // 3300.
    const auto x100 = [](const long long& v) { return v * 100; };
    const field_case cases[] = {
            {"frame timestamp", depth, make_uvc_header_parser(&platform::uvc_header::timestamp, mq210_ticks_to_ms), 2},
            {"depth counter", depth, make_mq210_attribute_parser(&md_mq210_depth::frame_counter, at), 0x01020304},
            {"depth exposure", depth, make_mq210_attribute_parser(&md_mq210_depth::exposure_time, at, x100), 3300},
            {"depth fps", depth, make_mq210_attribute_parser(&md_mq210_depth::frame_rate, at), 0x1E},
            {"colour counter", colour, make_mq210_attribute_parser(&md_mq210_rgb::frame_counter, at), 9},
            {"colour gain", colour, make_mq210_attribute_parser(&md_mq210_rgb::gain, at), 7},
            {"colour fps", colour, make_mq210_attribute_parser(&md_mq210_rgb::frame_rate, at), 15},
            {"colour exposure", colour, make_mq210_attribute_parser(&md_mq210_rgb::exposure_time, at, x100), 3300},
            {"white balance", colour, make_mq210_attribute_parser(&md_mq210_rgb::color_temperature, at), 4600},
            {"sensor timestamp", colour, make_mq210_attribute_parser(&md_mq210_rgb::sensor_timestamp, at), 0xBEEF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.parser->supports(c.f));
        EXPECT_EQ(c.parser->get(c.f), c.value);
    }
}

TEST(Mq210MetadataParsers, PresentationTimeInWholeMilliseconds) {
    const auto parser = make_uvc_header_parser(&platform::uvc_header::timestamp, mq210_ticks_to_ms);
    // The fraction is dropped, not rounded: 99999 ticks are 0.99999 ms and give 0, and the largest
    // 32-bit value, 42949.67 ms, gives 42949. Twelve bytes of metadata are enough for this parser.
    const std::pair<uint32_t, long long> cases[] = {{250000, 2}, {99999, 0}, {123456789, 1234}, {4294967295u, 42949}};
    for (const auto& c : cases) EXPECT_EQ(parser->get(frame_with(metadata(12, c.first))), c.second) << c.first;
}

TEST(Mq210MetadataParsers, BlockValuesNeedTheWholeBlock) {
    const auto counter = make_mq210_attribute_parser(&md_mq210_depth::frame_counter, mq210_md_block_offset);
    // One byte short of the block. The counter's own bytes, 18 to 21, are all present, yet the
    // value must be refused.
    const auto short_frame = frame_with(metadata(143, 0, 12, 5));
    EXPECT_FALSE(counter->supports(short_frame));
    try {
        counter->get(short_frame);
        // Reached only if get() returns. Try and catch are used here so that the message can be
        // checked as well as the type.
        ADD_FAILURE() << "no exception";
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Metadata is not available");
    }
    EXPECT_TRUE(counter->supports(frame_with(metadata(144, 0, 12, 5))));
}
