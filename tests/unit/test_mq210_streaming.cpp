// Frames of the coded-light camera on the simulated platform: timestamps, numbers and metadata
// from the camera's headers, the once-per-open warning, and the matcher each frame builds.
#include <gtest/gtest.h>

#include <cstring>

#include "frame.h"
#include "hw-monitor.h"
#include "unit/api-fakes.h"
#include "matcher.h"
#include "bqcam/mq210-camera.h"
#include "little-endian.h"
#include "unit/exception-message.h"
#include "unit/log-capture.h"
#include "unit/maker-camera-rig.h"
#include "unit/sensor-test-support.h"

using namespace ox2_test;

namespace {

using ox2_cameras::metadata_override;

const lp::stream_profile z16_vga = ox2_cameras::mode(640, 480, 30, "Z16 ");
const lp::stream_profile yuy2_full_hd = ox2_cameras::mode(1920, 1080, 30, "YUY2");

struct streaming_camera {
    maker_camera_rig rig{liborvix::mq210_pid};
    std::shared_ptr<liborvix::mq210_camera> camera = rig.create<liborvix::mq210_camera>();
    frame_catcher frames;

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
        frames.release_all();
        sensor.stop();
        sensor.close();
    }
    // The camera's next frame of `mode` on interface `mi`.
    liborvix::frame_interface* next(uint16_t mi, const lp::stream_profile& mode) {
        const size_t before = frames.count();
        EXPECT_EQ(rig.mounted->emit(mi, mode), 1);
        EXPECT_EQ(frames.count(), before + 1);
        return frames.count() > before ? frames.at(before) : nullptr;
    }
    ~streaming_camera() { frames.release_all(); }
};

long long metadata_of(liborvix::frame_interface* f, ox2_frame_metadata_value id, std::string* error_text = nullptr) {
    error_record error;
    const auto value = ox2_get_frame_metadata(liborvix::to_handle(f), id, error.out());
    if (error_text) *error_text = error.message();
    return value;
}

metadata_override metadata_of_length(uint8_t length) {
    metadata_override o;
    o.length = length;
    return o;
}

}  // namespace

TEST(Mq210Streaming, DepthFramesCarryTheCamerasTimeCounterAndBlockValues) {
    streaming_camera s;
    s.rig.model->set_clock_start(250000);
    s.rig.model->set_pu(2, OX2_OPTION_EXPOSURE, {33, 0, 1000, 1, 33});
    s.start(s.depth(), {s.find(s.depth(), OX2_STREAM_DEPTH, 640, OX2_FORMAT_Z16)});
    auto* f = s.next(2, z16_vga);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->get_frame_number(), 1u);
    EXPECT_EQ(f->get_frame_timestamp(), 250000 * 0.00001);
    EXPECT_EQ(f->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    const std::pair<ox2_frame_metadata_value, long long> values[] = {
            {OX2_FRAME_METADATA_FRAME_COUNTER, 1},
            {OX2_FRAME_METADATA_FRAME_TIMESTAMP, 2},
            {OX2_FRAME_METADATA_ACTUAL_EXPOSURE, 3300},
            {OX2_FRAME_METADATA_ACTUAL_FPS, 30},
    };
    for (const auto& v : values) EXPECT_EQ(metadata_of(f, v.first), v.second) << v.first;

    // One byte short of the vendor block: no block value at all.
    s.rig.model->set_metadata_override(metadata_of_length(143));
    auto* short_frame = s.next(2, z16_vga);
    ASSERT_NE(short_frame, nullptr);
    for (auto id : {OX2_FRAME_METADATA_FRAME_COUNTER, OX2_FRAME_METADATA_ACTUAL_EXPOSURE, OX2_FRAME_METADATA_ACTUAL_FPS}) {
        EXPECT_EQ(ox2_supports_frame_metadata(liborvix::to_handle(short_frame), id, nullptr), 0) << id;
        std::string error;
        metadata_of(short_frame, id, &error);
        EXPECT_EQ(error, "Metadata is not available");
    }
    // The UVC header is whole: 250000 ticks and one frame period of 10 ns ticks later.
    EXPECT_EQ(metadata_of(short_frame, OX2_FRAME_METADATA_FRAME_TIMESTAMP), (250000 + 100000000 / 30) / 100000);
    s.stop(s.depth());
}

// Depth alone streams from the depth mode; depth and infrared together from the combined one,
// each frame of the pair with the number of the camera's counter.
TEST(Mq210Streaming, DepthAndInfraredTogetherStreamFromTheCombinedMode) {
    streaming_camera s;
    const auto depth = s.find(s.depth(), OX2_STREAM_DEPTH, 640, OX2_FORMAT_Z16);
    const auto infrared = s.find(s.depth(), OX2_STREAM_INFRARED, 640, OX2_FORMAT_Y8);
    s.depth().open({depth});
    EXPECT_EQ(s.rig.handle_of(2)->committed(), std::vector<lp::stream_profile>{z16_vga});
    s.depth().close();

    const auto inzi = ox2_cameras::mode(640, 480, 30, "INZI");
    s.start(s.depth(), {depth, infrared});
    EXPECT_EQ(s.rig.handle_of(2)->committed(), std::vector<lp::stream_profile>{inzi});
    EXPECT_EQ(s.rig.mounted->emit(2, inzi), 1);
    ASSERT_EQ(s.frames.count(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(s.frames.at(i)->get_frame_number(), 1u);
        EXPECT_EQ(s.frames.at(i)->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    }
    s.stop(s.depth());
}

TEST(Mq210Streaming, ColourAutoExposureIsOneUnlessTheCameraReportsManual) {
    streaming_camera s;
    s.start(s.color(), {s.find(s.color(), OX2_STREAM_COLOR, 1920, OX2_FORMAT_RGB8)});
    const std::pair<int32_t, long long> cases[] = {{0, 1}, {1, 0}, {2, 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(s.rig.model->set_pu_value(0, OX2_OPTION_ENABLE_AUTO_EXPOSURE, c.first));
        auto* f = s.next(0, yuy2_full_hd);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(metadata_of(f, OX2_FRAME_METADATA_AUTO_EXPOSURE), c.second) << c.first;
    }
    s.stop(s.color());
}

TEST(Mq210Streaming, MissingHeadersUseTheImageTickAndWarnOncePerOpen) {
    const std::string warning =
            "UVC metadata payloads are not available for stream 5a3136201513174560. Please refer to installation "
            "chapter for details.";
    log_capture log;
    streaming_camera s;
    s.rig.model->set_metadata_override(metadata_of_length(11));
    const auto profile = s.find(s.depth(), OX2_STREAM_DEPTH, 640, OX2_FORMAT_Z16);
    for (int open = 1; open <= 2; ++open) {
        s.start(s.depth(), {profile});
        for (unsigned long long n = 1; n <= 3; ++n) {
            auto* f = s.next(2, z16_vga);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->get_frame_number(), n);
            // The camera's tick, written into the first pixel bytes, counts 10 ns steps.
            EXPECT_DOUBLE_EQ(f->get_frame_timestamp(), s.rig.model->pts_of(z16_vga, n) * 0.00001);
            EXPECT_EQ(f->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
        }
        s.stop(s.depth());
        EXPECT_EQ(log.count("WARNING", warning), static_cast<size_t>(open));
    }
}

TEST(Mq210Streaming, DepthAndInfraredPairByFrameNumberWhenTheFrameCarriesIt) {
    streaming_camera s;
    s.start(s.depth(), {s.find(s.depth(), OX2_STREAM_DEPTH, 640, OX2_FORMAT_Z16)});
    const std::pair<uint8_t, const char*> cases[] = {
            {144, "(TS: (FN: I Depth I Infrared ) I Color )"},
            {143, "(TS: (TS: I Depth I Infrared ) I Color )"},
    };
    for (const auto& c : cases) {
        s.rig.model->set_metadata_override(metadata_of_length(c.first));
        auto* f = s.next(2, z16_vga);
        ASSERT_NE(f, nullptr);
        f->acquire();
        EXPECT_EQ(s.camera->create_matcher(liborvix::frame_holder(f))->get_name(), c.second) << int(c.first);
    }
    s.stop(s.depth());
}

TEST(Mq210Operations, RawDataResetTemperaturesTimestampsAndAutoRange) {
    maker_camera_rig rig(liborvix::mq210_pid);
    auto camera = rig.create<liborvix::mq210_camera>();
    const size_t made = rig.commands().size();

    // A ready-made version-block packet goes out as it is; the reply comes back whole, echo first.
    const bytes packet = usbsim::build_fw_packet(0x3B);
    const auto reply = camera->send_receive_raw_data(packet);
    ASSERT_EQ(rig.commands(made).size(), 1u);
    EXPECT_EQ(rig.commands(made)[0].raw, packet);
    ASSERT_GE(reply.size(), 4u + 138u);
    EXPECT_EQ(liborvix::read_le32(reply.data()), 0x3Bu);
    EXPECT_EQ(reply[4], 4);  // the version block's first byte

    rig.model->inject_fault(0x28, ox2_cameras::fault::wrong_echo);
    camera->hardware_reset();  // no echo is checked
    EXPECT_EQ(rig.commands(made).back().opcode, 0x28u);

    EXPECT_FLOAT_EQ(camera->read_mems_temp(), 35.5f);
    EXPECT_EQ(camera->read_ir_temp(), 40);
    rig.model->inject_fault(0x0A, ox2_cameras::fault::empty_payload);
    rig.model->inject_fault(0x52, ox2_cameras::fault::empty_payload);
    EXPECT_EQ(message_of([&] { camera->read_mems_temp(); }), "Temperature reply too short");
    EXPECT_EQ(message_of([&] { camera->read_ir_temp(); }), "Temperature reply too short");

    camera->enable_timestamp(true, false);
    EXPECT_EQ(rig.commands(made).back().opcode, 0x0Cu);
    EXPECT_EQ(rig.commands(made).back().params, (std::array<int32_t, 4>{0, 1, 0, 0}));

    camera->set_auto_range({{5, 6, 1, 2, 3, 4, 5, 6, -1, 0x10007}});
    const auto range = rig.commands(made).back();
    EXPECT_EQ(range.opcode, 0xA6u);
    EXPECT_EQ(range.params, (std::array<int32_t, 4>{5, 6, 0, 0}));
    EXPECT_EQ(range.data, (bytes{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0}));
}

namespace {

// Answers every command with its echo and a fixed payload.
class fixed_reply_transfer : public lp::command_transfer {
public:
    bytes payload;
    bytes send_receive(const bytes& data, int, bool) override {
        bytes reply(4 + payload.size());
        std::memcpy(reply.data(), data.data() + 4, 4);
        if (!payload.empty()) std::memcpy(reply.data() + 4, payload.data(), payload.size());
        return reply;
    }
};

}  // namespace

TEST(Mq210Operations, TemperaturesAreSignedAndNeedTheirBytes) {
    namespace bq = liborvix::bqcam;
    auto device = std::make_shared<fake_uvc_device>();
    auto sensor = std::make_shared<liborvix::uvc_sensor>("Depth", device, nullptr, nullptr);
    auto transfer = std::make_shared<fixed_reply_transfer>();
    liborvix::hw_monitor monitor(std::make_shared<liborvix::locked_transfer>(transfer, *sensor));
    transfer->payload = {0xE7};
    EXPECT_EQ(bq::read_ir_temp(monitor), -25);
    transfer->payload = {0x1E, 0xFB, 0xFF, 0xFF};  // -1250
    EXPECT_FLOAT_EQ(bq::read_mems_temp(monitor), -12.5f);
    transfer->payload = {0x1E, 0xFB, 0xFF};
    EXPECT_THROW(bq::read_mems_temp(monitor), liborvix::invalid_value_exception);
}

TEST(Mq210Operations, HardwareResetThroughTheExportedCall) {
    maker_camera_rig rig(liborvix::mq210_pid);
    ox2_device* device = rig.create_handle(nullptr);
    ASSERT_NE(device, nullptr);
    rig.model->inject_fault(0x28, ox2_cameras::fault::wrong_echo);
    error_record error;
    ox2_hardware_reset(device, error.out());
    EXPECT_EQ(error.message(), "");
    EXPECT_EQ(rig.model->commands().back().opcode, 0x28u);

    bytes packet = usbsim::build_fw_packet(0x0A);
    ox2_raw_data_buffer* reply = ox2_send_and_receive_raw_data(device, packet.data(), static_cast<int>(packet.size()),
                                                               error.out());
    ASSERT_NE(reply, nullptr) << error.message();
    ASSERT_EQ(ox2_get_raw_data_size(reply, nullptr), 8);
    EXPECT_EQ(liborvix::read_le32(ox2_get_raw_data(reply, nullptr) + 4), 3550u);
    ox2_delete_raw_data(reply);

    // The coded-light camera accepts the debug hooks and records nothing.
    auto& debug = dynamic_cast<liborvix::debug_interface&>(*device->device);
    std::shared_ptr<liborvix::debug_interface> snapshot;
    debug.create_snapshot(snapshot);
    debug.enable_recording([](const liborvix::debug_interface&) {});
    EXPECT_EQ(snapshot, nullptr);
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
