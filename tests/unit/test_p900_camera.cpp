// The lidar-type camera on the simulated platform: picking, construction, camera information,
// firmware operations, its depth sensor's turned and plain profiles, frame contents and numbers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "callback-adapters.h"
#include "depth-sensor-snapshot.h"
#include "frame-holder.h"
#include "frame.h"
#include "image.h"
#include "matcher.h"
#include "p900/p900-device.h"
#include "p900/p900-timestamp.h"
#include "unit/api-fakes.h"
#include "unit/exception-message.h"
#include "unit/log-capture.h"
#include "unit/maker-camera-rig.h"
#include "unit/sensor-test-support.h"

using namespace ox2_test;
using liborvix::p900_pid;

namespace {

// Drives the P900 code against a simulated camera, from picking its interfaces out of the device
// lists to the pixels, numbers and timestamps of delivered frames. The modes here are the native
// ones, which stand upright at 480 by 640, while the sensor also offers each image turned to 640
// by 480. Tests therefore open a profile found by its offered size, emit a frame in the native
// mode and check what reaches the callback. Commands sent to the camera are read back from the
// rig, so construction and firmware calls can be checked by count and content.
const lp::stream_profile z16_mode = ox2_cameras::mode(480, 640, 30, "Z16 ");
const lp::stream_profile grey_mode = ox2_cameras::mode(480, 640, 30, "GREY");
// Each confidence byte holds two 4-bit pixels, so 240 bytes per native row become 480 rows of the
// turned image.
const lp::stream_profile confidence_mode = ox2_cameras::mode(240, 640, 30, "C   ");

// A test that needs an altered device passes its own records, as the one with two interface-zero
// records does.
struct lidar_rig : maker_camera_rig {
    explicit lidar_rig(std::optional<ox2_cameras::platform_records> records = std::nullopt)
        : maker_camera_rig(p900_pid, std::move(records)) {}
    std::shared_ptr<liborvix::p900_device> camera() { return create<liborvix::p900_device>(); }
};

// Returns the first profile at 30 frames per second with this stream and size, or null if there is
// none, so callers check the result before opening it. The format is not compared. The size alone
// tells the turned profile from the plain one.
std::shared_ptr<liborvix::stream_profile_interface> find(liborvix::sensor_interface& sensor, ox2_stream stream,
                                                         uint32_t width, uint32_t height) {
    for (const auto& p : sensor.get_stream_profiles()) {
        const auto r = liborvix::to_profile(*p);
        if (r.stream == stream && r.width == width && r.height == height && r.fps == 30) return p;
    }
    return nullptr;
}

}  // namespace

TEST(P900Picker, TakesInterfaceZeroWithItsCommandInterface) {
    // a0 and a0b share port and interface number and differ only in their path, while b0 sits on
    // another port and so stands for a second camera.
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
    // A picked camera's interface 0 and interface 4 are taken out of the lists, and a failed pick
    // leaves both lists whole. With two cameras, port 1-2 comes out before 3-1 although it was
    // listed second. With two interface-0 records the group holds all three video records of the
    // port, yet only a0 leaves the list; a0b and a1 remain.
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
        context_rig rig;
        // The picker edits the lists it is given, so it works on a copy that can then be compared
        // with the expected remainder.
        lists l = c.before;
        const auto found = liborvix::p900_info::pick_p900_devices(rig.ctx, l.uvc, l.usb);
        // The loop below indexes the expected groups by the same i, so a difference in size has to
        // end the test here.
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
    auto model = std::make_shared<ox2_cameras::camera_model>(p900_pid);
    auto records = ox2_cameras::records_of(*model);
    auto second = records.uvc.front();
    // The copy keeps its interface number and modes. Only path and id change, so that it counts as
    // a separate record of the same interface.
    second.info.device_path += "-second";
    second.info.id += "-second";
    records.uvc.push_back(second);
    lidar_rig rig(records);
    auto camera = rig.camera();
    ASSERT_EQ(camera->get_sensors_count(), 1u);
    EXPECT_EQ(rig.mounted->handles(0).size(), 2u);
    EXPECT_EQ(camera->get_device_data().uvc_devices.size(), 2u);
    auto& sensor = camera->get_sensor(0);
    auto profile = find(sensor, OX2_STREAM_DEPTH, 640, 480);
    ASSERT_TRUE(profile);
    sensor.open({profile});
    // Both pins offer the same modes, but only the first may be committed. The profile was asked
    // for as 640 by 480, and the mode that reaches the device is the native 480 by 640.
    EXPECT_EQ(rig.mounted->handles(0).front()->committed(), std::vector<lp::stream_profile>{z16_mode});
    EXPECT_TRUE(rig.mounted->handles(0).back()->committed().empty());
    sensor.close();
}

TEST(P900Camera, EachCreationReadsTheVersionBlockTwice) {
    lidar_rig rig;
    auto info = rig.ctx->query_devices().at(0);
    auto first = info->create_device();
    // One creation sends two commands, so the second brings the total to four, all with opcode
    // 0x10. Nothing read for the first device is reused for the second.
    EXPECT_EQ(rig.commands().size(), 2u);
    auto second = info->create_device();
    const auto sent = rig.commands();
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& c : sent) EXPECT_EQ(c.opcode, 0x10u);
    // Each call builds a new device object; the device info does not hand out the earlier one
    // again.
    EXPECT_NE(first, second);
    EXPECT_TRUE(rig.model->power_journal().empty());
}

TEST(P900Camera, CameraInformationSensorAndMatcher) {
    lidar_rig rig;
    ox2_device* device = rig.create_handle(nullptr);
    ASSERT_NE(device, nullptr);
    const std::pair<ox2_camera_info, std::string> registered[] = {
            {OX2_CAMERA_INFO_NAME, "Quellix OrVix P900"},     {OX2_CAMERA_INFO_FIRMWARE_VERSION, "4.3.2.1"},
            {OX2_CAMERA_INFO_SERIAL_NUMBER, "12ab0c345678"},  {OX2_CAMERA_INFO_DEBUG_OP_CODE, "15"},
            {OX2_CAMERA_INFO_PHYSICAL_PORT, rig.record(0).device_path}, {OX2_CAMERA_INFO_PRODUCT_ID, "0B0D"},
    };
    // The expected side is a std::string, so this compares text and not pointers.
    for (const auto& info : registered) EXPECT_EQ(ox2_get_device_info(device, info.first, nullptr), info.second);
    for (auto info : {OX2_CAMERA_INFO_RECOMMENDED_FIRMWARE_VERSION, OX2_CAMERA_INFO_ADVANCED_MODE,
                      OX2_CAMERA_INFO_CAMERA_LOCKED, OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR})
        EXPECT_EQ(ox2_supports_device_info(device, info, nullptr), 0) << info;

    ox2_sensor_list* sensors = ox2_query_sensors(device, nullptr);
    ASSERT_EQ(ox2_get_sensors_count(sensors, nullptr), 1);
    ox2_sensor* sensor = ox2_create_sensor(sensors, 0, nullptr);
    EXPECT_STREQ(ox2_get_sensor_info(sensor, OX2_CAMERA_INFO_NAME, nullptr), "P900 Depth Sensor");
    // Walks through every option id, so an option added to this sensor by accident fails here too.
    for (int i = 0; i < OX2_OPTION_COUNT; ++i)
        EXPECT_EQ(ox2_supports_option(sensor, static_cast<ox2_option>(i), nullptr), i == OX2_OPTION_FRAMES_QUEUE_SIZE)
                << i;
    EXPECT_FLOAT_EQ(ox2_get_depth_scale(sensor, nullptr), 0.001f);

    // The matcher is built from an empty frame holder, so its layout depends on the device's
    // streams and not on a frame.
    EXPECT_EQ(device->device->create_matcher(liborvix::frame_holder())->get_name(),
              "(TS: (TS: I Depth I Infrared I Confidence ) )");

    // The simulated camera will answer opcode 0x20 with a wrong echo. The reset must still report
    // no error, so its outcome does not hang on the reply; the last command shows that it was
    // sent.
    rig.model->inject_fault(0x20, ox2_cameras::fault::wrong_echo);
    error_record reset_error;
    ox2_hardware_reset(device, reset_error.out());
    EXPECT_EQ(reset_error.message(), "");
    EXPECT_EQ(rig.model->commands().back().opcode, 0x20u);

    ox2_delete_sensor(sensor);
    ox2_delete_sensor_list(sensors);
    ox2_delete_device(device);
}

TEST(P900Camera, RawDataAndRefusedDebugHooks) {
    lidar_rig rig;
    auto camera = rig.camera();
    // Construction has already sent commands. Starting from this count leaves only those sent by
    // the raw call.
    const size_t made = rig.commands().size();
    const bytes packet = usbsim::build_fw_packet(0x10);
    const auto reply = camera->send_receive_raw_data(packet);
    // Four bytes of echoed opcode come before the block itself. The serial takes bytes 64 to 69 of
    // the block, so 70 bytes are needed to cover it.
    ASSERT_GE(reply.size(), 4u + 70u);
    EXPECT_EQ(liborvix::read_le32(reply.data()), 0x10u);
    EXPECT_EQ(reply[4 + 64], 0x12);  // the serial's first byte, unchanged
    ASSERT_EQ(rig.commands(made).size(), 1u);
    EXPECT_EQ(rig.commands(made)[0].raw, packet);

    // The pointer's type selects the debug_interface overload of create_snapshot().
    std::shared_ptr<liborvix::debug_interface> snapshot;
    const std::pair<std::function<void()>, const char*> hooks[] = {
            {[&] { camera->create_snapshot(snapshot); }, "create_snapshot(...) not implemented!"},
            {[&] { camera->enable_recording([](const liborvix::debug_interface&) {}); },
             "enable_recording(...) not implemented!"},
    };
    for (const auto& hook : hooks) {
        // Each hook runs twice, once for its text and once for its exception type, so it must be
        // callable repeatedly.
        EXPECT_EQ(message_of(hook.first), hook.second);
        EXPECT_THROW(hook.first(), liborvix::not_implemented_exception);
    }
}

TEST(P900Sensor, EveryModeTurnedAndAsSentWithTheTurnedVgaAsDefault) {
    lidar_rig rig;
    auto camera = rig.camera();
    auto& sensor = camera->get_sensor(0);
    struct profile_case {
        ox2_stream stream;
        uint32_t width, height;
        ox2_format format;
        bool is_default;
    };
    // For each kind, only the turned 640 by 480 profile is a default. The plain confidence profile
    // is 240 wide because its bytes still hold two pixels each.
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
        // The sensor has no intrinsics to give and returns zeros without throwing, so callers
        // cannot take a successful call as a sign of calibration.
        EXPECT_EQ(intrinsics.width, 0);
        EXPECT_EQ(intrinsics.height, 0);
        EXPECT_EQ(intrinsics.fx, 0.f);
        EXPECT_EQ(intrinsics.model, OX2_DISTORTION_NONE);
    }
    // Goes over all profiles, so the turned and the plain variant of one kind must share a single
    // id.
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

// Native frames of 480 by 640: pixel (row i, column j) holds a value of its own.
TEST(P900Sensor, FramesAreTurnedSplitOrCopiedAndNumberedPerKind) {
    lidar_rig rig;
    auto camera = rig.camera();
    auto& sensor = camera->get_sensor(0);
    frame_catcher frames;
    auto depth_turned = find(sensor, OX2_STREAM_DEPTH, 640, 480), ir_plain = find(sensor, OX2_STREAM_INFRARED, 480, 640),
         conf_turned = find(sensor, OX2_STREAM_CONFIDENCE, 640, 480);
    ASSERT_TRUE(depth_turned && ir_plain && conf_turned);
    // One profile per conversion: depth is turned, infrared is copied, and confidence is both
    // split and turned.
    sensor.open({depth_turned, ir_plain, conf_turned});
    sensor.start(frames.callback());
    const int w = 480, h = 640, cw = 240;
    std::vector<uint16_t> depth(w * h);
    // Confidence starts as all zeros, so the two bytes set below are the only marks to look for in
    // the result.
    bytes ir(w * h), conf(cw * h, 0);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            // The cast keeps the low 16 bits: row 136, column 256 is pixel 65536 and stores 0
            // again. Neighbouring pixels still differ, which is what shows a wrong turn.
            depth[i * w + j] = static_cast<uint16_t>(i * w + j);
            ir[i * w + j] = static_cast<uint8_t>(i * 7 + j);
        }
    conf[cw - 1] = 0x5A;  // native top right: the turned image's top left
    conf[(h - 1) * cw] = 0x3C;  // native bottom left: the turned image's bottom right
    auto device = rig.handle_of(0);
    // ASSERT_TRUE returns from the lambda only, so a failed emit is recorded while the test itself
    // goes on to the count check.
    auto emit = [&](const lp::stream_profile& mode, const void* pixels, size_t size) {
        ASSERT_TRUE(device->emit(mode, static_cast<const uint8_t*>(pixels), size));
    };
    // The order of these calls fixes the indices used below: 0 is confidence, 1 is infrared, 2 and
    // 3 are depth.
    emit(confidence_mode, conf.data(), conf.size());
    emit(grey_mode, ir.data(), ir.size());
    emit(z16_mode, depth.data(), depth.size() * 2);
    emit(z16_mode, depth.data(), depth.size() * 2);
    // The count is read without waiting, so the test relies on each emit having delivered its
    // frame before it returns.
    ASSERT_EQ(frames.count(), 4u);

    // Confidence: 640 wide, two rows per turned row, low nibble up first.
    const uint8_t* c = frames.at(0)->get_frame_data();
    // 0x5A is split into A and 5, each moved to the high half of its own byte: A lands in row 0
    // and 5 right below it in row 1. 0x3C from native column 0 ends up in rows 478 and 479 of the
    // last column, again with the low half first.
    EXPECT_EQ(c[0], 0xA0);
    EXPECT_EQ(c[640], 0x50);
    EXPECT_EQ(c[480 * 640 - 641], 0xC0);
    EXPECT_EQ(c[480 * 640 - 1], 0x30);
    // The next pixel comes from native row 1, which was left at zero, so a mark must not spread
    // sideways.
    EXPECT_EQ(c[1], 0);
    // Infrared as sent.
    EXPECT_EQ(bytes(frames.at(1)->get_frame_data(), frames.at(1)->get_frame_data() + ir.size()), ir);
    // Depth turned: output row r is native column w-1-r, top to bottom.
    const auto* d = reinterpret_cast<const uint16_t*>(frames.at(2)->get_frame_data());
    // Checks the corners and the pixels next to them. For r = 0 and col = 1 the source is row 1,
    // column 479, which is 480 + 479 = 959; for r = 479 and col = 0 it is pixel 0.
    for (int r : {0, 1, w - 1})
        for (int col : {0, 1, h - 1}) EXPECT_EQ(d[r * h + col], depth[col * w + (w - 1 - r)]) << r << "," << col;

    // Each kind counts for itself, so the first three frames are all number 1 and only the second
    // depth frame is 2.
    const unsigned long long numbers[] = {1, 1, 1, 2};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frames.at(i)->get_frame_number(), numbers[i]) << i;
        EXPECT_EQ(frames.at(i)->get_frame_timestamp_domain(), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    }
    // Frames of the first run are let go here, so that at(0) after the second open refers to a new
    // frame.
    frames.release_all();
    sensor.stop();
    sensor.close();

    sensor.open({depth_turned});
    sensor.start(frames.callback());
    emit(z16_mode, depth.data(), depth.size() * 2);
    EXPECT_EQ(frames.at(0)->get_frame_number(), 1u);  // counting starts again after a close
    frames.release_all();
    sensor.stop();
    sensor.close();
}

TEST(P900TimestampReader, HostTimeAndOneCounterPerKind) {
    // The fraction shows that the reader passes the host time on without rounding it.
    auto clock = std::make_shared<fake_time_service>(250.5);
    liborvix::p900_timestamp_reader reader(clock);
    liborvix::native_pixel_format depth_pf = liborvix::pf_z16_p900, conf_pf = liborvix::pf_confidence_p900,
                                  ir_pf = liborvix::pf_y8_p900, other_pf = liborvix::pf_yuyv;
    liborvix::request_mapping depth, conf, ir, other;
    // The mappings point at the local formats above, which must live as long as the mappings are
    // used.
    depth.pf = &depth_pf;
    conf.pf = &conf_pf;
    ir.pf = &ir_pf;
    other.pf = &other_pf;
    // One empty frame object serves every call, because the numbers come from the reader's own
    // counters and not from the frame.
    const lp::frame_object fo;
    EXPECT_EQ(reader.get_frame_counter(ir, fo), 1u);
    EXPECT_EQ(reader.get_frame_counter(other, fo), 2u);  // any other FourCC counts with infrared
    EXPECT_EQ(reader.get_frame_counter(conf, fo), 1u);
    EXPECT_EQ(reader.get_frame_counter(depth, fo), 1u);
    // A depth frame came in between, yet confidence goes from 1 to 2, so the counters do not
    // disturb one another.
    EXPECT_EQ(reader.get_frame_counter(conf, fo), 2u);
    EXPECT_EQ(reader.get_frame_timestamp(depth, fo), 250.5);
    EXPECT_EQ(reader.get_frame_timestamp_domain(depth, fo), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
    // All three counters have moved by now, and the reset must take each of them back so that the
    // next frame is 1.
    reader.reset();
    for (auto* mapping : {&depth, &conf, &ir}) EXPECT_EQ(reader.get_frame_counter(*mapping, fo), 1u);
}

// Three kinds from the delivery threads at once, through a close and a second open.
TEST(P900Concurrency, EachKindCountsFromOneOnTheDeliveryThreads) {
    lidar_rig rig;
    auto camera = rig.camera();
    auto& sensor = camera->get_sensor(0);
    // From here the simulated camera delivers on its own threads, so this test never calls emit.
    rig.mounted->set_threaded(true, false);
    const liborvix::stream_profiles wanted{find(sensor, OX2_STREAM_DEPTH, 640, 480), find(sensor, OX2_STREAM_INFRARED, 640, 480),
                                           find(sensor, OX2_STREAM_CONFIDENCE, 640, 480)};
    for (int open = 0; open < 2; ++open) {
        // The callback holds these by reference, so stop() has to come before they go out of scope
        // at the end of the round. A new map for each round also shows that the second open starts
        // again from 1.
        std::mutex mutex;
        std::condition_variable changed;
        std::map<ox2_stream, std::vector<unsigned long long>> numbers;
        // Runs with the mutex held, as wait_for takes the lock before it calls the predicate. The
        // map gains an entry when a kind first arrives, so fewer than three entries means that
        // some kind has not delivered yet.
        auto enough = [&] {
            if (numbers.size() < 3) return false;
            for (const auto& kind : numbers)
                if (kind.second.size() < 5) return false;
            return true;
        };
        sensor.open(wanted);
        sensor.start(liborvix::make_frame_callback([&](ox2_frame* handle) {
            // Takes over the handle and releases the frame when the callback ends. As it is made
            // before the lock, it is destroyed after the mutex is free again.
            liborvix::frame_holder f(liborvix::from_handle(handle));
            std::lock_guard<std::mutex> lock(mutex);
            numbers[f.frame->get_stream()->get_stream_type()].push_back(f.frame->get_frame_number());
            changed.notify_all();
        }));
        {
            // The inner block gives the mutex back before stop(). Held any longer, it could block
            // a callback that stop() has to wait for.
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), enough));
        }
        sensor.stop();
        sensor.close();
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& kind : numbers) {
            SCOPED_TRACE(kind.first);
            // Frame i must carry number i + 1, so a gap, a repeat or a swapped pair within one
            // kind fails the test.
            for (size_t i = 0; i < kind.second.size(); ++i) ASSERT_EQ(kind.second[i], i + 1);
        }
    }
    EXPECT_TRUE(rig.model->power_journal().empty());
}
