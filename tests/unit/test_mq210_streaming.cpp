// Frames of the coded-light camera on the simulated platform: timestamps, numbers and metadata
// from the camera's headers, the once-per-open warning, and the matcher each frame builds.
#include <gtest/gtest.h>

#include "frame.h"
#include "unit/api-fakes.h"
#include "matcher.h"
#include "unit/coded-light-rig.h"
#include "unit/exception-message.h"
#include "unit/log-capture.h"
#include "unit/sensor-test-support.h"

using namespace ox2_test;

namespace {

constexpr size_t depth_bytes = 640 * 480 * 2, color_bytes = 1920 * 1080 * 2;

// The camera's headers: UVC header (length 12 or `header_length`), presentation time, and the
// vendor block with a frame counter.
bytes header(size_t size, uint32_t pts, uint32_t counter, uint8_t header_length = 144) {
    bytes md(std::max<size_t>(size, 144), 0);
    md[0] = header_length;
    liborvix::write_le32(&md[2], pts);
    liborvix::write_le32(&md[18], counter);
    md.resize(size);
    return md;
}

struct streaming_camera {
    coded_light_rig rig;
    std::shared_ptr<liborvix::mq210_camera> camera = rig.camera();
    frame_catcher frames;
    bytes pixels = bytes(color_bytes, 0);

    liborvix::sensor_interface& depth() { return camera->get_sensor(0); }
    liborvix::sensor_interface& color() { return camera->get_sensor(1); }

    std::shared_ptr<liborvix::stream_profile_interface> find(liborvix::sensor_interface& sensor, ox2_stream stream,
                                                             uint32_t width, ox2_format format) {
        for (const auto& p : sensor.get_stream_profiles()) {
            const auto r = liborvix::to_profile(*p);
            if (r.stream == stream && r.width == width && r.format == format && r.fps == 30) return p;
        }
        ADD_FAILURE() << "no such profile";
        return nullptr;
    }
    void start(liborvix::sensor_interface& sensor, const liborvix::stream_profiles& profiles) {
        sensor.open(profiles);
        sensor.start(frames.callback());
    }
    void stop(liborvix::sensor_interface& sensor) {
        sensor.stop();
        sensor.close();
    }
    // The frame the camera delivers for `mode` with these headers.
    liborvix::frame_interface* deliver(std::shared_ptr<fake_uvc_device>& device, lp::stream_profile mode,
                                       size_t pixel_bytes, const bytes& md) {
        const size_t before = frames.count();
        EXPECT_TRUE(device->emit(mode, pixels.data(), pixel_bytes, md.empty() ? nullptr : md.data(),
                                 static_cast<uint8_t>(md.size())));
        EXPECT_EQ(frames.count(), before + 1);
        return frames.at(before);
    }
    ~streaming_camera() { frames.release_all(); }
};

const lp::stream_profile z16_vga{640, 480, 30, coded_light_rig::z16};
const lp::stream_profile yuy2_full_hd{1920, 1080, 30, coded_light_rig::yuy2};

long long metadata_of(liborvix::frame_interface* f, ox2_frame_metadata_value id, std::string* error_text = nullptr) {
    error_record error;
    const auto value = ox2_get_frame_metadata(liborvix::to_handle(f), id, error.out());
    if (error_text) *error_text = error.message();
    return value;
}

}  // namespace

TEST(Mq210Streaming, DepthFramesCarryTheCamerasTimeCounterAndBlockValues) {
    streaming_camera s;
    s.start(s.depth(), {s.find(s.depth(), OX2_STREAM_DEPTH, 640, OX2_FORMAT_Z16)});
    bytes md = header(144, 250000, 41);
    liborvix::write_le16(&md[48], 33);
    liborvix::write_le16(&md[55], 30);
    auto* f = s.deliver(s.rig.depth, z16_vga, depth_bytes, md);
    EXPECT_EQ(f->get_frame_number(), 41u);
    EXPECT_EQ(f->get_frame_timestamp(), 250000 * 0.00001);
    EXPECT_EQ(f->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    const std::pair<ox2_frame_metadata_value, long long> values[] = {
            {OX2_FRAME_METADATA_FRAME_COUNTER, 41},
            {OX2_FRAME_METADATA_FRAME_TIMESTAMP, 2},
            {OX2_FRAME_METADATA_ACTUAL_EXPOSURE, 3300},
            {OX2_FRAME_METADATA_ACTUAL_FPS, 30},
    };
    for (const auto& v : values) EXPECT_EQ(metadata_of(f, v.first), v.second) << v.first;

    // One byte short of the vendor block: no block value at all.
    auto* short_frame = s.deliver(s.rig.depth, z16_vga, depth_bytes, header(143, 250000, 42));
    for (auto id : {OX2_FRAME_METADATA_FRAME_COUNTER, OX2_FRAME_METADATA_ACTUAL_EXPOSURE, OX2_FRAME_METADATA_ACTUAL_FPS}) {
        EXPECT_EQ(ox2_supports_frame_metadata(liborvix::to_handle(short_frame), id, nullptr), 0) << id;
        std::string error;
        metadata_of(short_frame, id, &error);
        EXPECT_EQ(error, "Metadata is not available");
    }
    EXPECT_EQ(metadata_of(short_frame, OX2_FRAME_METADATA_FRAME_TIMESTAMP), 2);
    s.frames.release_all();
    s.stop(s.depth());
}

TEST(Mq210Streaming, ColourAutoExposureIsOneUnlessTheCameraReportsManual) {
    streaming_camera s;
    s.start(s.color(), {s.find(s.color(), OX2_STREAM_COLOR, 1920, OX2_FORMAT_RGB8)});
    const std::pair<uint8_t, long long> cases[] = {{0, 1}, {1, 0}, {2, 1}};
    for (const auto& c : cases) {
        bytes md = header(144, 0, 1);
        md[36] = c.first;
        EXPECT_EQ(metadata_of(s.deliver(s.rig.color, yuy2_full_hd, color_bytes, md), OX2_FRAME_METADATA_AUTO_EXPOSURE),
                  c.second)
                << int(c.first);
    }
    s.frames.release_all();
    s.stop(s.color());
}

TEST(Mq210Streaming, MissingHeadersUseTheImageTickAndWarnOncePerOpen) {
    const std::string warning =
            "UVC metadata payloads are not available for stream 5a3136201513174560. Please refer to installation "
            "chapter for details.";
    log_capture log;
    streaming_camera s;
    const auto profile = s.find(s.depth(), OX2_STREAM_DEPTH, 640, OX2_FORMAT_Z16);
    for (int open = 1; open <= 2; ++open) {
        s.start(s.depth(), {profile});
        for (uint32_t i = 1; i <= 3; ++i) {
            liborvix::write_le32(s.pixels.data(), 100000 * i);
            auto* f = s.deliver(s.rig.depth, z16_vga, depth_bytes, header(11, 0, 0));
            EXPECT_EQ(f->get_frame_number(), i);
            EXPECT_DOUBLE_EQ(f->get_frame_timestamp(), i * 1.0);
            EXPECT_EQ(f->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
        }
        s.frames.release_all();
        s.stop(s.depth());
        EXPECT_EQ(log.count("WARNING", warning), static_cast<size_t>(open));
    }
}

TEST(Mq210Streaming, DepthAndInfraredPairByFrameNumberWhenTheFrameCarriesIt) {
    streaming_camera s;
    s.start(s.depth(), {s.find(s.depth(), OX2_STREAM_DEPTH, 640, OX2_FORMAT_Z16)});
    const std::pair<size_t, const char*> cases[] = {
            {144, "(TS: (FN: I Depth I Infrared ) I Color )"},
            {143, "(TS: (TS: I Depth I Infrared ) I Color )"},
    };
    for (const auto& c : cases) {
        auto* f = s.deliver(s.rig.depth, z16_vga, depth_bytes, header(c.first, 0, 1));
        f->acquire();
        EXPECT_EQ(s.camera->create_matcher(liborvix::frame_holder(f))->get_name(), c.second) << c.first;
    }
    s.frames.release_all();
    s.stop(s.depth());
}

TEST(Mq210Operations, RawDataResetTemperaturesAndTimestampEnable) {
    coded_light_rig rig;
    auto camera = rig.camera();
    rig.firmware->clear();

    // A version-block packet goes out as it is; its reply comes back with the echo.
    bytes packet(24, 0);
    liborvix::write_le32(&packet[4], 0x3B);
    const auto reply = camera->send_receive_raw_data(packet);
    EXPECT_EQ(rig.firmware->raw().back(), packet);
    ASSERT_EQ(reply.size(), 4 + mq210_version_block().size());
    EXPECT_EQ(liborvix::read_le32(reply.data()), 0x3Bu);

    rig.firmware->echo_once(0x99);
    camera->hardware_reset();
    EXPECT_EQ(rig.firmware->received().back().opcode, 0x28u);
    EXPECT_FALSE(rig.firmware->received().back().require_response);

    bytes mems(4);
    liborvix::write_le32(mems.data(), 3550);
    rig.firmware->answer(0x0A, mems);
    EXPECT_FLOAT_EQ(camera->read_mems_temp(), 35.5f);
    rig.firmware->answer(0x52, {0xE7});
    EXPECT_EQ(camera->read_ir_temp(), -25);
    rig.firmware->answer(0x0A, {1, 2, 3});
    rig.firmware->answer(0x52, {});
    EXPECT_EQ(message_of([&] { camera->read_mems_temp(); }), "Temperature reply too short");
    EXPECT_EQ(message_of([&] { camera->read_ir_temp(); }), "Temperature reply too short");

    camera->enable_timestamp(true, false);
    EXPECT_EQ(rig.firmware->received().back().opcode, 0x0Cu);
    EXPECT_EQ(rig.firmware->received().back().param1, 0);
    EXPECT_EQ(rig.firmware->received().back().param2, 1);
}

TEST(Mq210Operations, HardwareResetThroughTheExportedCall) {
    coded_light_rig rig;
    ox2_device* device = rig.create(nullptr);
    ASSERT_NE(device, nullptr);
    rig.firmware->echo_once(0x77);
    error_record error;
    ox2_hardware_reset(device, error.out());
    EXPECT_EQ(error.message(), "");
    EXPECT_EQ(rig.firmware->received().back().opcode, 0x28u);
    ox2_delete_device(device);
}

TEST(Mq210Operations, AutoRangeDataLeavesOutUnsetWords) {
    namespace bq = liborvix::bqcam;
    struct range_case {
        int32_t word8, word9;
        size_t data_size;
        uint16_t last;
    };
    const range_case cases[] = {{-1, -1, 12, 7}, {-1, 0x12345, 14, 0x2345}, {9, -1, 14, 9}, {9, 10, 16, 10}};
    for (const auto& c : cases) {
        const bq::cam_auto_range_request request{{100, 200, 2, 3, 4, 5, 6, 7, c.word8, c.word9}};
        const auto cmd = bq::make_auto_range_command(request);
        EXPECT_EQ(cmd.cmd, 0xA6);
        EXPECT_EQ(cmd.param1, 100);
        EXPECT_EQ(cmd.param2, 200);
        ASSERT_EQ(cmd.data.size(), c.data_size);
        EXPECT_EQ(liborvix::read_le16(&cmd.data[0]), 2);
        EXPECT_EQ(liborvix::read_le16(&cmd.data[c.data_size - 2]), c.last);
    }
}
