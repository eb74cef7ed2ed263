// The lidar-type and the coded-light camera of the maker on the simulated USB bus, beside a plain
// webcam, driven through the exported functions alone: listed, built, streamed, configured.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "liborvix2/ox2.h"
#include "support/stream_profile_lookup.h"
#include "usb-mount.h"
#include "usbsim/usbsim.h"

namespace {

constexpr uint16_t coded_light_pid = 0x0AA5, lidar_pid = 0x0B0D;

// Holds one error slot for a run of calls. While it is null, message() gives an empty text, so a
// test can compare it with "" and a failure prints the library's own words. The destructor frees
// whatever error is held, so an assertion that leaves the test early still releases it.
struct no_error {
    ~no_error() { ox2_free_error(error); }
    std::string message() const { return error ? ox2_get_error_message(error) : ""; }
    ox2_error* error = nullptr;
};

// What the frames of one stream carried, by stream type.
struct seen_frame {
    unsigned long long number = 0;
    ox2_timestamp_domain domain = OX2_TIMESTAMP_DOMAIN_COUNT;
    double timestamp = 0;
    long long counter = -1;  // the frame-counter metadata, -1 when the frame has none
    int width = 0, height = 0;
};

// Frames arrive through on_frame while the test waits in wait_for, so the mutex guards by_stream
// on both sides. Tests take it again when they read the map afterwards. ox2_start receives the
// address of this object, so it must outlive the streaming.
struct frames_seen {
    std::mutex mutex;
    std::condition_variable arrived;
    std::map<ox2_stream, std::vector<seen_frame>> by_stream;

    // Waits until every stream of `streams` has `count` frames.
    bool wait_for(const std::vector<ox2_stream>& streams, size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition runs with the mutex held, and by_stream[s] creates an empty entry for a
        // stream that has sent nothing, which counts as 0 frames. The count is a minimum: more
        // frames may be stored by the time this returns. After 30 seconds without success the
        // result is false.
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] {
            for (auto s : streams)
                if (by_stream[s].size() < count) return false;
            return true;
        });
    }
};

// Runs for each delivered frame, with user being the frames_seen given to ox2_start. The frame
// belongs to this callback, so everything the test checks later is copied into f before the handle
// is released.
void on_frame(ox2_frame* frame, void* user) {
    auto* seen = static_cast<frames_seen*>(user);
    ox2_error* e = nullptr;
    seen_frame f;
    f.number = ox2_get_frame_number(frame, &e);
    f.domain = ox2_get_frame_timestamp_domain(frame, &e);
    f.timestamp = ox2_get_frame_timestamp(frame, &e);
    f.width = ox2_get_frame_width(frame, &e);
    f.height = ox2_get_frame_height(frame, &e);
    if (ox2_supports_frame_metadata(frame, OX2_FRAME_METADATA_FRAME_COUNTER, &e))
        f.counter = ox2_get_frame_metadata(frame, OX2_FRAME_METADATA_FRAME_COUNTER, &e);
    // The profile call fills all five outputs at once, but only stream is used, as the key of the
    // map.
    ox2_stream stream;
    ox2_format format;
    int index, uid, fps;
    ox2_get_stream_profile_data(ox2_get_frame_stream_profile(frame, &e), &stream, &format, &index, &uid, &fps, &e);
    ox2_free_error(e);
    ox2_release_frame(frame);
    {
        // The lock covers the insertion alone and ends before the notification, so a woken waiter
        // doesn't block on a mutex this thread still holds.
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->by_stream[stream].push_back(f);
    }
    seen->arrived.notify_all();
}

// The profile of this stream, size and format at 30 fps.
const ox2_stream_profile* profile_of(ox2_stream_profile_list* profiles, ox2_stream wanted, int w, int h,
                                     ox2_format wanted_format) {
    return ox2_test::find_video_profile(profiles, wanted, wanted_format, w, h, 30);
}

// One device of a list with its sensors.
struct device_handles {
    // Opens the device at this index, then its sensors in list order, so sensor[i] matches
    // position i of the sensor list. If creation fails, the constructor stops with device and
    // sensors null and sensor empty, which is why tests assert on device before touching the rest.
    device_handles(ox2_device_list* list, int index) : device(ox2_create_device(list, index, error.out())) {
        if (!device) return;
        sensors = ox2_query_sensors(device, nullptr);
        for (int i = 0; i < ox2_get_sensors_count(sensors, nullptr); ++i)
            sensor.push_back(ox2_create_sensor(sensors, i, nullptr));
    }
    ~device_handles() {
        // Released in the reverse order of creation: sensors, then their list, then the device.
        for (auto* s : sensor) ox2_delete_sensor(s);
        ox2_delete_sensor_list(sensors);
        ox2_delete_device(device);
    }
    // Must stay declared ahead of device. Members are initialised in declaration order and
    // device's initialiser writes through error.out(); declared later, e would be set to null
    // after that call and the error lost.
    struct error_holder {
        ~error_holder() { ox2_free_error(e); }
        ox2_error** out() { return &e; }
        ox2_error* e = nullptr;
    } error;
    ox2_device* device = nullptr;
    ox2_sensor_list* sensors = nullptr;
    std::vector<ox2_sensor*> sensor;
};

// The destructor body deletes the device list and the context while the cameras are still plugged
// in. Members then go in reverse order, so bench, declared first, outlasts the mounts and the
// webcam.
struct bus {
    usbsim::testbed bench;
    std::shared_ptr<ox2_cameras::camera_model> lidar = std::make_shared<ox2_cameras::camera_model>(lidar_pid);
    std::shared_ptr<ox2_cameras::camera_model> coded = std::make_shared<ox2_cameras::camera_model>(coded_light_pid);
    std::shared_ptr<ox2_cameras::usb_mount> lidar_mount, coded_mount;
    std::shared_ptr<usbsim::camera> webcam;
    no_error ok;
    ox2_context* ctx = nullptr;
    ox2_device_list* list = nullptr;

    // Each camera on a port of its own.
    static std::shared_ptr<ox2_cameras::usb_mount> plug(usbsim::testbed& bench,
                                                        std::shared_ptr<ox2_cameras::camera_model> model, uint8_t port) {
        auto desc = ox2_cameras::usb_description_of(*model);
        // Replaces the ports of the model's description, so that the cameras do not share a place
        // on the bus.
        desc.ports = {port};
        return ox2_cameras::mount(bench, model, desc);
    }

    // All three cameras are plugged in before the context is created and queried, so the one list
    // held here covers them for the whole test.
    bus() {
        coded_mount = plug(bench, coded, 2);
        auto desc = usbsim::basic_camera();
        desc.vendor_id = 0x1209;
        desc.product_id = 0x00A4;
        desc.ports = {6};
        webcam = bench.add(desc);
        lidar_mount = plug(bench, lidar, 3);
        ctx = ox2_create_context(OX2_API_VERSION, &ok.error);
        list = ox2_query_devices(ctx, &ok.error);
    }
    ~bus() {
        ox2_delete_device_list(list);
        ox2_delete_context(ctx);
    }
};

}  // namespace

TEST(MakerCamerasEndToEnd, LidarThenCodedLightThenTheWebcam) {
    bus b;
    ASSERT_EQ(ox2_get_device_count(b.list, &b.ok.error), 3) << b.ok.message();
    // The expected order is neither that of plugging in (ports 2, 6, 3) nor that of port numbers.
    // The other tests depend on it: they open the lidar as index 0 and the coded-light camera as
    // index 1.
    const char* names[] = {"Quellix OrVix P900", "Quellix OrVix MQ210", "Platform Camera"};
    for (int i = 0; i < 3; ++i) {
        device_handles d(b.list, i);
        ASSERT_NE(d.device, nullptr) << i;
        EXPECT_STREQ(ox2_get_device_info(d.device, OX2_CAMERA_INFO_NAME, nullptr), names[i]);
    }
}

TEST(MakerCamerasEndToEnd, CodedLightStreamsDepthInfraredAndColourAndTakesPresets) {
    bus b;
    device_handles d(b.list, 1);
    ASSERT_NE(d.device, nullptr);
    ASSERT_EQ(d.sensor.size(), 2u);
    // Construction spoke to the firmware over the vendor interface (interface 4).
    ASSERT_GE(b.coded->commands().size(), 3u);
    EXPECT_EQ(b.coded->commands()[0].opcode, 0x3Bu);
    EXPECT_EQ(b.coded_mount->camera().layout().vendor_interface, std::optional<uint32_t>(4));

    no_error ok;
    auto* depth = d.sensor[0];
    // The option functions take an ox2_options handle, so the sensor handle is cast to it for
    // reading and setting alike.
    auto* depth_options = reinterpret_cast<const ox2_options*>(depth);
    EXPECT_FLOAT_EQ(ox2_get_option(depth_options, OX2_OPTION_DEPTH_UNITS, &ok.error), 0.001f);

    // Emptied first, so that the journal read below holds what setting the preset sends and
    // nothing from construction.
    b.coded_mount->camera().clear_journal();
    ox2_set_option(depth_options, OX2_OPTION_VISUAL_PRESET, 0, &ok.error);
    EXPECT_EQ(ok.message(), "");
    // Each pair is a selector and the first byte written to it, so {5, 5} means selector 5
    // received 5. Comparing the whole vector also checks the order of the writes and that no
    // further request passed the filter.
    std::vector<std::pair<int, int>> writes;
    for (const auto& r : b.coded_mount->camera().requests())
        if (r.request == 0x01 && r.unit() == 6 && r.interface_number() == 2 && !r.data_out.empty())
            writes.emplace_back(r.selector(), r.data_out[0]);
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {5, 5}, {6, 1}}));

    ox2_stream_profile_list* depth_profiles = ox2_get_stream_profiles(depth, &ok.error);
    const ox2_stream_profile* pair[] = {profile_of(depth_profiles, OX2_STREAM_DEPTH, 640, 480, OX2_FORMAT_Z16),
                                        profile_of(depth_profiles, OX2_STREAM_INFRARED, 640, 480, OX2_FORMAT_Y8)};
    ASSERT_TRUE(pair[0] && pair[1]);
    ox2_stream_profile_list* colour_profiles = ox2_get_stream_profiles(d.sensor[1], &ok.error);
    const ox2_stream_profile* colour = profile_of(colour_profiles, OX2_STREAM_COLOR, 1920, 1080, OX2_FORMAT_RGB8);
    ASSERT_NE(colour, nullptr);

    frames_seen seen;
    // Depth and infrared belong to the same sensor and are opened in one call; colour has a sensor
    // of its own. Both sensors are opened before either is started.
    ox2_open_multiple(depth, pair, 2, &ok.error);
    ASSERT_EQ(ok.error, nullptr) << ok.message();
    ox2_open(d.sensor[1], colour, &ok.error);
    ASSERT_EQ(ok.error, nullptr) << ok.message();
    ox2_start(depth, on_frame, &seen, &ok.error);
    ox2_start(d.sensor[1], on_frame, &seen, &ok.error);
    ASSERT_EQ(ok.error, nullptr) << ok.message();
    // The frame clocks go on once both sensors have their callbacks, and off again before the
    // sensors are stopped.
    b.coded_mount->set_frame_clock(2, true);
    b.coded_mount->set_frame_clock(0, true);
    // A timeout is recorded without leaving the test, so the clocks are still turned off and the
    // sensors stopped and closed while seen exists.
    EXPECT_TRUE(seen.wait_for({OX2_STREAM_DEPTH, OX2_STREAM_INFRARED, OX2_STREAM_COLOR}, 3));
    b.coded_mount->set_frame_clock(2, false);
    b.coded_mount->set_frame_clock(0, false);
    ox2_stop(depth, &ok.error);
    ox2_stop(d.sensor[1], &ok.error);
    ox2_close(depth, &ok.error);
    ox2_close(d.sensor[1], &ok.error);
    EXPECT_EQ(ok.message(), "");

    std::lock_guard<std::mutex> lock(seen.mutex);
    for (auto stream : {OX2_STREAM_DEPTH, OX2_STREAM_INFRARED}) {
        SCOPED_TRACE(stream);
        for (const auto& f : seen.by_stream[stream]) {
            EXPECT_EQ(f.domain, OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
            // The counter starts at -1, so a frame that arrived without this metadata fails here
            // too.
            EXPECT_GT(f.counter, 0);
            EXPECT_EQ(static_cast<long long>(f.number), f.counter);  // the header's counter numbers the frame
            EXPECT_EQ(f.width, 640);
        }
    }
    for (const auto& f : seen.by_stream[OX2_STREAM_COLOR]) EXPECT_EQ(f.width, 1920);
    ox2_delete_stream_profiles_list(depth_profiles);
    ox2_delete_stream_profiles_list(colour_profiles);
}

TEST(MakerCamerasEndToEnd, LidarStreamsEachKindTurnedNumberedFromOneAndResets) {
    bus b;
    device_handles d(b.list, 0);
    ASSERT_NE(d.device, nullptr);
    ASSERT_EQ(d.sensor.size(), 1u);
    no_error ok;
    auto* sensor = d.sensor[0];
    ox2_stream_profile_list* profiles = ox2_get_stream_profiles(sensor, &ok.error);
    const ox2_stream_profile* turned[] = {profile_of(profiles, OX2_STREAM_DEPTH, 640, 480, OX2_FORMAT_Z16),
                                          profile_of(profiles, OX2_STREAM_INFRARED, 640, 480, OX2_FORMAT_Y8),
                                          profile_of(profiles, OX2_STREAM_CONFIDENCE, 640, 480, OX2_FORMAT_RAW8)};
    for (auto* p : turned) ASSERT_NE(p, nullptr);
    // One streaming interface: the kinds stream one after another, each numbered from 1.
    const ox2_stream kinds[] = {OX2_STREAM_DEPTH, OX2_STREAM_INFRARED, OX2_STREAM_CONFIDENCE};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(kinds[k]);
        // A fresh collector for each kind makes its first entry the first frame since this open.
        // If numbering carried on from the previous kind, which delivered at least 3 frames,
        // front() would show 4 or more instead of 1.
        frames_seen seen;
        ox2_open(sensor, turned[k], &ok.error);
        ox2_start(sensor, on_frame, &seen, &ok.error);
        ASSERT_EQ(ok.error, nullptr) << ok.message();
        b.lidar_mount->set_frame_clock(0, true);
        EXPECT_TRUE(seen.wait_for({kinds[k]}, 3));
        b.lidar_mount->set_frame_clock(0, false);
        ox2_stop(sensor, &ok.error);
        ox2_close(sensor, &ok.error);
        EXPECT_EQ(ok.message(), "");
        std::lock_guard<std::mutex> lock(seen.mutex);
        const auto& frames = seen.by_stream[kinds[k]];
        // The lookup above creates an empty entry for a stream that never arrived, so this must
        // hold before front() is called.
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().number, 1u);
        for (const auto& f : frames) {
            // Unlike the coded-light depth frames, which carry the hardware clock, these are
            // expected in system time.
            EXPECT_EQ(f.domain, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
            EXPECT_EQ(f.width, 640);
            EXPECT_EQ(f.height, 480);
        }
    }
    ox2_delete_stream_profiles_list(profiles);

    // Earlier steps may have sent commands already, so the reset is measured as growth: exactly
    // one more command, and the last one must be opcode 0x20.
    const size_t before = b.lidar->commands().size();
    ox2_hardware_reset(d.device, &ok.error);
    EXPECT_EQ(ok.message(), "");
    ASSERT_EQ(b.lidar->commands().size(), before + 1);
    EXPECT_EQ(b.lidar->commands().back().opcode, 0x20u);
}
