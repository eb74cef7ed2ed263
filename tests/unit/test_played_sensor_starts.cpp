// Sensors of a played file started one after the other: the file reads on from the first start,
// and the sensors started after it still get every frame, the first record of the file included.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "callback-adapters.h"
#include "info-container.h"
#include "media/playback/playback_device.h"
#include "media/playback/playback_sensor.h"
#include "media/ros/ros-reader.h"
#include "media/ros/ros-writer.h"
#include "unit/playback-rig.h"
#include "unit/recording-fakes.h"
#include "unit/scratch-file.h"
#include "unit/serializer-fakes.h"

namespace {

namespace ds = liborvix::device_serializer;
using namespace std::chrono_literals;

constexpr int frames_per_sensor = 4;
constexpr uint64_t ms = 1000000;

// Depth on sensor 0 and colour on sensor 1, each frame n of colour 1 ms ahead of depth's: the
// file's first record is that of the sensor started second.
void write_colour_first(const std::string& path) {
    ox2_test::sensor_frame_maker frames;
    liborvix::ros_writer writer(path);
    writer.write_snapshot(ds::sensor_identifier{0, 0}, ds::nanoseconds(0), OX2_EXTENSION_VIDEO_PROFILE,
                          ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2));
    writer.write_snapshot(ds::sensor_identifier{0, 1}, ds::nanoseconds(0), OX2_EXTENSION_VIDEO_PROFILE,
                          ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2));
    ds::snapshot_collection device;
    std::vector<ds::sensor_snapshot> sensors;
    for (uint32_t s = 0; s < 2; ++s) {
        ds::snapshot_collection sensor;
        auto info = std::make_shared<liborvix::info_container>();
        info->register_info(OX2_CAMERA_INFO_NAME, s == 0 ? "Depth" : "Color");
        sensor.insert(OX2_EXTENSION_INFO, info);
        sensors.emplace_back(s, sensor, std::vector<std::shared_ptr<liborvix::stream_profile_interface>>{});
    }
    writer.write_device_description({device, sensors, {}});
    for (int n = 1; n <= frames_per_sensor; ++n) {
        const uint64_t at = static_cast<uint64_t>(n) * 40 * ms;
        const auto data = ox2_test::stamped(static_cast<double>(n), static_cast<unsigned long long>(n));
        writer.write_frame({0, 1, OX2_STREAM_COLOR, 0}, ds::nanoseconds(at),
                           frames.video(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2, 24, data));
        writer.write_frame({0, 0, OX2_STREAM_DEPTH, 0}, ds::nanoseconds(at + ms),
                           frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2, 16, data));
    }
}

// The frame numbers one sensor's callback received.
class received_numbers {
public:
    std::shared_ptr<ox2_frame_callback> callback() {
        return liborvix::make_frame_callback([this](ox2_frame* f) {
            liborvix::frame_holder frame(liborvix::from_handle(f));
            std::lock_guard<std::mutex> lock(mutex_);
            numbers_.push_back(frame->get_frame_number());
            changed_.notify_all();
        });
    }
    std::vector<unsigned long long> wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return numbers_.size() >= n; });
        return numbers_;
    }
    std::vector<unsigned long long> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(numbers_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<unsigned long long> numbers_;
};

// A played file on a clock moved by hand, with the frames and stops it delivered.
class played_file {
public:
    explicit played_file(const std::string& path)
        : device(std::make_shared<liborvix::playback_device>(nullptr, std::make_shared<liborvix::ros_reader>(path, nullptr),
                                                             clock)) {
        device->playback_status_changed.subscribe([this](ox2_playback_status status) {
            if (status != OX2_PLAYBACK_STATUS_STOPPED) return;
            std::lock_guard<std::mutex> lock(mutex_);
            ++stops_;
            changed_.notify_all();
        });
    }

    liborvix::playback_sensor& sensor(size_t i) { return dynamic_cast<liborvix::playback_sensor&>(device->get_sensor(i)); }
    void open(size_t i) { sensor(i).open(sensor(i).get_stream_profiles()); }
    void start(size_t i) { sensor(i).start(received_[i].callback()); }
    void stop_and_close() {
        for (size_t i = 0; i < 2; ++i) {
            sensor(i).stop();
            sensor(i).close();
        }
    }

    // Moves the clock on until the file has played to its end (at most 5 s of real time).
    bool play_to_the_end(int stops_before) {
        for (int i = 0; i < 5000; ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (changed_.wait_for(lock, 1ms, [&] { return stops_ > stops_before; })) return true;
            }
            clock->advance(5ms);
        }
        return false;
    }
    int stops() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stops_;
    }
    // What each sensor received since the last call.
    std::vector<std::vector<unsigned long long>> take_numbers() { return {received_[0].take(), received_[1].take()}; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    received_numbers received_[2];
    int stops_ = 0;

public:  // last: the device goes first, with the threads that reach what is above
    std::shared_ptr<ox2_test::manual_clock> clock = std::make_shared<ox2_test::manual_clock>();
    std::shared_ptr<liborvix::playback_device> device;
};

struct start_order {
    const char* name;
    void (*begin)(played_file&);
};

void PrintTo(const start_order& order, std::ostream* out) { *out << order.name; }

class SensorStartsConcurrency : public ::testing::TestWithParam<start_order> {};

// Twenty runs of the file: the read task starting with the first sensor's start never passes a
// record of a sensor whose start follows.
TEST_P(SensorStartsConcurrency, GetEveryFrameWhenTheFileBeginsWithTheSecondSensorsRecord) {
    ox2_test::scratch_file file("ox2-second-sensor-first");
    write_colour_first(file.path());
    played_file played(file.path());
    std::vector<unsigned long long> all;
    for (int n = 1; n <= frames_per_sensor; ++n) all.push_back(static_cast<unsigned long long>(n));
    const std::vector<std::vector<unsigned long long>> every_frame = {all, all};
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int stops_before = played.stops();
        GetParam().begin(played);
        ASSERT_TRUE(played.play_to_the_end(stops_before));
        played.stop_and_close();
        EXPECT_EQ(played.take_numbers(), every_frame);
    }
}

INSTANTIATE_TEST_SUITE_P(
        Orders, SensorStartsConcurrency,
        ::testing::Values(start_order{"OpenedTogether",
                                      [](played_file& p) {
                                          p.open(0);
                                          p.open(1);
                                          p.start(0);
                                          p.start(1);
                                      }},
                          start_order{"EachOpenedAndStartedInTurn",
                                      [](played_file& p) {
                                          p.open(0);
                                          p.start(0);
                                          p.open(1);
                                          p.start(1);
                                      }}),
        [](const ::testing::TestParamInfo<start_order>& info) { return std::string(info.param.name); });

// Sensor 0 (depth) and sensor 1 (colour); frame n of colour at n * 100 ms, depth's 1 ms later.
ds::device_snapshot two_sensors() {
    return ds::device_snapshot({}, {ox2_test::recorded_sensor(0, {ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2)}),
                                    ox2_test::recorded_sensor(1, {ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2)})},
                               {});
}
std::vector<ox2_test::scripted_record> colour_first(int count) {
    std::vector<ox2_test::scripted_record> records;
    for (int n = 1; n <= count; ++n) {
        const uint64_t at = static_cast<uint64_t>(n) * 100 * ms;
        records.push_back({ox2_test::scripted_record::frame, at, {0, 1, OX2_STREAM_COLOR, 0}, static_cast<unsigned long long>(n)});
        records.push_back({ox2_test::scripted_record::frame, at + ms, {0, 0, OX2_STREAM_DEPTH, 0}, static_cast<unsigned long long>(n)});
    }
    return records;
}

// Opened, not yet started: the frame handed to the sensor meanwhile waits for its start.
TEST(PlayedSensorStarts, AFrameHandedOverBeforeItsSensorStartsReachesItAtTheStart) {
    ox2_test::playback_rig rig(colour_first(3), two_sensors());
    rig.sensor(0).open(rig.sensor(0).get_stream_profiles());
    rig.sensor(1).open(rig.sensor(1).get_stream_profiles());
    rig.start();
    // The read task waits for depth frame 1: colour frame 1, the first record, was handed over.
    ASSERT_EQ(rig.clock->wait_for_sleeper(), ox2_test::manual_clock::time_point(1ms));
    received_numbers colour;
    rig.sensor(1).start(colour.callback());
    rig.clock->advance(1s);
    EXPECT_EQ(colour.wait_for(3), (std::vector<unsigned long long>{1, 2, 3}));
}

// The playback went on without the sensor and back to the file's start: what it kept from then
// is not its frame any more.
TEST(PlayedSensorStarts, AFileRewoundBeforeTheSensorStartsGivesItTheFramesFromTheStart) {
    ox2_test::playback_rig rig(colour_first(3), two_sensors());
    rig.device->set_frame_rate(0);
    rig.sensor(0).open(rig.sensor(0).get_stream_profiles());
    rig.sensor(1).open(rig.sensor(1).get_stream_profiles());
    rig.start();
    ASSERT_TRUE(rig.wait_status(2));  // played to the end without sensor 1
    ASSERT_EQ(rig.statuses().back(), OX2_PLAYBACK_STATUS_STOPPED);
    received_numbers colour;
    rig.sensor(1).start(colour.callback());
    rig.start();
    ASSERT_TRUE(rig.wait_status(4));  // and to the end again, both sensors playing
    EXPECT_EQ(colour.wait_for(3), (std::vector<unsigned long long>{1, 2, 3}));
}

}  // namespace
