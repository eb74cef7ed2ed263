// Cameras turned against their reference by every kind of angle, half a turn included, recorded
// and played back through the exported functions: each played rotation is the one recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "liborvix2/ox2.h"
#include "unit/scratch-file.h"
#include "unit/written-bags.h"

namespace {

struct checked {
    // The check runs when the scope ends, so one object serves every call of a function, and an
    // early return through ASSERT still reports the error.
    ~checked() { EXPECT_EQ(error, nullptr) << (error ? ox2_get_error_message(error) : ""); ox2_free_error(error); }
    ox2_error* error = nullptr;
};

// The name only labels failures; axis and degrees alone determine the rotation.
struct turn {
    const char* axis_name;
    double axis[3];  // not necessarily of unit length
    double degrees;
};

// Every angle about every axis; the checker's expectation (tests/bags/expected/turned-cameras.json)
// names the same turns by stream: infrared stream i + 1 is turn i.
std::vector<turn> turns() {
    const std::pair<const char*, std::vector<double>> axes[] = {
            {"x", {1, 0, 0}}, {"y", {0, 1, 0}}, {"z", {0, 0, 1}}, {"oblique", {1, -2, 3}}};
    std::vector<turn> all;
    for (const auto& [name, a] : axes)
        for (double degrees : {0.0, 90.0, 179.0, 179.9, 180.0}) all.push_back({name, {a[0], a[1], a[2]}, degrees});
    return all;
}

// The rotation by the turn (right-handed about its axis), column-major as ox2_extrinsics holds it.
ox2_extrinsics extrinsics_of(const turn& t) {
    // The oblique axis has length sqrt(14), and without dividing by it the matrix would not be a
    // rotation. An axis of all zeros must not be given.
    const double length = std::sqrt(t.axis[0] * t.axis[0] + t.axis[1] * t.axis[1] + t.axis[2] * t.axis[2]);
    const double u[3] = {t.axis[0] / length, t.axis[1] / length, t.axis[2] / length};
    const double angle = t.degrees * M_PI / 180;
    const double c = std::cos(angle), s = std::sin(angle);
    ox2_extrinsics e{};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            // Axis-angle formula: (1 - c) times the outer product of u with itself, plus c on the
            // diagonal, plus s times the cross-product matrix of u. For x at 180 degrees the
            // diagonal comes out as 1, -1, -1.
            double v = (1 - c) * u[row] * u[column];
            if (row == column) v += c;
            // On the diagonal this gives 3, 1 or -1, which is why u[k] is read only where row and
            // column differ.
            const int k = 3 - row - column;  // the third axis, for the cross-product terms
            // The sign is minus where the column follows the row cyclically. For z at 90 degrees,
            // row 0 column 1 gets -1 (rotation[3]) and row 1 column 0 gets +1 (rotation[1]).
            if (row != column) v += ((column - row + 3) % 3 == 1 ? -1 : 1) * s * u[k];
            e.rotation[column * 3 + row] = static_cast<float>(v);
        }
    // The shift grows with the angle, 0.005 at 90 degrees and 0.01 at 180, so extrinsics swapped
    // between two angles also show in the translation.
    e.translation[0] = 0.01f * static_cast<float>(t.degrees / 180);
    return e;
}

// A software device whose depth camera is the reference of one infrared stream per turn; one
// frame of each stream is recorded, which writes its extrinsics.
void record_turned_cameras(const std::string& file) {
    checked e;
    ox2_device* device = ox2_create_software_device(&e.error);
    ox2_sensor* reference = ox2_software_device_add_sensor(device, "Reference", &e.error);
    ox2_sensor* turned = ox2_software_device_add_sensor(device, "Turned", &e.error);
    const ox2_intrinsics intrinsics{2, 2, 1, 1, 2, 2, OX2_DISTORTION_NONE, {0, 0, 0, 0, 0}};
    const auto* depth = ox2_software_sensor_add_video_stream(
            reference, {OX2_STREAM_DEPTH, 0, 1, 2, 2, 30, 2, OX2_FORMAT_Z16, intrinsics}, &e.error);
    const auto all = turns();
    std::vector<const ox2_stream_profile*> streams;
    for (size_t i = 0; i < all.size(); ++i) {
        // Index 0 is left to depth. The number after the index starts at 2, since depth has taken
        // 1.
        const int index = static_cast<int>(i) + 1;
        streams.push_back(ox2_software_sensor_add_video_stream(
                turned, {OX2_STREAM_INFRARED, index, index + 1, 2, 2, 30, 1, OX2_FORMAT_Y8, intrinsics}, &e.error));
        // Registered from depth to the turned stream, the same direction in which the playback
        // test asks for it, so the matrices compare without inverting.
        ox2_register_extrinsics(depth, streams.back(), extrinsics_of(all[i]), &e.error);
    }

    ox2_device* recorder = ox2_create_record_device(device, file.c_str(), &e.error);
    // A failure here returns from this function only; the calling test goes on.
    ASSERT_NE(recorder, nullptr);
    ox2_sensor_list* sensors = ox2_query_sensors(recorder, &e.error);
    ox2_sensor* recorded_reference = ox2_create_sensor(sensors, 0, &e.error);
    ox2_sensor* recorded_turned = ox2_create_sensor(sensors, 1, &e.error);
    ox2_open(recorded_reference, depth, &e.error);
    ox2_open_multiple(recorded_turned, streams.data(), static_cast<int>(streams.size()), &e.error);
    // The callback receives the frame and has to release it; the pixels are of no interest here.
    auto drop = [](ox2_frame* f, void*) { ox2_release_frame(f); };
    ox2_start(recorded_reference, drop, nullptr, &e.error);
    ox2_start(recorded_turned, drop, nullptr, &e.error);
    // Eight bytes hold a 2 x 2 image of two bytes a pixel; the infrared frames use the first four.
    // Being static, the buffer outlives every frame, so the release callbacks have nothing to do.
    static uint8_t pixels[8] = {};
    // Frames go into the software sensors, while the opened and started ones are those of the
    // recorder that wraps them.
    ox2_software_sensor_on_video_frame(reference, {pixels, [](void*) {}, 4, 2, 1, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, 1, depth},
                                       &e.error);
    for (auto* stream : streams)
        ox2_software_sensor_on_video_frame(turned, {pixels, [](void*) {}, 2, 1, 1, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, 1, stream},
                                           &e.error);
    for (auto* s : {recorded_reference, recorded_turned}) {
        ox2_stop(s, &e.error);
        ox2_close(s, &e.error);
        ox2_delete_sensor(s);
    }
    ox2_delete_sensor_list(sensors);
    // The recorder goes before the device it wraps, and before the caller opens the file.
    ox2_delete_device(recorder);
    ox2_delete_sensor(reference);
    ox2_delete_sensor(turned);
    ox2_delete_device(device);
}

// The played profile of a sensor with the stream index.
const ox2_stream_profile* played_profile(ox2_sensor* sensor, int wanted_index, ox2_stream_profile_list*& list) {
    checked e;
    list = ox2_get_stream_profiles(sensor, &e.error);
    for (int i = 0; i < ox2_get_stream_profiles_count(list, &e.error); ++i) {
        const auto* p = ox2_get_stream_profile(list, i, &e.error);
        ox2_stream stream;
        ox2_format format;
        int index, uid, fps;
        ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, &e.error);
        // The index alone decides, which suffices because no two streams of a sensor were recorded
        // with the same one.
        if (index == wanted_index) return p;
    }
    return nullptr;
}

TEST(RecordedRotations, EveryTurnPlaysAsRecorded) {
    ox2_test::scratch_file file("ox2-turned-cameras");
    record_turned_cameras(file.path());

    checked e;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &e.error);
    ox2_device* played = ox2_context_add_device(ctx, file.path().c_str(), &e.error);
    ASSERT_NE(played, nullptr);
    ox2_sensor_list* sensors = ox2_query_sensors(played, &e.error);
    // Sensors are taken by position: 0 is the reference and 1 the turned one, as they were added
    // when recording.
    ox2_sensor* reference = ox2_create_sensor(sensors, 0, &e.error);
    ox2_sensor* turned = ox2_create_sensor(sensors, 1, &e.error);
    ox2_stream_profile_list* reference_profiles = nullptr;
    // Used in every pass of the loop, so its list is kept until after the loop.
    const auto* depth = played_profile(reference, 0, reference_profiles);
    ASSERT_NE(depth, nullptr);
    const auto all = turns();
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(std::to_string(all[i].degrees) + " degrees about " + all[i].axis_name);
        ox2_stream_profile_list* turned_profiles = nullptr;
        const auto* stream = played_profile(turned, static_cast<int>(i) + 1, turned_profiles);
        ASSERT_NE(stream, nullptr);
        // Starts as zeros, so a call that fills nothing in fails the comparison, as no rotation is
        // all zeros.
        ox2_extrinsics got{};
        ox2_get_extrinsics(depth, stream, &got, &e.error);
        // Computed anew from the same turn, so the expected value never passes through the
        // recording.
        const ox2_extrinsics given = extrinsics_of(all[i]);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(got.rotation[k], given.rotation[k], 1e-6) << "rotation " << k;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.translation[k], given.translation[k], 1e-6) << "translation " << k;
        ox2_delete_stream_profiles_list(turned_profiles);
    }
    ox2_delete_stream_profiles_list(reference_profiles);
    ox2_delete_sensor(reference);
    ox2_delete_sensor(turned);
    ox2_delete_sensor_list(sensors);
    ox2_delete_device(played);
    ox2_delete_context(ctx);
}

// The same recording for the checker, which turns the stored quaternions back into rotations on
// its own (tests/bags/expected/turned-cameras.json).
TEST(RosWriterFiles, TurnedCameras) {
    OX2_NEEDS_WRITTEN_BAGS();
    // Written under a fixed name and not as a scratch_file, so it remains for the checker.
    record_turned_cameras(ox2_test::written_bags() + "/turned-cameras.bag");
}

}  // namespace
