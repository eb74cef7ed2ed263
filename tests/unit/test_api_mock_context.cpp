// The exported recording and mock context constructors, and one call sequence recorded over the
// simulated platform and replayed by a mock context.
#include <gtest/gtest.h>

#include "context.h"
#include "fake-backend.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "mock/playback-backend.h"
#include "mock/record-backend.h"
#include "support/api_call_sequence.h"
#include "support/sqlite_cli.h"
#include "unit/context-test-support.h"

namespace lp = liborvix::platform;

namespace {

// Owns the error it wraps and frees it when it goes out of scope, so an error must be wrapped only
// once. The texts are returned as copies and may outlive it.
struct failure {
    explicit failure(ox2_error* e) : error(e) {}
    ~failure() { ox2_free_error(error); }
    // The tests compare with the fixed text for a null error to show that a call succeeded.
    std::string message() const { return error ? ox2_get_error_message(error) : "(no error)"; }
    std::string args() const { return error ? ox2_get_failed_args(error) : ""; }
    ox2_exception_type type() const { return ox2_get_liborvix_exception_type(error); }
    ox2_error* error;
};

// Creates a context, deletes it at once and returns what creation reported. When creation
// succeeds, the deletion also writes the recording to the file, so a successful call leaves a
// section behind.
failure recording_context(int version, const char* file, const char* section, ox2_recording_mode mode) {
    ox2_error* e = nullptr;
    ox2_context* ctx = ox2_create_recording_context(version, file, section, mode, &e);
    ox2_delete_context(ctx);
    return failure(e);
}

failure mock_context(int version, const char* file, const char* section) {
    ox2_error* e = nullptr;
    ox2_context* ctx = ox2_create_mock_context(version, file, section, &e);
    // Creation must give either a context or an error, never both and never neither.
    EXPECT_EQ(ctx != nullptr, e == nullptr);
    ox2_delete_context(ctx);
    return failure(e);
}

constexpr const char* version_refused_prefix = "API version mismatch: ";

}  // namespace

TEST(ApiMockContext, ArgumentsAreCheckedFileSectionThenVersion) {
    ox2_test::scratch_folder folder("ox2-mock");
    const std::string file = folder.file("rec.db");
    const char* f = file.c_str();
    // Several arguments are wrong at once, and the message shows which check comes first. Version
    // 1 is refused only after both pointers have passed.
    EXPECT_EQ(recording_context(1, nullptr, nullptr, OX2_RECORDING_MODE_RAW).message(),
              "null pointer passed for argument \"filename\"");
    EXPECT_EQ(recording_context(1, f, nullptr, OX2_RECORDING_MODE_RAW).message(),
              "null pointer passed for argument \"section\"");
    EXPECT_EQ(mock_context(1, nullptr, nullptr).message(), "null pointer passed for argument \"filename\"");
    EXPECT_EQ(mock_context(1, f, nullptr).message(), "null pointer passed for argument \"section\"");
    // Read like 21250 for 2.12.50, these are 2.13.0 and 1.12.0: one minor version too new and one
    // with another major version.
    for (int version : {21300, 11200}) {
        const auto refused = recording_context(version, "rec.db", "s1", OX2_RECORDING_MODE_RAW);
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the message begins with the prefix.
        EXPECT_EQ(refused.message().rfind(version_refused_prefix, 0), 0u) << refused.message();
        EXPECT_EQ(refused.type(), OX2_EXCEPTION_TYPE_INVALID_VALUE);
        EXPECT_EQ(std::string(ox2_get_failed_function(refused.error)), "ox2_create_recording_context");
        if (version == 21300) {
            // The failed arguments are listed by name in call order, with the mode as its number.
            // The plain name rec.db is passed instead of the scratch path so that this text is
            // fixed.
            EXPECT_EQ(refused.args(), "api_version:21300, filename:rec.db, section:s1, mode:2");
        }
        const auto mock = mock_context(version, "rec.db", "s1");
        EXPECT_EQ(mock.message().rfind(version_refused_prefix, 0), 0u);
        if (version == 21300) {
            EXPECT_EQ(mock.args(), "api_version:21300, filename:rec.db, section:s1");
        }
    }
    // 2.12.50 is accepted; the recording context writes nothing until it is deleted.
    ox2_error* e = nullptr;
    ox2_context* ctx = ox2_create_recording_context(21250, f, "s1", OX2_RECORDING_MODE_RAW, &e);
    ASSERT_NE(ctx, nullptr) << failure(e).message();
    // A query puts at least one call into the recording. The file must still be missing after it,
    // and appear once the context is deleted.
    ox2_delete_device_list(ox2_query_devices(ctx, &e));
    EXPECT_FALSE(ox2_test::path_exists(file));
    ox2_delete_context(ctx);
    EXPECT_EQ(ox2_test::sqlite_cli(file, "SELECT name FROM ox_sections;"), "s1\n");
}

TEST(ApiMockContext, MockContextsNeedTheFileAndTheSection) {
    ox2_test::scratch_folder folder("ox2-mock");
    const std::string file = folder.file("rec.db");
    EXPECT_EQ(mock_context(OX2_API_VERSION, file.c_str(), "s1").message(), "Recording file not found!");
    // The failed open must not leave an empty database behind, which would turn the next error
    // into a missing section.
    EXPECT_FALSE(ox2_test::path_exists(file));
    // Saving a recording without calls is enough to create the file and its section, so the next
    // checks differ only in the section name.
    lp::recording().save(file, "s1", false);
    EXPECT_EQ(mock_context(OX2_API_VERSION, file.c_str(), "s2").message(), "Could not find section s2!");
    EXPECT_EQ(mock_context(OX2_API_VERSION, file.c_str(), "s1").message(), "(no error)");
    // An existing section is refused when the context is created, before any calls are recorded
    // that could not be saved later.
    const auto refused = recording_context(OX2_API_VERSION, file.c_str(), "s1", OX2_RECORDING_MODE_RAW);
    EXPECT_EQ(refused.message(), "Append record - can't save over existing section in file " + file + "!");
}

namespace {

constexpr uint32_t yuyv = 0x59555956;
const lp::stream_profile vga{640, 480, 30, yuyv};

// A webcam on the simulated platform streaming a frame pattern that changes with every frame.
struct simulated_webcam {
    std::shared_ptr<ox2_test::fake_backend> backend = std::make_shared<ox2_test::fake_backend>();
    lp::uvc_device_info record = ox2_test::uvc_record("1-4", 0x1209, 0x00A3);
    std::shared_ptr<ox2_test::fake_uvc_device> video = std::make_shared<ox2_test::fake_uvc_device>(
            std::vector<lp::stream_profile>{vga, {320, 240, 30, yuyv}});
    simulated_webcam() {
        backend->set_uvc_devices({record});
        backend->attach(record, video);
        // The range runs from -64 to 64, so it admits both values that the replay test below
        // passes to its plans, -20 and 30.
        video->set_pu_control(OX2_OPTION_BRIGHTNESS, 10, lp::control_range(-64, 64, 1, 0));
        std::vector<uint8_t> pixels(640 * 480 * 2);
        // A row has 1280 bytes, so the value rises by one every half row. It wraps at 256: the
        // half rows count from 0 to 959, and the last one holds 959 - 3 * 256 = 191.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i / 640);
        video->set_frame_content(vga, pixels);
        video->set_threaded(true);
    }
};

// Wraps a backend of the test's choice in the handle that the exported functions expect. The
// caller owns the handle and must pass it to ox2_delete_context.
ox2_context* context_over(std::shared_ptr<lp::backend> backend) {
    return new ox2_context{std::make_shared<liborvix::context>(std::move(backend))};
}

}  // namespace

TEST(ApiMockContext, ACallSequenceRecordedOnTheSimulatedPlatformReplaysWithoutIt) {
    ox2_test::scratch_folder folder("ox2-mock");
    const std::string file = folder.file("rec.db");
    for (auto mode : {OX2_RECORDING_MODE_RAW, OX2_RECORDING_MODE_COMPRESSED}) {
        SCOPED_TRACE(mode);
        // Both modes write to the same file, and an existing section cannot be recorded again, so
        // each mode gets its own.
        const std::string section = "webcam-" + std::to_string(mode);
        ox2_test::call_sequence_result recorded;
        {
            // The webcam lives only in this block. The replay runs after it is gone and can draw
            // on nothing but the file, which is written when the context is deleted.
            simulated_webcam webcam;
            ox2_context* ctx = context_over(std::make_shared<lp::record_backend>(webcam.backend, file, section, mode));
            recorded = ox2_test::run_call_sequence(ctx, ox2_test::webcam_plan(-20, 10));
            ox2_delete_context(ctx);
        }
        ASSERT_EQ(recorded.error, "");
        ASSERT_GE(recorded.frames.size(), 10u);

        ox2_error* e = nullptr;
        ox2_context* mock = ox2_create_mock_context(OX2_API_VERSION, file.c_str(), section.c_str(), &e);
        ASSERT_NE(mock, nullptr) << failure(e).message();
        auto plan = ox2_test::webcam_plan(-20, 10);
        // Asks for three frames more than were recorded, so the replay has to start over. With 10
        // recorded, frames 10, 11 and 12 must equal frames 0, 1 and 2.
        plan.frames = recorded.frames.size() + 3;
        const auto replayed = ox2_test::run_call_sequence(mock, plan);
        ox2_delete_context(mock);
        EXPECT_EQ(replayed.error, "");
        // The lines recorded live contain the physical port, which the replay does not give back
        // in the same form, so it is taken out before comparing.
        EXPECT_EQ(replayed.lines, ox2_test::without_physical_port(recorded.lines));
        ASSERT_GE(replayed.frames.size(), plan.frames);
        const size_t run = recorded.frames.size();
        const lp::compression_algorithm codec;
        for (size_t i = 0; i < plan.frames; ++i) {
            const auto& original = recorded.frames[i % run];
            // Raw frames must return byte for byte. For compressed ones the expected value is the
            // original sent once through the codec, so the test also holds if the codec does not
            // restore each byte.
            EXPECT_EQ(replayed.frames[i], mode == OX2_RECORDING_MODE_RAW
                                                  ? original
                                                  : codec.decode(codec.encode(original.data(), original.size())))
                    << "frame " << i;
        }

        // A new mock context starts the recorded history from the beginning, as the first one has
        // used it up to its last call.
        mock = ox2_create_mock_context(OX2_API_VERSION, file.c_str(), section.c_str(), &e);
        // The plan differs from the recorded one only in its first value, 30 instead of -20, so
        // the replay stops at ox2_set_option, the first call that does not match.
        const auto other = ox2_test::run_call_sequence(mock, ox2_test::webcam_plan(30, 10));
        ox2_delete_context(mock);
        EXPECT_EQ(other.error, "ox2_set_option: Recording history mismatch! call type: 12 entity 1");
    }
}

namespace {

// The mutex guards seen, and changed is signalled after each new entry. An instance must outlive
// the context whose callback points to it.
struct change_counts {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, int>> seen;  // removed, added
};

// The callback owns both lists, so it reads their counts first and then deletes them. The lock
// covers just the new entry and is dropped before the notification, so a woken waiter does not run
// into it.
void note_change(ox2_device_list* removed, ox2_device_list* added, void* user) {
    auto* counts = static_cast<change_counts*>(user);
    {
        std::lock_guard<std::mutex> lock(counts->mutex);
        counts->seen.emplace_back(ox2_get_device_count(removed, nullptr), ox2_get_device_count(added, nullptr));
    }
    counts->changed.notify_all();
    ox2_delete_device_list(removed);
    ox2_delete_device_list(added);
}

}  // namespace

TEST(ApiMockContext, AnUnplugRecordedAfterAQueryReachesTheCallbackWhenTheReplayMakesThatQuery) {
    ox2_test::scratch_folder folder("ox2-mock");
    const std::string file = folder.file("rec.db");
    ox2_error* e = nullptr;
    {
        simulated_webcam webcam;
        change_counts live;
        ox2_context* ctx =
                context_over(std::make_shared<lp::record_backend>(webcam.backend, file, "s1", OX2_RECORDING_MODE_RAW));
        ox2_set_devices_changed_callback(ctx, note_change, &live, &e);
        // The query comes before the unplug on purpose: it gives the event its place in the
        // recording.
        ox2_device_list* list = ox2_query_devices(ctx, &e);
        EXPECT_EQ(ox2_get_device_count(list, &e), 1);
        ox2_delete_device_list(list);
        // The group before has the webcam and the group after is empty, so one device is removed
        // and none added. The result is read without waiting, which relies on the callback running
        // inside fire.
        webcam.backend->watcher()->fire(lp::backend_device_group({webcam.record}, {}, {}), lp::backend_device_group());
        EXPECT_EQ(live.seen, (std::vector<std::pair<int, int>>{{1, 0}}));
        ox2_delete_context(ctx);
    }
    ASSERT_EQ(e, nullptr) << failure(e).message();

    change_counts replayed;
    ox2_context* mock = ox2_create_mock_context(OX2_API_VERSION, file.c_str(), "s1", &e);
    ASSERT_NE(mock, nullptr) << failure(e).message();
    ox2_set_devices_changed_callback(mock, note_change, &replayed, &e);
    {
        // The replay may call back from another thread, so the list is read under its lock.
        std::lock_guard<std::mutex> lock(replayed.mutex);
        EXPECT_TRUE(replayed.seen.empty());  // not before the query it followed
    }
    ox2_device_list* list = ox2_query_devices(mock, &e);
    // The query returns its recorded answer, still with one device, although the unplug is
    // released by this same query.
    EXPECT_EQ(ox2_get_device_count(list, &e), 1);
    ox2_delete_device_list(list);
    {
        std::unique_lock<std::mutex> lock(replayed.mutex);
        // The condition is tested before waiting, so a notification sent before this point is not
        // missed. Ten seconds is only an upper limit.
        EXPECT_TRUE(replayed.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !replayed.seen.empty(); }));
        EXPECT_EQ(replayed.seen, (std::vector<std::pair<int, int>>{{1, 0}}));
    }
    ox2_delete_context(mock);
}

TEST(ApiMockContext, MotionSamplesReplayWithTheirBytes) {
    ox2_test::scratch_folder folder("ox2-mock");
    const std::string file = folder.file("rec.db");
    const lp::hid_device_info imu{"imu", "8086", "0b3a", "1-4", "/dev/hidraw3"};
    // The lengths of 3, 2 and 1 bytes differ, so a replay that mixed up sizes or samples would be
    // noticed.
    const std::vector<std::vector<uint8_t>> samples = {{1, 2, 3}, {4, 5}, {6}};
    {
        auto live = std::make_shared<ox2_test::fake_backend>();
        live->set_hid_devices({imu});
        auto motion = std::make_shared<ox2_test::fake_hid_device>(std::vector<std::string>{"accel", "gyro"});
        live->attach(imu, motion);
        lp::record_backend backend(live, file, "imu", OX2_RECORDING_MODE_RAW);
        auto device = backend.create_hid_device(backend.query_hid_devices().at(0));
        EXPECT_EQ(device->get_sensors().size(), 2u);
        device->open({{"gyro", 200}});
        // The callback can be empty because the samples are recorded by the backend wrapped around
        // the live one.
        device->start_capture([](const lp::sensor_data&) {});
        for (const auto& s : samples) motion->push_sample("gyro", s);
        // Waits before the capture is stopped, so that the pushed samples have passed through the
        // recorder.
        motion->wait_idle();
        device->stop_capture();
        device->close();
        // A creation that found no device is recorded as well, and the last line of this test
        // replays it.
        EXPECT_EQ(backend.create_hid_device({"gone", "1", "2", "", ""}), nullptr);  // no such device
    }
    lp::playback_backend replay(file, "imu");
    const auto records = replay.query_hid_devices();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::tie(records[0].id, records[0].vid, records[0].pid, records[0].device_path),
              std::tie(imu.id, imu.vid, imu.pid, imu.device_path));
    // Calls must follow the recorded order from here on: create, list sensors, open, start, stop,
    // close.
    auto device = replay.create_hid_device(records[0]);
    const auto sensors = device->get_sensors();
    ASSERT_EQ(sensors.size(), 2u);
    EXPECT_EQ(sensors[1].name, "gyro");
    device->open({{"gyro", 200}});
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<uint8_t>> got;
    device->start_capture([&](const lp::sensor_data& d) {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(d.sensor.name, "gyro");
        // Copies the bytes, because the sample's memory is used only while the callback runs.
        got.emplace_back(d.fo.pixels, d.fo.pixels + d.fo.frame_size);
        arrived.notify_all();
    });
    {
        // The block ends the lock before stop_capture. A callback waiting for the mutex could
        // otherwise hold up the stop.
        std::unique_lock<std::mutex> lock(mutex);
        // Four samples are awaited although three were recorded, so the replay has to loop: the
        // fourth must equal samples[3 % 3], the first one.
        ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= 4; }));
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], samples[i % 3]);
    }
    // Capture must stop before the mutex and the list used by the callback go out of scope.
    device->stop_capture();
    device->close();
    // The argument differs from the recorded one, and the answer is null all the same: it comes
    // from the recording.
    EXPECT_EQ(replay.create_hid_device({}), nullptr);  // replayed as empty, as it was
}
