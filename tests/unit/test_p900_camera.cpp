// The lidar-type camera on the simulated platform: picking, construction, camera information,
// firmware operations, its depth sensor's turned and plain profiles, frame contents and numbers.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "depth-sensor-snapshot.h"
#include "frame.h"
#include "image.h"
#include "matcher.h"
#include "p900/p900-device.h"
#include "p900/p900-timestamp.h"
#include "unit/api-fakes.h"
#include "unit/exception-message.h"
#include "unit/log-capture.h"
#include "unit/maker-camera-support.h"
#include "unit/sensor-test-support.h"

using namespace ox2_test;
using liborvix::make_fourcc;
using liborvix::p900_pid;

namespace {

constexpr uint32_t z16 = make_fourcc("Z16 "), grey = make_fourcc("GREY"), confidence = 0x43202020;

bytes p900_version_block() {
    bytes block(128, 0);
    const uint8_t version[] = {1, 2, 3, 4};
    std::copy(std::begin(version), std::end(version), block.begin() + 12);
    const uint8_t serial[] = {0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x01};
    std::copy(std::begin(serial), std::end(serial), block.begin() + 64);
    return block;
}

struct lidar_rig : maker_rig {
    lp::uvc_device_info video = maker_uvc("3-1", p900_pid, 0);
    lp::usb_device_info command = usb_interface("3-1", p900_pid, 4);
    std::shared_ptr<fake_uvc_device> pin = std::make_shared<fake_uvc_device>(std::vector<lp::stream_profile>{
            {480, 640, 30, z16}, {480, 640, 30, grey}, {240, 640, 30, confidence},
            {3, 2, 30, z16}, {3, 2, 30, grey}, {2, 1, 30, confidence}});
    std::shared_ptr<scripted_firmware> firmware = backend->firmware_for(command);

    lidar_rig() {
        backend->set_uvc_devices({video});
        backend->set_usb_devices({command});
        backend->attach(video, pin);
        firmware->answer(liborvix::bqcam2::version_block, p900_version_block());
        firmware->watch_power(pin);
    }
    std::shared_ptr<liborvix::p900_device> create() {
        auto devices = ctx->query_devices();
        EXPECT_EQ(devices.size(), 1u);
        return std::dynamic_pointer_cast<liborvix::p900_device>(devices.at(0)->create_device());
    }
};

std::shared_ptr<liborvix::stream_profile_interface> find(liborvix::sensor_interface& sensor, ox2_stream stream,
                                                         uint32_t width, uint32_t height) {
    for (const auto& p : sensor.get_stream_profiles()) {
        const auto r = liborvix::to_profile(*p);
        if (r.stream == stream && r.width == width && r.height == height) return p;
    }
    return nullptr;
}

}  // namespace

TEST(P900Picker, TakesInterfaceZeroWithItsCommandInterface) {
    const auto a0 = maker_uvc("3-1", p900_pid, 0), a0b = maker_uvc("3-1", p900_pid, 0, "/dev/second"),
               a1 = maker_uvc("3-1", p900_pid, 1), b0 = maker_uvc("1-2", p900_pid, 0);
    const auto a3 = usb_interface("3-1", p900_pid, 3), a4 = usb_interface("3-1", p900_pid, 4),
               b4 = usb_interface("1-2", p900_pid, 4);
    struct lists {
        std::vector<lp::uvc_device_info> uvc;
        std::vector<lp::usb_device_info> usb;
    };
    struct picker_case {
        const char* what;
        lists before;
        std::vector<lp::backend_device_group> found;
        lists after;
        const char* warning;
    };
    const picker_case cases[] = {
            {"interface 3 listed first", {{a0}, {a3, a4}}, {{{a0}, {a4}, {}}}, {{}, {a3}}, nullptr},
            {"no interface 4", {{a0}, {a3}}, {}, {{a0}, {a3}}, "try_fetch_usb_device(...) failed."},
            {"no interface 0", {{a1}, {a4}}, {}, {{a1}, {a4}}, "P900 group_devices is empty."},
            {"two cameras", {{a0, b0}, {a4, b4}}, {{{b0}, {b4}, {}}, {{a0}, {a4}, {}}}, {{}, {}}, nullptr},
            {"two interface-0 records", {{a0, a0b, a1}, {a4}}, {{{a0, a0b, a1}, {a4}, {}}}, {{a0b, a1}, {}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_capture log;
        maker_rig rig;
        lists l = c.before;
        const auto found = liborvix::p900_info::pick_p900_devices(rig.ctx, l.uvc, l.usb);
        ASSERT_EQ(found.size(), c.found.size());
        for (size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(found[i]->get_device_data() == c.found[i]) << i;
        EXPECT_EQ(l.uvc, c.after.uvc);
        EXPECT_EQ(l.usb, c.after.usb);
        if (c.warning) {
            EXPECT_EQ(log.count("WARNING", c.warning), 1u);
        }
    }
}

TEST(P900Camera, TwoInterfaceZeroRecordsMakeOneSensorOverTwoPins) {
    lidar_rig rig;
    auto second = maker_uvc("3-1", p900_pid, 0, "/dev/second");
    auto second_pin = std::make_shared<fake_uvc_device>(std::vector<lp::stream_profile>{{320, 240, 15, z16}});
    rig.backend->set_uvc_devices({rig.video, second});
    rig.backend->attach(second, second_pin);
    auto camera = rig.create();
    ASSERT_EQ(camera->get_sensors_count(), 1u);
    auto& sensor = camera->get_sensor(0);
    auto profile = find(sensor, OX2_STREAM_DEPTH, 320, 240);
    ASSERT_TRUE(profile);
    sensor.open({profile});
    EXPECT_EQ(second_pin->committed(), (std::vector<lp::stream_profile>{{320, 240, 15, z16}}));
    EXPECT_TRUE(rig.pin->committed().empty());
    sensor.close();
}

TEST(P900Camera, EachCreationReadsTheVersionBlockTwice) {
    lidar_rig rig;
    auto info = rig.ctx->query_devices().at(0);
    auto first = info->create_device();
    auto second = info->create_device();
    const auto sent = rig.firmware->received();
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& c : sent) {
        EXPECT_EQ(c.opcode, 0x10u);
        EXPECT_TRUE(c.powered);
    }
    EXPECT_NE(first, second);
}

TEST(P900Camera, CameraInformationSensorAndMatcher) {
    lidar_rig rig;
    ox2_device_list* list = ox2_query_devices(rig.handle, nullptr);
    ox2_device* device = ox2_create_device(list, 0, nullptr);
    ASSERT_NE(device, nullptr);
    const std::pair<ox2_camera_info, std::string> registered[] = {
            {OX2_CAMERA_INFO_NAME, "Quellix OrVix P900"},     {OX2_CAMERA_INFO_FIRMWARE_VERSION, "4.3.2.1"},
            {OX2_CAMERA_INFO_SERIAL_NUMBER, "dead00beef01"},  {OX2_CAMERA_INFO_DEBUG_OP_CODE, "15"},
            {OX2_CAMERA_INFO_PHYSICAL_PORT, rig.video.device_path}, {OX2_CAMERA_INFO_PRODUCT_ID, "0B0D"},
    };
    for (const auto& info : registered) EXPECT_EQ(ox2_get_device_info(device, info.first, nullptr), info.second);
    for (auto info : {OX2_CAMERA_INFO_RECOMMENDED_FIRMWARE_VERSION, OX2_CAMERA_INFO_ADVANCED_MODE,
                      OX2_CAMERA_INFO_CAMERA_LOCKED, OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR})
        EXPECT_EQ(ox2_supports_device_info(device, info, nullptr), 0) << info;

    ox2_sensor_list* sensors = ox2_query_sensors(device, nullptr);
    ASSERT_EQ(ox2_get_sensors_count(sensors, nullptr), 1);
    ox2_sensor* sensor = ox2_create_sensor(sensors, 0, nullptr);
    EXPECT_STREQ(ox2_get_sensor_info(sensor, OX2_CAMERA_INFO_NAME, nullptr), "P900 Depth Sensor");
    for (int i = 0; i < OX2_OPTION_COUNT; ++i)
        EXPECT_EQ(ox2_supports_option(sensor, static_cast<ox2_option>(i), nullptr), i == OX2_OPTION_FRAMES_QUEUE_SIZE)
                << i;
    EXPECT_FLOAT_EQ(ox2_get_depth_scale(sensor, nullptr), 0.001f);

    EXPECT_EQ(device->device->create_matcher(liborvix::frame_holder())->get_name(),
              "(TS: (TS: I Depth I Infrared I Confidence ) )");

    rig.firmware->echo_once(0x55);
    error_record reset_error;
    ox2_hardware_reset(device, reset_error.out());
    EXPECT_EQ(reset_error.message(), "");
    EXPECT_EQ(rig.firmware->received().back().opcode, 0x20u);
    EXPECT_FALSE(rig.firmware->received().back().require_response);

    ox2_delete_sensor(sensor);
    ox2_delete_sensor_list(sensors);
    ox2_delete_device(device);
    ox2_delete_device_list(list);
}

TEST(P900Camera, RawDataAndRefusedDebugHooks) {
    lidar_rig rig;
    auto camera = rig.create();
    rig.firmware->clear();
    bytes packet(24, 0);
    liborvix::write_le32(&packet[4], 0x10);
    EXPECT_EQ(camera->send_receive_raw_data(packet).size(), 4 + p900_version_block().size());
    EXPECT_EQ(rig.firmware->raw(), std::vector<bytes>{packet});

    std::shared_ptr<liborvix::debug_interface> snapshot;
    const std::pair<std::function<void()>, const char*> hooks[] = {
            {[&] { camera->create_snapshot(snapshot); }, "create_snapshot(...) not implemented!"},
            {[&] { camera->enable_recording([](const liborvix::debug_interface&) {}); },
             "enable_recording(...) not implemented!"},
    };
    for (const auto& hook : hooks) {
        EXPECT_EQ(message_of(hook.first), hook.second);
        EXPECT_THROW(hook.first(), liborvix::not_implemented_exception);
    }
}

TEST(P900Sensor, EveryModeTurnedAndAsSentWithTheTurnedVgaAsDefault) {
    lidar_rig rig;
    auto camera = rig.create();
    auto& sensor = camera->get_sensor(0);
    struct profile_case {
        ox2_stream stream;
        uint32_t width, height;
        ox2_format format;
        bool is_default;
    };
    const profile_case cases[] = {
            {OX2_STREAM_DEPTH, 640, 480, OX2_FORMAT_Z16, true},      {OX2_STREAM_DEPTH, 480, 640, OX2_FORMAT_Z16, false},
            {OX2_STREAM_INFRARED, 640, 480, OX2_FORMAT_Y8, true},    {OX2_STREAM_INFRARED, 480, 640, OX2_FORMAT_Y8, false},
            {OX2_STREAM_CONFIDENCE, 640, 480, OX2_FORMAT_RAW8, true}, {OX2_STREAM_CONFIDENCE, 240, 640, OX2_FORMAT_RAW8, false},
    };
    std::map<ox2_stream, std::set<int>> uids;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stream << " " << c.width << "x" << c.height);
        auto p = find(sensor, c.stream, c.width, c.height);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->get_format(), c.format);
        EXPECT_EQ(p->get_stream_index(), 0);
        EXPECT_EQ(p->is_default(), c.is_default);
        const auto intrinsics = std::dynamic_pointer_cast<liborvix::video_stream_profile_interface>(p)->get_intrinsics();
        EXPECT_EQ(intrinsics.width, 0);
        EXPECT_EQ(intrinsics.height, 0);
        EXPECT_EQ(intrinsics.fx, 0.f);
        EXPECT_EQ(intrinsics.model, OX2_DISTORTION_NONE);
    }
    for (const auto& p : sensor.get_stream_profiles()) uids[p->get_stream_type()].insert(p->get_unique_id());
    ASSERT_EQ(uids.size(), 3u);
    for (const auto& kind : uids) EXPECT_EQ(kind.second.size(), 1u) << kind.first;  // one stream identity per kind

    auto& depth = dynamic_cast<liborvix::depth_sensor&>(sensor);
    std::shared_ptr<liborvix::depth_sensor> snapshot;
    depth.create_snapshot(snapshot);
    EXPECT_FLOAT_EQ(snapshot->get_depth_scale(), 0.001f);
    depth.enable_recording([](const liborvix::depth_sensor&) {});  // nothing to record, nothing refused
    EXPECT_FLOAT_EQ(depth.get_depth_scale(), 0.001f);
}

TEST(P900Sensor, FramesAreTurnedSplitOrCopiedAndNumberedPerKind) {
    lidar_rig rig;
    auto camera = rig.create();
    auto& sensor = camera->get_sensor(0);
    frame_catcher frames;
    auto depth_turned = find(sensor, OX2_STREAM_DEPTH, 2, 3), ir_plain = find(sensor, OX2_STREAM_INFRARED, 3, 2),
         conf_turned = find(sensor, OX2_STREAM_CONFIDENCE, 1, 4);
    ASSERT_TRUE(depth_turned && ir_plain && conf_turned);
    sensor.open({depth_turned, ir_plain, conf_turned});
    sensor.start(frames.callback());

    const uint16_t depth_pixels[] = {1, 2, 3, 4, 5, 6};  // rows (1 2 3) and (4 5 6)
    const uint8_t ir_pixels[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    const uint8_t conf_pixels[] = {0x5A, 0x12};
    auto emit = [&](lp::stream_profile mode, const void* pixels, size_t size) {
        ASSERT_TRUE(rig.pin->emit(mode, static_cast<const uint8_t*>(pixels), size));
    };
    emit({2, 1, 30, confidence}, conf_pixels, sizeof(conf_pixels));
    emit({3, 2, 30, grey}, ir_pixels, sizeof(ir_pixels));
    emit({3, 2, 30, z16}, depth_pixels, sizeof(depth_pixels));
    emit({3, 2, 30, z16}, depth_pixels, sizeof(depth_pixels));
    ASSERT_EQ(frames.count(), 4u);

    auto data = [&](size_t i, size_t n) {
        const auto* f = frames.at(i)->get_frame_data();
        return bytes(f, f + n);
    };
    EXPECT_EQ(data(0, 4), (bytes{0x20, 0x10, 0xA0, 0x50}));
    EXPECT_EQ(data(1, 6), (bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
    EXPECT_EQ(data(2, 12), (bytes{3, 0, 6, 0, 2, 0, 5, 0, 1, 0, 4, 0}));
    const unsigned long long numbers[] = {1, 1, 1, 2};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frames.at(i)->get_frame_number(), numbers[i]) << i;
        EXPECT_EQ(frames.at(i)->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    }
    frames.release_all();
    sensor.stop();
    sensor.close();

    sensor.open({depth_turned});
    sensor.start(frames.callback());
    emit({3, 2, 30, z16}, depth_pixels, sizeof(depth_pixels));
    EXPECT_EQ(frames.at(0)->get_frame_number(), 1u);  // counting starts again after a close
    frames.release_all();
    sensor.stop();
    sensor.close();
}

TEST(P900TimestampReader, HostTimeAndOneCounterPerKind) {
    auto clock = std::make_shared<fake_time_service>(250.5);
    liborvix::p900_timestamp_reader reader(clock);
    liborvix::native_pixel_format depth_pf = liborvix::pf_z16_p900, conf_pf = liborvix::pf_confidence_p900,
                                  ir_pf = liborvix::pf_y8_p900, other_pf = liborvix::pf_yuyv;
    liborvix::request_mapping depth, conf, ir, other;
    depth.pf = &depth_pf;
    conf.pf = &conf_pf;
    ir.pf = &ir_pf;
    other.pf = &other_pf;
    const lp::frame_object fo;
    EXPECT_EQ(reader.get_frame_counter(ir, fo), 1u);
    EXPECT_EQ(reader.get_frame_counter(other, fo), 2u);  // any other FourCC counts with infrared
    EXPECT_EQ(reader.get_frame_counter(conf, fo), 1u);
    EXPECT_EQ(reader.get_frame_counter(depth, fo), 1u);
    EXPECT_EQ(reader.get_frame_counter(conf, fo), 2u);
    EXPECT_EQ(reader.get_frame_timestamp(depth, fo), 250.5);
    EXPECT_EQ(reader.get_frame_timestamp_domain(depth, fo), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    reader.reset();
    for (auto* mapping : {&depth, &conf, &ir}) EXPECT_EQ(reader.get_frame_counter(*mapping, fo), 1u);
}
