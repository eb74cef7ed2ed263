// A software sensor recorded while it is closed and opened again with another profile of the same
// stream: the file plays every profile it holds with that profile's own size, intrinsics and
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "liborvix2/ox2.hpp"
#include "unit/log-capture.h"
#include "unit/scratch-file.h"

namespace {

struct recorded_profile {
    int width, height, fps;
    ox2_format format;
    float fx;  // tells the intrinsics of the profiles apart
};

// Everything follows from the size and fx, so the test can rebuild the values it expects: 32 by 24
// with fx 30 gives a centre of 16, 12, an fy of 31 and a first coefficient of 0.3. fx and fy
// differ, so a mix-up of the two would show.
ox2_intrinsics intrinsics_of(const recorded_profile& p) {
    return {p.width, p.height, p.width / 2.f, p.height / 2.f, p.fx, p.fx + 1, OX2_DISTORTION_NONE,
            {p.fx / 100, 0, 0, 0, 0}};
}

// The openings are indexes into profiles, and an index may repeat: {0, 1, 0} opens the first
// profile, then the second, then the first again.
struct reopen_case {
    const char* name;
    std::vector<recorded_profile> profiles;  // of the software sensor
    std::vector<size_t> openings;            // the profile of each opening, in order
};

void PrintTo(const reopen_case& c, std::ostream* out) { *out << c.name; }

constexpr int frames_per_opening = 3;

// Frames numbered from 1 across the openings, frames_per_opening each.
unsigned long long number_of(size_t opening, int n) {
    // Opening 1 with n = 2 gives 1 * 3 + 2 + 1 = 6, the last frame of the second opening. No
    // number repeats within a recording, so the number alone tells which opening a frame came
    // from.
    return static_cast<unsigned long long>(opening * frames_per_opening + static_cast<size_t>(n) + 1);
}

// Opens and closes go through the recorder's sensor, while the frames are fed to the software
// sensor beneath it. The recorder is a local, so it is gone before the caller plays the file.
void record(const std::string& file, const reopen_case& c) {
    ox2::software_device device;
    ox2::software_sensor depth = device.add_sensor("Depth");
    std::vector<ox2::stream_profile> profiles;
    for (size_t i = 0; i < c.profiles.size(); ++i) {
        const auto& p = c.profiles[i];
        // The ids 100, 101 and so on keep the profiles apart. The 2 is the bytes per pixel and
        // holds for both formats used here, Z16 and Y16.
        profiles.push_back(depth.add_video_stream({OX2_STREAM_DEPTH, 0, static_cast<int>(100 + i), p.width, p.height,
                                                   p.fps, 2, p.format, intrinsics_of(p)}));
    }
    ox2::recorder recorder(file, device);
    auto recorded = recorder.query_sensors().at(0);
    for (size_t opening = 0; opening < c.openings.size(); ++opening) {
        const size_t k = c.openings[opening];
        const auto& p = c.profiles[k];
        recorded.open(profiles[k]);
        recorded.start([](ox2::frame) {});
        for (int n = 0; n < frames_per_opening; ++n) {
            const size_t bytes = static_cast<size_t>(p.width * p.height * 2);
            // The parentheses zero the pixels. The deleter handed over with the buffer releases it
            // with delete[], so nothing here may free it as well.
            auto* pixels = new uint8_t[bytes]();
            depth.on_video_frame({pixels, [](void* data) { delete[] static_cast<uint8_t*>(data); }, p.width * 2, 2,
                                  static_cast<double>(number_of(opening, n)), OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME,
                                  static_cast<int>(number_of(opening, n)), profiles[k].get()});
        }
        // Each opening ends with stop and close, so that the next round can open the same sensor
        // with another profile.
        recorded.stop();
        recorded.close();
    }
}

struct played_frame {
    unsigned long long number;
    int width, height, profile_id;
};

// Plays the file to its end with only `profile` open; what arrived.
std::vector<played_frame> play_alone(const ox2::sensor& sensor, const ox2::stream_profile& profile, std::mutex& mutex,
                                     std::condition_variable& changed, const int& stops) {
    std::vector<played_frame> frames;
    int stops_before;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Read before start(), so that a stop reported at once still counts as new. The counter
        // keeps growing over the playings: if the first one left it at 1, the second waits for 2.
        stops_before = stops;
    }
    sensor.open(profile);
    // The callback writes to the local vector by reference, so the sensor has to be stopped before
    // this function returns.
    sensor.start([&](ox2::frame f) {
        ox2::video_frame v(f);
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back({f.get_frame_number(), v.get_width(), v.get_height(), f.get_profile().unique_id()});
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers a stop that came before the wait began, which a bare wait
        // would miss. After ten seconds the expectation fails but the function goes on, so the
        // sensor is still stopped and closed.
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return stops > stops_before; }))
                << "the playback did not reach the end of the file";
    }
    // The lock was released with the block above. The frame callback takes the same mutex, so
    // holding it across stop() could deadlock if stop() waits for a running callback.
    sensor.stop();
    sensor.close();
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
}

class ReopenedProfiles : public ::testing::TestWithParam<reopen_case> {};

const recorded_profile large{32, 24, 30, OX2_FORMAT_Z16, 30};
const recorded_profile small{16, 12, 15, OX2_FORMAT_Z16, 15};

// Every recorded profile is listed once, as it was recorded, and plays its own frames at its own
// size; the frames of the others are dropped without ending the playback.
TEST_P(ReopenedProfiles, EveryProfilePlaysItsOwnFramesWithItsOwnSizeAndIntrinsics) {
    const auto& c = GetParam();
    ox2_test::scratch_file file("ox2-reopened");
    record(file.path(), c);

    // The recorded profiles in the order of their first opening.
    std::vector<size_t> distinct;
    // Keeps the first occurrence of each index: {0, 1, 0} becomes {0, 1} and {0, 0} becomes {0}.
    for (size_t k : c.openings)
        if (std::find(distinct.begin(), distinct.end(), k) == distinct.end()) distinct.push_back(k);

    // Created after the recording is written, so the lines counted at the end come from the
    // playback alone.
    ox2_test::log_capture log;
    ox2::context ctx;
    ox2::playback played(ctx, file.path());
    played.set_real_time(true);
    played.set_playback_speed(0);
    std::mutex mutex;
    std::condition_variable changed;
    int stops = 0;
    // Statuses other than stopped are ignored. The counter changes under the mutex that play_alone
    // waits with, so no wake-up is lost between its check and its wait.
    played.set_status_changed_callback([&](ox2_playback_status status) {
        if (status != OX2_PLAYBACK_STATUS_STOPPED) return;
        std::lock_guard<std::mutex> lock(mutex);
        ++stops;
        changed.notify_all();
    });
    auto sensor = played.query_sensors().at(0);
    const auto listed = sensor.get_stream_profiles();
    // This has to end the test on a mismatch, because the loop below uses the index of a listed
    // profile to look into distinct.
    ASSERT_EQ(listed.size(), distinct.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const size_t k = distinct[i];
        const auto& expected = c.profiles[k];
        SCOPED_TRACE("profile " + std::to_string(k));
        const ox2::video_stream_profile profile(listed[i]);
        EXPECT_EQ(profile.format(), expected.format);
        EXPECT_EQ(profile.fps(), expected.fps);
        EXPECT_EQ(profile.width(), expected.width);
        EXPECT_EQ(profile.height(), expected.height);
        const ox2_intrinsics got = profile.get_intrinsics();
        const ox2_intrinsics want = intrinsics_of(expected);
        EXPECT_EQ(std::make_pair(got.width, got.height), std::make_pair(want.width, want.height));
        EXPECT_FLOAT_EQ(got.fx, want.fx);
        EXPECT_FLOAT_EQ(got.fy, want.fy);
        EXPECT_FLOAT_EQ(got.ppx, want.ppx);
        EXPECT_FLOAT_EQ(got.ppy, want.ppy);
        EXPECT_FLOAT_EQ(got.coeffs[0], want.coeffs[0]);

        // All openings of this profile count, not just the first: for {0, 1, 0} profile 0 expects
        // 1, 2, 3, 7, 8, 9 and profile 1 expects 4, 5, 6.
        std::vector<unsigned long long> recorded_numbers;
        for (size_t opening = 0; opening < c.openings.size(); ++opening)
            if (c.openings[opening] == k)
                for (int n = 0; n < frames_per_opening; ++n) recorded_numbers.push_back(number_of(opening, n));
        // The same sensor of the same playback is used for each profile, so every pass must
        // deliver the recording from its beginning again.
        const auto frames = play_alone(sensor, profile, mutex, changed, stops);
        std::vector<unsigned long long> numbers;
        for (const auto& f : frames) {
            numbers.push_back(f.number);
            EXPECT_EQ(std::make_pair(f.width, f.height), std::make_pair(expected.width, expected.height));
            EXPECT_EQ(f.profile_id, profile.unique_id());
        }
        EXPECT_EQ(numbers, recorded_numbers);
    }
    // Each playing warns once of the frames of the profiles not open.
    size_t warnings = 0;
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("Failed to read next frame from file"), std::string::npos) << line;
        warnings += line.find(" WARNING ") != std::string::npos && line.find("Dropped a recorded frame") != std::string::npos;
    }
    // One warning for each playing, however many frames it dropped. With a single profile there is
    // nothing to drop, so none is expected.
    EXPECT_EQ(warnings, distinct.size() > 1 ? distinct.size() : 0);
    // One stream: the same place, whichever profile it was taken with.
    for (const auto& profile : listed) {
        const ox2_extrinsics e = profile.get_extrinsics_to(listed.front());
        // The indexes 0, 4 and 8 are the diagonal of the 3 by 3 matrix, so this compares with the
        // identity.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(e.rotation[i], i % 4 == 0 ? 1 : 0, 1e-6);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(e.translation[i], 0, 1e-6);
    }
}

// The format and frame rate cases keep the 32 by 24 size, so frames cannot be told apart by their
// dimensions there. The case names become test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
        Reopenings, ReopenedProfiles,
        ::testing::Values(
                reopen_case{"AnotherResolution", {large, small}, {0, 1}},
                reopen_case{"AnotherFormat", {large, {32, 24, 30, OX2_FORMAT_Y16, 40}}, {0, 1}},
                reopen_case{"AnotherFrameRate", {large, {32, 24, 15, OX2_FORMAT_Z16, 50}}, {0, 1}},
                reopen_case{"TheSameProfileAgain", {large}, {0, 0}},
                reopen_case{"BackToTheFirst", {large, small}, {0, 1, 0}}),
        [](const ::testing::TestParamInfo<reopen_case>& info) { return std::string(info.param.name); });

}  // namespace
