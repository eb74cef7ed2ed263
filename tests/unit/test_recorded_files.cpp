// A software device recorded to a file and the file played back, through the exported functions
// only: what was recorded comes back, frame by frame, with the recorded options.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "liborvix2/ox2.h"
#include "liborvix2/ox2.hpp"
#include "callback-adapters.h"
#include "environment.h"
#include "media/playback/playback_device.h"
#include "media/record/record_device.h"
#include "media/ros/ros-reader.h"
#include "media/ros/ros-writer.h"
#include "software-device.h"
#include "option.h"
#include "info-container.h"
#include "unit/log-capture.h"
#include "unit/recording-fakes.h"
#include "unit/scratch-file.h"
#include "unit/written-bags.h"

namespace {

constexpr int width = 320, height = 240, frames_per_stream = 30;

struct checked {
    ~checked() { EXPECT_EQ(error, nullptr) << (error ? ox2_get_error_message(error) : ""); ox2_free_error(error); }
    ox2_error* error = nullptr;
    ox2_error** operator&() { return &error; }
};

struct received_frame {
    unsigned long long number;
    double timestamp;
    ox2_timestamp_domain domain;
    int bits_per_pixel = 0;
    int stride = 0;
    std::vector<uint8_t> bytes;
    std::map<int, long long> metadata;
    float distance_at_origin = 0;  // depth frames: metres at pixel (0, 0)
};

struct stream_log {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<ox2_stream, std::vector<received_frame>> frames;
    size_t count = 0;
};

void keep_frame(ox2_frame* frame, void* user) {
    auto& log = *static_cast<stream_log*>(user);
    checked e;
    received_frame r;
    r.number = ox2_get_frame_number(frame, &e.error);
    r.timestamp = ox2_get_frame_timestamp(frame, &e.error);
    r.domain = ox2_get_frame_timestamp_domain(frame, &e.error);
    r.bits_per_pixel = ox2_get_frame_bits_per_pixel(frame, &e.error);
    r.stride = ox2_get_frame_stride_in_bytes(frame, &e.error);
    const auto* data = static_cast<const uint8_t*>(ox2_get_frame_data(frame, &e.error));
    const int size = r.stride * ox2_get_frame_height(frame, &e.error);
    r.bytes.assign(data, data + size);
    for (int id = 0; id < OX2_FRAME_METADATA_COUNT; ++id)
        if (ox2_supports_frame_metadata(frame, static_cast<ox2_frame_metadata_value>(id), &e.error))
            r.metadata[id] = ox2_get_frame_metadata(frame, static_cast<ox2_frame_metadata_value>(id), &e.error);
    if (ox2_is_frame_extendable_to(frame, OX2_EXTENSION_DEPTH_FRAME, &e.error))
        r.distance_at_origin = ox2_depth_frame_get_distance(frame, 0, 0, &e.error);
    ox2_stream stream;
    ox2_format format;
    int index, uid, fps;
    ox2_get_stream_profile_data(ox2_get_frame_stream_profile(frame, &e.error), &stream, &format, &index, &uid, &fps,
                                &e.error);
    ox2_release_frame(frame);
    std::lock_guard<std::mutex> lock(log.mutex);
    log.frames[stream].push_back(std::move(r));
    ++log.count;
    log.changed.notify_all();
}

// The pixels of frame n of a stream: bytes that differ from frame to frame.
std::vector<uint8_t> pixels_of(int n, int bytes_per_pixel) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height * bytes_per_pixel));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(n));
    return pixels;
}

// Pixels handed to the library, freed by it after the frame's last release.
void* lent_pixels(int n, int bytes_per_pixel) {
    const auto pixels = pixels_of(n, bytes_per_pixel);
    auto* copy = new uint8_t[pixels.size()];
    std::copy(pixels.begin(), pixels.end(), copy);
    return copy;
}
void free_pixels(void* pixels) { delete[] static_cast<uint8_t*>(pixels); }

struct sensor_list {
    explicit sensor_list(const ox2_device* device) {
        checked e;
        list = ox2_query_sensors(device, &e.error);
        for (int i = 0; i < ox2_get_sensors_count(list, &e.error); ++i) sensors.push_back(ox2_create_sensor(list, i, &e.error));
    }
    ~sensor_list() {
        for (auto* s : sensors) ox2_delete_sensor(s);
        ox2_delete_sensor_list(list);
    }
    ox2_sensor_list* list;
    std::vector<ox2_sensor*> sensors;
};

// Opens every profile of every sensor and starts them into `log`. A played file starts reading
// with its first started sensor, so it is paused meanwhile: otherwise it could pass the first
// records of a sensor started after that one.
struct streaming {
    streaming(ox2_device* device, ox2_frame_callback_ptr callback, void* user) : sensors(device), device(device) {
        checked e;
        for (auto* s : sensors.sensors) {
            auto* profiles = ox2_get_stream_profiles(s, &e.error);
            std::vector<const ox2_stream_profile*> all;
            for (int i = 0; i < ox2_get_stream_profiles_count(profiles, &e.error); ++i)
                all.push_back(ox2_get_stream_profile(profiles, i, &e.error));
            ox2_open_multiple(s, all.data(), static_cast<int>(all.size()), &e.error);
            ox2_delete_stream_profiles_list(profiles);
        }
        start(callback, user);
    }
    // Starts every sensor as opened; again after a stop too.
    void start(ox2_frame_callback_ptr callback, void* user) {
        checked e;
        const bool played = ox2_is_device_extendable_to(device, OX2_EXTENSION_PLAYBACK, &e.error);
        if (played) ox2_playback_device_pause(device, &e.error);
        for (auto* s : sensors.sensors) ox2_start(s, callback, user, &e.error);
        if (played) ox2_playback_device_resume(device, &e.error);
    }
    // A played sensor that stopped at the end of the file takes the stop too.
    void stop() {
        for (auto* s : sensors.sensors) {
            checked e;
            ox2_stop(s, &e.error);
            ox2_close(s, &e.error);
        }
    }
    sensor_list sensors;
    ox2_device* device;
};

// Waits for `frames` frames and then for the playback to stop at the end of the file.
void play_to_the_end(const ox2_device* played, stream_log& log, size_t frames) {
    checked e;
    std::unique_lock<std::mutex> lock(log.mutex);
    ASSERT_TRUE(log.changed.wait_for(lock, std::chrono::seconds(20), [&] { return log.count >= frames; }));
    lock.unlock();
    for (int i = 0; i < 200 && ox2_playback_device_get_current_status(played, &e.error) != OX2_PLAYBACK_STATUS_STOPPED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ox2_playback_device_get_current_status(played, &e.error), OX2_PLAYBACK_STATUS_STOPPED);
}

// Frames 1 to `count` of a stream arrived in order; `check(n, frame)` looks at each.
template <class Check>
void expect_frames_in_order(stream_log& log, ox2_stream stream, int count, Check check) {
    SCOPED_TRACE(stream);
    const auto& frames = log.frames[stream];
    ASSERT_EQ(frames.size(), static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
        const auto& f = frames[static_cast<size_t>(n - 1)];
        EXPECT_EQ(f.number, static_cast<unsigned long long>(n));
        check(n, f);
    }
}

// The colour camera of the recorded software device sits turned a quarter round and shifted
// against its depth camera.
const ox2_extrinsics depth_to_colour{{0, 1, 0, -1, 0, 0, 0, 0, 1}, {0.015f, 0.002f, -0.001f}};

void expect_near(const ox2_extrinsics& got, const ox2_extrinsics& expected) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got.rotation[i], expected.rotation[i], 1e-6) << "rotation " << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.translation[i], expected.translation[i], 1e-6) << "translation " << i;
}

void record_software_device(const std::string& file, stream_log& recorded) {
    checked e;
    ox2_device* device = ox2_create_software_device(&e.error);
    ox2_sensor* depth = ox2_software_device_add_sensor(device, "Depth", &e.error);
    ox2_sensor* colour = ox2_software_device_add_sensor(device, "Color", &e.error);
    const ox2_intrinsics intrinsics{width, height, 160, 120, 300, 300, OX2_DISTORTION_NONE, {0, 0, 0, 0, 0}};
    const auto* depth_profile = ox2_software_sensor_add_video_stream(
            depth, {OX2_STREAM_DEPTH, 0, 1, width, height, 30, 2, OX2_FORMAT_Z16, intrinsics}, &e.error);
    const auto* colour_profile = ox2_software_sensor_add_video_stream(
            colour, {OX2_STREAM_COLOR, 0, 2, width, height, 30, 3, OX2_FORMAT_RGB8, intrinsics}, &e.error);
    ox2_software_sensor_add_read_only_option(depth, OX2_OPTION_DEPTH_UNITS, 0.001f, &e.error);
    ox2_register_extrinsics(depth_profile, colour_profile, depth_to_colour, &e.error);

    ox2_device* recorder = ox2_create_record_device(device, file.c_str(), &e.error);
    ASSERT_NE(recorder, nullptr);
    {
        streaming recording(recorder, keep_frame, &recorded);
        for (int n = 1; n <= frames_per_stream; ++n) {
            const double at = 1000.0 / 30 * n + 0.123456;
            ox2_software_sensor_on_video_frame(depth, {lent_pixels(n, 2), free_pixels, width * 2, 2, at,
                                                       OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, n, depth_profile},
                                               &e.error);
            ox2_software_sensor_on_video_frame(colour, {lent_pixels(n, 3), free_pixels, width * 3, 3, at,
                                                        OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, n, colour_profile},
                                               &e.error);
        }
        recording.stop();
    }
    ox2_delete_device(recorder);
    ox2_delete_sensor(depth);
    ox2_delete_sensor(colour);
    ox2_delete_device(device);
}

}  // namespace

// The same recording for the checker (tests/bags/expected/software-device.json).
TEST(RosWriterFiles, SoftwareDevice) {
    OX2_NEEDS_WRITTEN_BAGS();
    stream_log recorded;
    record_software_device(ox2_test::written_bags() + "/software-device.bag", recorded);
    EXPECT_EQ(recorded.count, 2u * frames_per_stream);
}

// The played device offers the recorded sensors, each with its one recorded profile, and the
// extrinsics registered between them.
void expect_recorded_profiles(const ox2_device* played) {
    checked e;
    sensor_list sensors(played);
    ASSERT_EQ(sensors.sensors.size(), 2u);
    const std::pair<ox2_stream, ox2_format> recorded[] = {{OX2_STREAM_DEPTH, OX2_FORMAT_Z16},
                                                          {OX2_STREAM_COLOR, OX2_FORMAT_RGB8}};
    const char* names[] = {"Depth", "Color"};
    const ox2_stream_profile* played_profiles[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_STREQ(ox2_get_sensor_info(sensors.sensors[i], OX2_CAMERA_INFO_NAME, &e.error), names[i]);
        auto* profiles = ox2_get_stream_profiles(sensors.sensors[i], &e.error);
        ASSERT_EQ(ox2_get_stream_profiles_count(profiles, &e.error), 1);
        const auto* p = played_profiles[i] = ox2_get_stream_profile(profiles, 0, &e.error);
        ox2_stream stream;
        ox2_format format;
        int index, uid, fps, w, h;
        ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, &e.error);
        ox2_get_video_stream_resolution(p, &w, &h, &e.error);
        ox2_intrinsics intrinsics{};
        ox2_get_video_stream_intrinsics(p, &intrinsics, &e.error);
        EXPECT_EQ(std::make_pair(stream, format), recorded[i]);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(fps, 30);
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(width, height));
        EXPECT_FLOAT_EQ(intrinsics.fx, 300);
        EXPECT_FLOAT_EQ(intrinsics.ppx, 160);
        EXPECT_FLOAT_EQ(intrinsics.ppy, 120);
        ox2_delete_stream_profiles_list(profiles);  // the profile itself stays the sensor's
    }
    ox2_extrinsics between{};
    ox2_get_extrinsics(played_profiles[0], played_profiles[1], &between, &e.error);
    expect_near(between, depth_to_colour);
}

// A software device's frames lend their pixels: they play back with every byte.
TEST(RecordedFiles, ASoftwareDevicePlaysBackAsRecorded) {
    ox2_test::scratch_file file("ox2-software-recording");
    stream_log recorded;
    record_software_device(file.path(), recorded);
    ASSERT_EQ(recorded.count, 2u * frames_per_stream);

    checked e;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &e.error);
    auto* before = ox2_query_devices(ctx, &e.error);
    const int listed_before = ox2_get_device_count(before, &e.error);
    ox2_delete_device_list(before);
    ox2_device* played = ox2_context_add_device(ctx, file.path().c_str(), &e.error);
    ASSERT_NE(played, nullptr);
    auto* after = ox2_query_devices(ctx, &e.error);
    EXPECT_EQ(ox2_get_device_count(after, &e.error), listed_before + 1);
    ox2_delete_device_list(after);

    EXPECT_STREQ(ox2_get_device_info(played, OX2_CAMERA_INFO_NAME, &e.error), "Software-Device");
    expect_recorded_profiles(played);
    ox2_playback_device_set_real_time(played, 1, &e.error);
    stream_log log;
    {
        streaming playing(played, keep_frame, &log);
        ASSERT_EQ(playing.sensors.sensors.size(), 2u);
        auto* depth = playing.sensors.sensors[0];
        EXPECT_FLOAT_EQ(ox2_get_depth_scale(depth, &e.error), 0.001f);
        auto* options = reinterpret_cast<ox2_options*>(depth);
        EXPECT_EQ(ox2_is_option_read_only(options, OX2_OPTION_DEPTH_UNITS, &e.error), 1);
        EXPECT_FLOAT_EQ(ox2_get_option(options, OX2_OPTION_DEPTH_UNITS, &e.error), 0.001f);
        ox2_error* refused = nullptr;
        ox2_set_option(options, OX2_OPTION_DEPTH_UNITS, 1, &refused);
        ASSERT_NE(refused, nullptr);
        EXPECT_STREQ(ox2_get_error_message(refused), "This option is read-only!");
        EXPECT_EQ(ox2_get_liborvix_exception_type(refused), OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED);
        ox2_free_error(refused);

        play_to_the_end(played, log, 2 * frames_per_stream);
        playing.stop();
    }
    for (auto [stream, bytes_per_pixel] : {std::pair{OX2_STREAM_DEPTH, 2}, std::pair{OX2_STREAM_COLOR, 3}}) {
        const auto& recorded_frames = recorded.frames[stream];
        const int bytes = bytes_per_pixel;
        expect_frames_in_order(log, stream, frames_per_stream, [&](int n, const received_frame& f) {
            EXPECT_NEAR(f.timestamp, 1000.0 / 30 * n + 0.123456, 1e-6);
            EXPECT_EQ(f.domain, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME);
            EXPECT_TRUE(f.bytes == pixels_of(n, bytes));
            EXPECT_EQ(f.metadata, recorded_frames[static_cast<size_t>(n - 1)].metadata);
        });
    }
    ox2_delete_device(played);
    ox2_delete_context(ctx);
}

namespace {

// The longest "Duration: N" of the frame-callback overdue lines, 0 when there is none.
double longest_overdue_ms(const std::vector<std::string>& lines) {
    double longest = 0;
    const std::string duration = "overdue. (Duration: ";
    for (const auto& line : lines) {
        const auto at = line.find(duration);
        if (at != std::string::npos) longest = std::max(longest, std::stod(line.substr(at + duration.size())));
    }
    return longest;
}

size_t lines_with(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace


// What a played file delivered, and the latest position read in one of its frame callbacks.
struct watched_playback {
    const ox2_device* played;
    stream_log log;
    std::atomic<uint64_t> last_position{0};
};

// In real time the read worker waits for each callback: the position is that of the frame.
void keep_frame_and_position(ox2_frame* frame, void* user) {
    auto& watched = *static_cast<watched_playback*>(user);
    checked e;
    const uint64_t position = ox2_playback_get_position(watched.played, &e.error);
    if (position > watched.last_position) watched.last_position = position;
    keep_frame(frame, &watched.log);
}

// Played to its end, a file's sensors start again without a close and an open and play it from
// its start; the position read at its last frame is a seek target, a time past it is not.
TEST(RecordedFiles, AFilePlayedToItsEndStartsAgainAndSeeksUpToItsLastPosition) {
    ox2_test::scratch_file file("ox2-software-replayed");
    stream_log recorded;
    record_software_device(file.path(), recorded);

    checked e;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &e.error);
    ox2_device* played = ox2_context_add_device(ctx, file.path().c_str(), &e.error);
    ASSERT_NE(played, nullptr);
    ox2_playback_device_set_real_time(played, 1, &e.error);
    watched_playback watched{played, {}, {}};
    {
        streaming playing(played, keep_frame_and_position, &watched);
        play_to_the_end(played, watched.log, 2 * frames_per_stream);
        playing.start(keep_frame_and_position, &watched);
        play_to_the_end(played, watched.log, 4 * frames_per_stream);
        playing.stop();
    }
    std::vector<unsigned long long> twice;
    for (int pass = 0; pass < 2; ++pass)
        for (int n = 1; n <= frames_per_stream; ++n) twice.push_back(static_cast<unsigned long long>(n));
    for (auto stream : {OX2_STREAM_DEPTH, OX2_STREAM_COLOR}) {
        std::vector<unsigned long long> numbers;
        for (const auto& f : watched.log.frames[stream]) numbers.push_back(f.number);
        EXPECT_EQ(numbers, twice) << stream;
    }

    // Positions count from the recording's start, the duration from its first frame.
    const uint64_t last = watched.last_position;
    EXPECT_GT(last, ox2_playback_get_duration(played, &e.error));
    ox2_playback_seek(played, static_cast<long long>(last), &e.error);
    EXPECT_EQ(ox2_playback_get_position(played, &e.error), last);
    ox2_error* refused = nullptr;
    ox2_playback_seek(played, static_cast<long long>(last + 1), &refused);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(ox2_get_liborvix_exception_type(refused), OX2_EXCEPTION_TYPE_INVALID_VALUE);
    const std::string text = ox2_get_error_message(refused);
    EXPECT_EQ(text.rfind("Requested time is out of playback length. (Requested = " + std::to_string(last + 1), 0), 0u)
            << text;
    ox2_free_error(refused);
    EXPECT_EQ(ox2_playback_get_position(played, &e.error), last);
    ox2_delete_device(played);
    ox2_delete_context(ctx);
}

// The recording shipped with the examples (examples/data/synthetic-scene.bag) plays its 30 frames
// per stream in order: the wall of the scene 3 m away at the top left corner. Played frames are
// handed on without a dispatch time, so their release logs no made-up callback duration.
TEST(RecordedFiles, TheShippedSyntheticScenePlaysEveryFrame) {
    ox2_test::log_capture captured;
    checked e;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &e.error);
    ox2_device* played = ox2_context_add_device(ctx, OX2_SHIPPED_SCENE, &e.error);
    ASSERT_NE(played, nullptr);
    EXPECT_STREQ(ox2_get_device_info(played, OX2_CAMERA_INFO_NAME, &e.error), "Software-Device");
    // As fast as the file reads, each frame handed over before the next is read (without real
    // time a slow callback loses the oldest of its queued frames).
    ox2_playback_device_set_playback_speed(played, 0, &e.error);
    ox2_playback_device_set_real_time(played, 1, &e.error);
    stream_log log;
    {
        streaming playing(played, keep_frame, &log);
        play_to_the_end(played, log, 2 * frames_per_stream);
        playing.stop();
    }
    expect_frames_in_order(log, OX2_STREAM_DEPTH, frames_per_stream,
                           [](int, const received_frame& f) { EXPECT_NEAR(f.distance_at_origin, 3.0, 1e-6); });
    expect_frames_in_order(log, OX2_STREAM_COLOR, frames_per_stream, [](int, const received_frame&) {});
    ox2_delete_device(played);
    ox2_delete_context(ctx);
    const auto lines = captured.lines();
    EXPECT_GE(lines_with(lines, "CallbackFinished,Depth,"), static_cast<size_t>(frames_per_stream));
    EXPECT_LE(longest_overdue_ms(lines), 60000.0);
}

// The shipped recording carries the extrinsics between its streams: a played frame set aligns to
// colour with the wall 3 m away everywhere, and its point cloud is textured, the points landing
// on places of their own in the colour image.
TEST(RecordedFiles, TheShippedSyntheticSceneAlignsAndTexturesItsSets) {
    ox2::pipeline pipe;
    ox2::config config;
    config.enable_device_from_file(OX2_SHIPPED_SCENE, false);
    pipe.start(config);
    const ox2::frameset set = pipe.wait_for_frames();
    ASSERT_TRUE(set.get_depth_frame() && set.get_color_frame());

    const ox2::align to_colour(OX2_STREAM_COLOR);
    const auto aligned = to_colour.process(set).get_depth_frame();
    ASSERT_TRUE(aligned);
    EXPECT_EQ(std::make_pair(aligned.get_width(), aligned.get_height()), std::make_pair(width, height));
    EXPECT_NEAR(aligned.get_distance(width / 2, 2), 3.0, 1e-6);
    int with_depth = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) with_depth += aligned.get_distance(x, y) > 0;
    EXPECT_GT(with_depth, width * height * 9 / 10);

    const ox2::pointcloud pc;
    pc.map_to(set.get_color_frame());
    pc.calculate(set);
    const ox2::points cloud = pc.calculate(set);
    ASSERT_EQ(cloud.size(), static_cast<size_t>(width * height));
    const float* uv = cloud.get_texture_coordinates();
    std::set<std::pair<float, float>> places;
    for (size_t i = 0; i < cloud.size(); ++i) places.emplace(uv[2 * i], uv[2 * i + 1]);
    EXPECT_GT(places.size(), cloud.size() / 2);
    pipe.stop();
}

namespace {

// A context opens the shipped recording as a device, and both go.
void open_and_close_shipped_scene() {
    checked e;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &e.error);
    ox2_device* played = ox2_context_add_device(ctx, OX2_SHIPPED_SCENE, &e.error);
    ox2_delete_device(played);
    ox2_delete_context(ctx);
}

// The frames of a recording of record_software_device, read straight through.
size_t frames_in(const std::string& path) {
    liborvix::ros_reader reader(path, nullptr);
    reader.enable_stream({{0, 0, OX2_STREAM_DEPTH, 0}, {0, 1, OX2_STREAM_COLOR, 0}});
    size_t frames = 0;
    for (auto r = reader.read_next_data(); r->type() != liborvix::device_serializer::serialized_end_of_file::kind;
         r = reader.read_next_data())
        if (r->as<liborvix::device_serializer::serialized_frame>()) ++frames;
    return frames;
}

double resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

}  // namespace

// Applications open, record and play files on any threads, as they use the library's other objects.
// Run by the RecordedFilesConcurrency test entry (it takes minutes under ThreadSanitizer).
TEST(RecordedFilesConcurrency, FilesOpenCloseAndRecordOnFourThreadsAtOnce) {
    if (!std::getenv("OX2_LONG_TEST")) GTEST_SKIP() << "run by the RecordedFilesConcurrency test entry";
    constexpr int threads = 4, rounds = 50;
    std::vector<std::unique_ptr<ox2_test::scratch_file>> files;
    for (int t = 0; t < threads; ++t) files.push_back(std::make_unique<ox2_test::scratch_file>("ox2-threads-recording"));
    std::vector<int> playable(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const std::string& file = files[static_cast<size_t>(t)]->path();
            for (int round = 0; round < rounds; ++round) {
                open_and_close_shipped_scene();
                stream_log recorded;
                record_software_device(file, recorded);
                try {
                    if (frames_in(file) == 2 * frames_per_stream) ++playable[static_cast<size_t>(t)];
                } catch (const std::exception& failure) {
                    ADD_FAILURE() << "thread " << t << " round " << round << ": " << failure.what();
                }
            }
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(playable, std::vector<int>(threads, rounds));
}

// A long-running application opens files one after another: each costs nothing once closed.
// Run by the recorded_file_memory test (it takes a while), in plain builds only.
TEST(RecordedFilesMemory, OpeningAndClosingAFileKeepsNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory";
#endif
    if (!std::getenv("OX2_LONG_TEST")) GTEST_SKIP() << "run by the recorded_file_memory test entry";
    for (int i = 0; i < 10; ++i) open_and_close_shipped_scene();
    const double before = resident_kib();
    for (int i = 10; i < 1000; ++i) open_and_close_shipped_scene();
    EXPECT_LT(resident_kib() - before, 1024.0);
}

namespace {

using namespace std::chrono_literals;
namespace ds = liborvix::device_serializer;

std::shared_ptr<liborvix::options_container> brightness(float value) {
    auto options = std::make_shared<liborvix::options_container>();
    options->register_option(OX2_OPTION_BRIGHTNESS, std::make_shared<liborvix::const_value_option>("Brightness", value));
    return options;
}

// A file of one sensor's depth (the extrinsics group's reference) and colour, five frames each
// 100 ms apart, Brightness 10 and then 20 from 250 ms on.
void write_depth_and_colour(const std::string& path, const ox2_extrinsics& colour_extrinsics) {
    ox2_test::sensor_frame_maker depth_frames, colour_frames;
    depth_frames.device->extrinsics = {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
    colour_frames.device->extrinsics = colour_extrinsics;
    liborvix::ros_writer writer(path);
    for (auto [type, format] : {std::pair{OX2_STREAM_DEPTH, OX2_FORMAT_Z16}, std::pair{OX2_STREAM_COLOR, OX2_FORMAT_RGB8}})
        writer.write_snapshot(ds::sensor_identifier{0, 0}, ds::nanoseconds(0), OX2_EXTENSION_VIDEO_PROFILE,
                              ox2_test::make_video_profile(type, format, 4, 2));
    ds::snapshot_collection device, sensor;
    auto info = std::make_shared<liborvix::info_container>();
    info->register_info(OX2_CAMERA_INFO_NAME, "Recorded Camera");
    device.insert(OX2_EXTENSION_INFO, info);
    sensor.insert(OX2_EXTENSION_INFO, info);
    sensor.insert(OX2_EXTENSION_OPTIONS, brightness(10));
    writer.write_device_description({device, {ds::sensor_snapshot(0, sensor, {})}, {}});
    for (int n = 1; n <= 5; ++n) {
        const ds::nanoseconds at(std::chrono::nanoseconds(100ms * n).count() + 1000);
        auto data = ox2_test::stamped(40.0 * n, static_cast<unsigned long long>(n));
        writer.write_frame({0, 0, OX2_STREAM_DEPTH, 0}, at,
                           depth_frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2, 16, data));
        writer.write_frame({0, 0, OX2_STREAM_COLOR, 0}, at,
                           colour_frames.video(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2, 24, data));
        if (n == 2)
            writer.write_snapshot(ds::sensor_identifier{0, 0}, ds::nanoseconds(250000000), OX2_EXTENSION_OPTIONS,
                                  brightness(20));
    }
}

}  // namespace

TEST(RecordedFiles, AFilePlaysItsFramesExtrinsicsAndOptionsAsOfTheSeekTime) {
    ox2_test::scratch_file file("ox2-written-recording");
    const ox2_extrinsics colour{{0, 1, 0, -1, 0, 0, 0, 0, 1}, {0.015f, 0.002f, 0}};
    write_depth_and_colour(file.path(), colour);

    checked e;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &e.error);
    ox2_device* played = ox2_context_add_device(ctx, file.path().c_str(), &e.error);
    ASSERT_NE(played, nullptr);
    EXPECT_STREQ(ox2_get_device_info(played, OX2_CAMERA_INFO_NAME, &e.error), "Recorded Camera");
    EXPECT_GE(ox2_playback_get_duration(played, &e.error), 400000000u);
    stream_log log;
    {
        sensor_list sensors(played);
        ASSERT_EQ(sensors.sensors.size(), 1u);
        auto* profiles = ox2_get_stream_profiles(sensors.sensors[0], &e.error);
        ASSERT_EQ(ox2_get_stream_profiles_count(profiles, &e.error), 2);
        const ox2_stream_profile* depth = nullptr;
        const ox2_stream_profile* colour_profile = nullptr;
        for (int i = 0; i < 2; ++i) {
            const auto* p = ox2_get_stream_profile(profiles, i, &e.error);
            ox2_stream stream;
            ox2_format format;
            int index, uid, fps;
            ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, &e.error);
            (stream == OX2_STREAM_DEPTH ? depth : colour_profile) = p;
        }
        ox2_extrinsics there{}, back{};
        ox2_get_extrinsics(depth, colour_profile, &there, &e.error);
        ox2_get_extrinsics(colour_profile, depth, &back, &e.error);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(there.rotation[i], colour.rotation[i], 1e-6);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(there.translation[i], colour.translation[i], 1e-6);
        // Back: the transpose, and minus the transpose times the translation.
        EXPECT_NEAR(back.rotation[1], colour.rotation[3], 1e-6);
        EXPECT_NEAR(back.translation[0], -0.002f, 1e-6);
        EXPECT_NEAR(back.translation[1], 0.015f, 1e-6);
        ox2_delete_stream_profiles_list(profiles);
    }
    {
        ox2_playback_device_set_playback_speed(played, 0, &e.error);
        streaming playing(played, keep_frame, &log);
        std::unique_lock<std::mutex> lock(log.mutex);
        ASSERT_TRUE(log.changed.wait_for(lock, std::chrono::seconds(10), [&] { return log.count >= 10; }));
        lock.unlock();
        auto* options = reinterpret_cast<ox2_options*>(playing.sensors.sensors[0]);
        for (int i = 0; i < 200 && ox2_playback_device_get_current_status(played, &e.error) != OX2_PLAYBACK_STATUS_STOPPED; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ox2_playback_seek(played, 0, &e.error);
        EXPECT_FLOAT_EQ(ox2_get_option(options, OX2_OPTION_BRIGHTNESS, &e.error), 10);
        ox2_playback_seek(played, 300000000, &e.error);
        EXPECT_FLOAT_EQ(ox2_get_option(options, OX2_OPTION_BRIGHTNESS, &e.error), 20);
        EXPECT_EQ(ox2_playback_get_position(played, &e.error), 300000000u);
        playing.stop();
    }
    for (auto stream : {OX2_STREAM_DEPTH, OX2_STREAM_COLOR}) {
        expect_frames_in_order(log, stream, 5, [](int n, const received_frame& f) {
            EXPECT_NEAR(f.timestamp, 40.0 * n, 1e-6);
            EXPECT_EQ(f.bytes.at(1), 8);  // the maker's pattern: i * 7 + 1
        });
    }
    ox2_delete_device(played);
    ox2_delete_context(ctx);
}

// A software device cannot join a context; recorded, it reaches a pipeline as a played file.
TEST(RecordedFiles, ASoftwareDeviceRecordingPlaysThroughAPipeline) {
    ox2_test::scratch_file file("ox2-software-pipeline");
    stream_log recorded;
    record_software_device(file.path(), recorded);

    checked e;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &e.error);
    ox2_pipeline* pipe = ox2_create_pipeline(ctx, &e.error);
    ox2_config* config = ox2_create_config(&e.error);
    ox2_config_enable_device_from_file_repeat_option(config, file.path().c_str(), 0, &e.error);
    ox2_pipeline_profile* profile = ox2_pipeline_start_with_config(pipe, config, &e.error);
    ASSERT_NE(profile, nullptr);

    ox2_stream_profile_list* streams = ox2_pipeline_profile_get_streams(profile, &e.error);
    std::vector<std::vector<int>> started;
    for (int i = 0; i < ox2_get_stream_profiles_count(streams, &e.error); ++i) {
        ox2_stream stream;
        ox2_format format;
        int index, uid, fps, w = 0, h = 0;
        const auto* p = ox2_get_stream_profile(streams, i, &e.error);
        ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, &e.error);
        ox2_get_video_stream_resolution(p, &w, &h, &e.error);
        started.push_back({stream, format, index, w, h, fps});
    }
    ox2_delete_stream_profiles_list(streams);
    EXPECT_EQ(started, (std::vector<std::vector<int>>{{OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 0, width, height, 30},
                                                      {OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 0, width, height, 30}}));

    // Sets until the file ends; the last one holds the last frame of each stream.
    std::vector<std::map<ox2_stream, unsigned long long>> sets;
    for (;;) {
        ox2_error* timed_out = nullptr;
        ox2_frame* set = ox2_pipeline_wait_for_frames(pipe, 1000, &timed_out);
        if (!set) {
            EXPECT_STREQ(ox2_get_error_message(timed_out), "Frame didn't arrived within 1000");
            ox2_free_error(timed_out);
            break;
        }
        std::map<ox2_stream, unsigned long long> numbers;
        for (int i = 0; i < ox2_embedded_frames_count(set, &e.error); ++i) {
            ox2_frame* part = ox2_extract_frame(set, i, &e.error);
            ox2_stream stream;
            ox2_format format;
            int index, uid, fps;
            ox2_get_stream_profile_data(ox2_get_frame_stream_profile(part, &e.error), &stream, &format, &index, &uid,
                                        &fps, &e.error);
            numbers[stream] = ox2_get_frame_number(part, &e.error);
            ox2_release_frame(part);
        }
        ox2_release_frame(set);
        sets.push_back(numbers);
    }
    ASSERT_FALSE(sets.empty());
    const std::map<ox2_stream, unsigned long long> last = {{OX2_STREAM_DEPTH, frames_per_stream},
                                                           {OX2_STREAM_COLOR, frames_per_stream}};
    EXPECT_EQ(sets.back(), last);
    ox2_pipeline_stop(pipe, &e.error);

    // The recorded device has no serial number to match.
    ox2_config_enable_device(config, "A", &e.error);
    ox2_error* conflict = nullptr;
    EXPECT_EQ(ox2_config_resolve(config, pipe, &conflict), nullptr);
    EXPECT_EQ(std::string(ox2_get_error_message(conflict)),
              "Failed to resolve request. Conflic between enable_device_from_file(\"" + file.path() +
                      "\") and enable_device(\"A\"), File does not contain a device with such serial");
    ox2_free_error(conflict);
    ox2_delete_pipeline_profile(profile);
    ox2_delete_config(config);
    ox2_delete_pipeline(pipe);
    ox2_delete_context(ctx);
}

namespace {

// A software device of depth (the first stream, so the reference of the device's extrinsics group)
// and colour, with the transform between them registered.
class grouped_device : public liborvix::software_device {
public:
    grouped_device() {
        const ox2_intrinsics intrinsics{4, 2, 2, 1, 3, 3, OX2_DISTORTION_NONE, {0, 0, 0, 0, 0}};
        depth = add_software_sensor("Depth").add_video_stream(
                {OX2_STREAM_DEPTH, 0, 11, 4, 2, 30, 2, OX2_FORMAT_Z16, intrinsics});
        colour = add_software_sensor("Color").add_video_stream(
                {OX2_STREAM_COLOR, 0, 12, 4, 2, 30, 3, OX2_FORMAT_RGB8, intrinsics});
        liborvix::environment::get_instance().get_extrinsics_graph().register_extrinsics(*depth, *colour,
                                                                                       depth_to_colour);
    }
    std::shared_ptr<liborvix::stream_profile_interface> depth, colour;
};

ox2_extrinsics extrinsics_between(const liborvix::stream_interface& from, const liborvix::stream_interface& to) {
    ox2_extrinsics e{};
    EXPECT_TRUE(liborvix::environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(from, to, &e));
    return e;
}

// A frame pushed on the depth (0) or the colour (1) stream of a grouped device.
struct pushed_frame {
    int stream;
    int padding;  // bytes after each row
    double timestamp;
};

// The pixels of a 4 x 2 frame of `bpp` bytes a pixel with `padding` bytes after each row: every
// byte its own but the padding's.
std::vector<uint8_t> padded_pixels(int bpp, int padding) {
    const int stride = 4 * bpp + padding;
    std::vector<uint8_t> pixels(static_cast<size_t>(2 * stride), 0xEE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4 * bpp; ++x) pixels[static_cast<size_t>(y * stride + x)] = static_cast<uint8_t>(y * 16 + x);
    return pixels;
}

// Records the frames, numbered from 1 on each stream, through a record device into `path`.
void record_frames(const std::shared_ptr<grouped_device>& live, const std::string& path,
                   const std::vector<pushed_frame>& frames) {
    std::vector<std::vector<uint8_t>> pixels;  // lent to the frames: outlive the recorder's writes
    auto recorder = std::make_shared<liborvix::record_device>(live, std::make_shared<liborvix::ros_writer>(path));
    for (size_t i = 0; i < 2; ++i) {
        auto& sensor = recorder->get_sensor(i);
        sensor.open({i == 0 ? live->depth : live->colour});
        sensor.start(liborvix::make_frame_callback([](ox2_frame* f) { ox2_release_frame(f); }));
    }
    int numbers[2] = {0, 0};
    for (const auto& f : frames) {
        const auto& profile = f.stream == 0 ? live->depth : live->colour;
        const int bpp = f.stream == 0 ? 2 : 3;
        pixels.push_back(padded_pixels(bpp, f.padding));
        live->get_software_sensor(f.stream).on_video_frame(
                {pixels.back().data(), nullptr, 4 * bpp + f.padding, bpp, f.timestamp,
                 OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, ++numbers[f.stream], profile->get_c_wrapper()});
    }
    for (size_t i = 0; i < 2; ++i) {
        recorder->get_sensor(i).stop();
        recorder->get_sensor(i).close();
    }
}

// Records one frame of each stream of `live` through a record device into `path`.
void record_one_frame_each(const std::shared_ptr<grouped_device>& live, const std::string& path) {
    record_frames(live, path, {{0, 0, 1.0}, {1, 0, 1.0}});
}

// The frames played from a recording of `pushed`, in the order they were pushed (fewer when some
// did not play): at full speed, each frame handed over before the next is read.
std::vector<received_frame> play_file(const std::string& path, const std::vector<pushed_frame>& pushed) {
    checked e;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &e.error);
    ox2_device* played_device = ox2_context_add_device(ctx, path.c_str(), &e.error);
    EXPECT_NE(played_device, nullptr);
    stream_log log;
    if (played_device) {
        ox2_playback_device_set_playback_speed(played_device, 0, &e.error);
        ox2_playback_device_set_real_time(played_device, 1, &e.error);
        streaming playing(played_device, keep_frame, &log);
        play_to_the_end(played_device, log, pushed.size());
        playing.stop();
    }
    ox2_delete_device(played_device);
    ox2_delete_context(ctx);
    std::vector<received_frame> played;
    size_t next[2] = {0, 0};
    for (const auto& f : pushed) {
        const auto& frames = log.frames[f.stream == 0 ? OX2_STREAM_DEPTH : OX2_STREAM_COLOR];
        auto& n = next[f.stream];
        if (n < frames.size()) played.push_back(frames[n++]);
    }
    return played;
}

}  // namespace

// The transforms between a device's grouped streams are recorded with their frames and come back
// between the played streams, both ways, as the live device gives them.
TEST(RecordedFiles, ExtrinsicsOfALiveGroupPlayBackBothWays) {
    ox2_test::scratch_file file("ox2-grouped-recording");
    auto live = std::make_shared<grouped_device>();
    record_one_frame_each(live, file.path());

    auto reader = std::make_shared<liborvix::ros_reader>(file.path(), nullptr);
    auto played = std::make_shared<liborvix::playback_device>(nullptr, reader);
    ASSERT_EQ(played->get_sensors_count(), 2u);
    const auto depth = played->get_sensor(0).get_stream_profiles().at(0);
    const auto colour = played->get_sensor(1).get_stream_profiles().at(0);
    expect_near(extrinsics_between(*depth, *colour), extrinsics_between(*live->depth, *live->colour));
    expect_near(extrinsics_between(*colour, *depth), extrinsics_between(*live->colour, *live->depth));
    EXPECT_EQ(played->get_extrinsics(*colour).first, 0u);
}

// Rows padded at their ends play with the bits per pixel of their format and the recorded step as
// their stride, every byte as recorded.
TEST(RecordedFiles, PaddedRowsPlayWithTheirFormatsBitsPerPixelAndTheRecordedStride) {
    struct row {
        int stream;
        int padding;
        int bits_per_pixel;
    };
    const std::vector<row> rows = {{0, 0, 16}, {0, 6, 16}, {0, 8, 16}, {1, 0, 24}, {1, 8, 24}, {1, 12, 24}};
    ox2_test::scratch_file file("ox2-padded-recording");
    std::vector<pushed_frame> pushed;
    for (const auto& r : rows) pushed.push_back({r.stream, r.padding, 10.0 * static_cast<double>(pushed.size() + 1)});
    record_frames(std::make_shared<grouped_device>(), file.path(), pushed);

    const auto played = play_file(file.path(), pushed);
    ASSERT_EQ(played.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        const auto& f = played[i];
        SCOPED_TRACE(testing::Message() << "stream " << r.stream << ", padding " << r.padding);
        EXPECT_EQ(f.bits_per_pixel, r.bits_per_pixel);
        EXPECT_EQ(f.stride, 4 * r.bits_per_pixel / 8 + r.padding);
        EXPECT_EQ(f.bytes, padded_pixels(r.bits_per_pixel / 8, r.padding));
    }
}

// A frame stamp a recording cannot hold (before 0, NaN, from 2^32 s on) is recorded as the nearest
// one it can, with one warning per stream; the stamps it can hold are untouched.
TEST(RecordedFiles, StampsTheFileCannotHoldAreRecordedAsTheNearestItCan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double last = 4294967295999.999999;  // ms: the bag's last nanosecond before 2^32 s
    struct row {
        int stream;
        double pushed;
        double played;
    };
    const std::vector<row> rows = {{0, -1.0, 0},       {0, nan, 0},        {0, 5e12, last}, {0, 4294967296000.0, last},
                                   {0, 1234.5, 1234.5}, {1, -0.001, 0},    {1, 2.5, 2.5}};
    ox2_test::scratch_file file("ox2-stamp-recording");
    std::vector<pushed_frame> pushed;
    for (const auto& r : rows) pushed.push_back({r.stream, 0, r.pushed});
    ox2_test::log_capture captured;
    record_frames(std::make_shared<grouped_device>(), file.path(), pushed);
    EXPECT_EQ(captured.count("WARNING", "Frame timestamp -1 ms of stream 0/0/1/0 is outside what a recording holds: "
                                        "recorded as 0.000000 ms"),
              1u);
    EXPECT_EQ(captured.count("WARNING", "Frame timestamp -0.001 ms of stream 0/1/2/0 is outside what a recording "
                                        "holds: recorded as 0.000000 ms"),
              1u);
    size_t warnings = 0;
    for (const auto& line : captured.lines()) warnings += line.find("is outside what a recording holds") != std::string::npos;
    EXPECT_EQ(warnings, 2u);

    const auto played = play_file(file.path(), pushed);
    ASSERT_EQ(played.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "stream " << rows[i].stream << ", stamp " << rows[i].pushed);
        EXPECT_NEAR(played[i].timestamp, rows[i].played, 1e-3);
    }
}
