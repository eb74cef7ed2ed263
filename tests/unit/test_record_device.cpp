// The record device over a software device, writing into a memory writer on a manual clock:
// description, capture times, pause and resume, option snapshots, write failures and the cache.
#include <gtest/gtest.h>

#include <thread>

#include "core/roi.h"
#include "exceptions.h"
#include "media/playback/playback_device.h"
#include "option.h"
#include "unit/exception-message.h"
#include "unit/log-capture.h"
#include "unit/playback-rig.h"
#include "unit/record-rig.h"

using namespace ox2_test;

namespace {

// Keeps the order of the writes, so comparing with a list checks the order as well as which frames
// were written.
std::vector<unsigned long long> numbers(const std::vector<written>& frames) {
    std::vector<unsigned long long> result;
    for (const auto& f : frames) result.push_back(f.frame_number);
    return result;
}

// Collects the notifications an application receives.
struct notification_log {
    // The adapter is created with new and deletes itself in release(), so the shared callback owns
    // it. It holds a plain pointer to this log, which therefore has to exist for as long as
    // notifications can arrive.
    std::shared_ptr<ox2_notifications_callback> callback() {
        return liborvix::share_callback<ox2_notifications_callback>(new adapter(this));
    }
    struct adapter : ox2_notifications_callback {
        explicit adapter(notification_log* log) : log(log) {}
        void on_notification(ox2_notification* n) override {
            // Notifications can arrive on another thread than the test's, so the list is guarded
            // here and in all(). The entry is a copy and does not depend on n after the call
            // returns.
            std::lock_guard<std::mutex> lock(log->mutex);
            log->received.push_back(*n->notification);
        }
        void release() override { delete this; }
        notification_log* log;
    };
    // Returns a copy taken under the lock, so a test can go through it while further notifications
    // arrive.
    std::vector<liborvix::notification> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    std::mutex mutex;
    std::vector<liborvix::notification> received;
};

}  // namespace

TEST(RecordDevice, WritesTheDescriptionThenEachFrameAtItsCaptureTime) {
    record_rig rig;
    rig.start();
    // The clock starts at 5 s to show that file times count from the first frame and not from the
    // clock's zero.
    rig.clock->set(5s);
    rig.push(1);
    rig.clock->advance(33ms);
    rig.push(2);
    // Frames are written asynchronously, so the queue is drained before the writer's entries are
    // read.
    rig.drain();

    const auto entries = rig.writer->entries();
    // The stream profile's snapshot comes when streaming starts, before the description.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0].kind, written::sensor_snapshot);
    EXPECT_EQ(entries[0].extension, OX2_EXTENSION_VIDEO_PROFILE);
    EXPECT_EQ(entries[1].kind, written::description);
    const auto frames = rig.writer->of(written::frame);
    EXPECT_EQ(numbers(frames), (std::vector<unsigned long long>{1, 2}));
    EXPECT_EQ(frames[0].time, 1000u);  // the base is 1 µs before the first frame
    // Times are in nanoseconds: 33 ms after the first frame plus the 1 µs the base lies before it
    // gives 33,001,000.
    EXPECT_EQ(frames[1].time, 33001000u);
    EXPECT_EQ(frames[0].stream.stream_type, OX2_STREAM_DEPTH);
    EXPECT_EQ(rig.delivered(), (std::vector<unsigned long long>{1, 2}));

    // The description holds the live device's and sensor's capabilities.
    const auto& description = *entries[1].device;
    EXPECT_TRUE(description.get_device_extensions_snapshots().find(OX2_EXTENSION_INFO));
    // This has to be an ASSERT, because the next statement indexes the first sensor.
    ASSERT_EQ(description.get_sensors_snapshots().size(), 1u);
    auto options = std::dynamic_pointer_cast<liborvix::options_interface>(
            description.get_sensors_snapshots()[0].get_sensor_extensions_snapshots().find(OX2_EXTENSION_OPTIONS));
    ASSERT_TRUE(options);
    EXPECT_FLOAT_EQ(options->get_option(OX2_OPTION_DEPTH_UNITS).query(), 0.001f);
}

// The first frame is captured at 0 and the pause lasts from 150 ms to 1150 ms. Frame 2 falls
// inside it: the application receives it, but the file does not.
TEST(RecordDevice, TimeSpentPausedIsCutAndFramesBetweenAreDropped) {
    record_rig rig;
    rig.start();
    rig.push(1);  // at 0: the base is -1 µs
    rig.clock->set(150ms);
    rig.recorder->pause_recording();
    rig.clock->set(600ms);
    rig.push(2);
    rig.clock->set(1150ms);
    rig.recorder->resume_recording();
    rig.drain();
    rig.clock->set(1200ms);
    rig.push(3);
    rig.drain();
    const auto frames = rig.writer->of(written::frame);
    EXPECT_EQ(numbers(frames), (std::vector<unsigned long long>{1, 3}));
    // Captured at 1200 ms, less 1000 ms paused, leaves 200 ms; with the 1 µs from the base that is
    // 200,001,000 ns.
    EXPECT_EQ(frames.back().time, 200001000u);
    EXPECT_EQ(rig.delivered(), (std::vector<unsigned long long>{1, 2, 3}));
}

TEST(RecordDevice, PausedFromTheStartTheFirstFrameAfterTheResumeWritesTheDescription) {
    record_rig rig;
    rig.recorder->pause_recording();
    rig.clock->set(1s);  // a pause before the first frame counts only from the base on
    rig.start();
    // This frame is dropped because recording is paused, yet it fixes the base at 1 s less 1 µs.
    // The time check at the end depends on that.
    rig.push(1);
    rig.clock->set(2s);
    rig.recorder->resume_recording();
    rig.drain();
    // Neither the dropped frame nor the resume writes the description; it waits for the first
    // frame that is recorded.
    EXPECT_TRUE(rig.writer->of(written::description).empty());
    rig.clock->set(3s);
    rig.push(2);
    rig.drain();
    ASSERT_EQ(rig.writer->of(written::description).size(), 1u);
    const auto frames = rig.writer->of(written::frame);
    ASSERT_EQ(numbers(frames), std::vector<unsigned long long>{2});
    EXPECT_EQ(frames[0].time, 1000001000u);  // 2 s since the base, less the second spent paused after it
}

TEST(RecordDevice, AnOptionSetWhileRecordingWritesASnapshotOfThatOptionAlone) {
    record_rig rig;
    rig.start();
    rig.push(1);
    // Of the three uses of the option here, only this one succeeds in changing the value. The read
    // and the refused 500 must leave no snapshot, so exactly one is expected.
    rig.sensor().get_option(OX2_OPTION_BRIGHTNESS).set(70);
    rig.sensor().get_option(OX2_OPTION_BRIGHTNESS).query();  // reading records nothing
    EXPECT_THROW(rig.sensor().get_option(OX2_OPTION_BRIGHTNESS).set(500), liborvix::invalid_value_exception);
    rig.drain();
    std::vector<written> options;
    // Sensor snapshots also include the stream profile written at the start, so the options are
    // picked out by extension.
    for (const auto& e : rig.writer->of(written::sensor_snapshot))
        if (e.extension == OX2_EXTENSION_OPTIONS) options.push_back(e);
    ASSERT_EQ(options.size(), 1u);
    auto snapshot = std::dynamic_pointer_cast<liborvix::options_interface>(options[0].snapshot);
    ASSERT_TRUE(snapshot);
    EXPECT_FLOAT_EQ(snapshot->get_option(OX2_OPTION_BRIGHTNESS).query(), 70);
    EXPECT_FALSE(snapshot->supports_option(OX2_OPTION_DEPTH_UNITS));

    // Once the record device is gone the live option still takes values.
    rig.recorder.reset();
    rig.live_sensor().get_option(OX2_OPTION_BRIGHTNESS).set(20);
    EXPECT_FLOAT_EQ(rig.live_sensor().get_option(OX2_OPTION_BRIGHTNESS).query(), 20);
}

TEST(RecordDevice, AFailingWriterStopsThatSensorsRecordingAndStreamingGoesOn) {
    record_rig rig;
    notification_log app;
    rig.sensor().register_notifications_callback(app.callback());
    // Set before streaming starts, so the very first frame write fails.
    rig.writer->fail_frames = true;
    rig.start();
    rig.push(1);
    rig.push(2);
    rig.drain();
    // Both frames still reach the application: a failed write ends the recording of that sensor,
    // not its stream.
    EXPECT_EQ(rig.delivered(), (std::vector<unsigned long long>{1, 2}));
    const auto received = app.all();
    // Two frames were pushed but one notification came, since the recording stops at the first
    // failure and the second frame reports nothing more.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].category, OX2_NOTIFICATION_CATEGORY_UNKNOWN_ERROR);
    EXPECT_EQ(received[0].severity, OX2_LOG_SEVERITY_ERROR);
    EXPECT_EQ(received[0].description,
              "Stopping recording for sensor (streaming will continue). (Error: Failed to write frame. disk full)");
}

TEST(RecordDevice, NotificationsReachTheFileOnceAndTheApplicationOnce) {
    record_rig rig;
    notification_log app;
    rig.sensor().register_notifications_callback(app.callback());
    liborvix::notification early(OX2_NOTIFICATION_CATEGORY_FRAMES_TIMEOUT, 0, OX2_LOG_SEVERITY_WARN, "before");
    rig.start();
    // Raised on the live sensor, below the record device, so it has to pass through to the
    // application and be written on the way.
    rig.live_sensor().get_notifications_processor()->raise_notification(early);
    // Delivery happens on another thread, so this polls for up to 200 * 5 ms = 1 s and stops as
    // soon as something arrives.
    for (int i = 0; i < 200 && app.all().empty(); ++i) std::this_thread::sleep_for(5ms);
    rig.drain();
    EXPECT_EQ(app.all().size(), 1u);
    const auto notes = rig.writer->of(written::notification);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, "before");
    // No frame has set a base yet, so there is nothing to measure from and the time is 0.
    EXPECT_EQ(notes[0].time, 0u);  // before the first frame
}

TEST(RecordDevice, ExtensionLookUpAnswersRecordAndInfoAndWarnsOnOthers) {
    // Declared before the rig, so the log also captures what the recorder says while it is built
    // and torn down.
    log_capture log;
    record_rig rig;
    void* out = nullptr;
    EXPECT_TRUE(rig.recorder->extend_to(OX2_EXTENSION_RECORD, &out));
    EXPECT_EQ(out, rig.recorder.get());
    EXPECT_TRUE(rig.recorder->extend_to(OX2_EXTENSION_INFO, &out));
    // Cleared first, so that the check below proves a failed look-up leaves the pointer alone and
    // doesn't just find the earlier result.
    out = nullptr;
    EXPECT_FALSE(rig.recorder->extend_to(OX2_EXTENSION_VIDEO, &out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(log.count("WARNING", "Extensions type is unhandled: 5"), 1u);
    // Asking whether it is a played or software device is no capability lost: false, quietly.
    EXPECT_FALSE(rig.recorder->extend_to(OX2_EXTENSION_PLAYBACK, &out));
    EXPECT_FALSE(rig.recorder->extend_to(OX2_EXTENSION_SOFTWARE_DEVICE, &out));
    EXPECT_FALSE(dynamic_cast<liborvix::extendable_interface&>(rig.sensor()).extend_to(OX2_EXTENSION_SOFTWARE_SENSOR, &out));
    for (const char* kind : {"16", "23", "24"})
        EXPECT_EQ(log.count("WARNING", std::string("Extensions type is unhandled: ") + kind), 0u) << kind;
    // The software device under the recorder has no options of its own. A device that has them
    // gets the opposite answer in ADeviceLevelChangeIsRecordedWhileTheRecordDeviceLivesOnly.
    EXPECT_FALSE(rig.recorder->extend_to(OX2_EXTENSION_OPTIONS, &out));  // no device-level options
    EXPECT_EQ(rig.recorder->get_info(OX2_CAMERA_INFO_NAME), "Software-Device");
    // The rig's device has a single sensor, so index 1 is already out of range.
    EXPECT_THROW(rig.recorder->get_sensor(1), std::out_of_range);
}

namespace {

// A software device with a region of interest, a capability no recording carries.
class device_with_roi : public liborvix::software_device, public liborvix::roi_sensor_interface {
public:
    // The test needs only the inherited interface, which makes the device count as one with a
    // region of interest. No usable method stands behind it.
    liborvix::region_of_interest_method& get_roi_method() const override {
        throw liborvix::not_implemented_exception("no method");
    }
    void set_roi_method(std::shared_ptr<liborvix::region_of_interest_method>) override {}
};

}  // namespace

// The description warns of what the live device has and the file cannot carry, and of nothing
// else: a plain software device records without a word.
TEST(RecordDevice, TheDescriptionWarnsOnlyOfCapabilitiesTheDeviceHasAndTheFileLacks) {
    for (const bool with_roi : {false, true}) {
        SCOPED_TRACE(with_roi ? "with a region of interest" : "plain");
        log_capture log;
        // The first argument is the frame size in bytes; 8 is small enough to keep the queue limit
        // out of this test.
        record_rig rig(8, with_roi ? std::make_shared<device_with_roi>() : std::make_shared<liborvix::software_device>());
        rig.start();
        rig.push(1);
        rig.drain();
        ASSERT_EQ(rig.writer->of(written::description).size(), 1u);
        size_t warnings = 0;
        // Counts warnings of every kind, each match adding 1. Together with the check for type 6
        // below, a total of 1 shows that the region of interest is the only thing warned about.
        for (const auto& line : log.lines()) warnings += line.find(" WARNING ") != std::string::npos;
        EXPECT_EQ(warnings, with_roi ? 1u : 0u);
        EXPECT_EQ(log.count("WARNING", "Extensions type is unhandled: 6"), with_roi ? 1u : 0u);
    }
}

// Frames of 1,000,000 bytes behind a writer that does not return: 249 are queued, the 250th is
// dropped with the warning, and the sensor stops recording.
TEST(RecordDevice, TheQueuedBytesAreCappedBehindASlowWriter) {
    log_capture log;
    record_rig rig(1000000);
    notification_log app;
    rig.sensor().register_notifications_callback(app.callback());
    // The writer is blocked before the first push, so no frame gets written and the queued bytes
    // can only grow.
    rig.writer->block(true);
    rig.start();
    for (int n = 1; n <= 250; ++n) rig.push(n);
    // Checked while the writer is still blocked: the warning comes when the frame is refused and
    // does not wait for the writer to move again.
    EXPECT_EQ(log.count("WARNING", "Recorder reached maximum cache size, frame dropped"), 1u);
    // The writer has to be released before the drain, which would otherwise wait for writes that
    // never finish.
    rig.writer->block(false);
    rig.drain();
    // The 249 frames queued before the limit, 249,000,000 bytes in all, are still written after
    // the sensor has stopped recording.
    EXPECT_EQ(rig.writer->of(written::frame).size(), 249u);
    ASSERT_EQ(app.all().size(), 1u);
    EXPECT_EQ(app.all()[0].description,
              "Stopping recording for sensor (streaming will continue). (Error: Recorder reached maximum cache size, "
              "frame dropped)");
}

TEST(RecordDevice, RecordingAPlayedOrRecordedDeviceFailsAndLeavesTheOuterRecordingHooked) {
    record_rig rig;
    try {
        // The inner device fails while it hooks the sensor it is given, because a record sensor
        // does not offer that callback. FAIL() is reached only if the construction succeeds.
        liborvix::record_device inner(rig.recorder, std::make_shared<memory_writer>());
        FAIL();
    } catch (const liborvix::not_implemented_exception& e) {
        EXPECT_STREQ(e.what(), "record_sensor::register_before_streaming_changes_callback");
    }
    rig.start();
    rig.push(1);
    // Changing an option now shows whether the failed attempt disturbed the outer recorder's
    // hooks. No snapshot would mean a lost hook, and two would mean a doubled one.
    rig.sensor().get_option(OX2_OPTION_BRIGHTNESS).set(60);
    rig.drain();
    size_t option_snapshots = 0;
    for (const auto& e : rig.writer->of(written::sensor_snapshot)) option_snapshots += e.extension == OX2_EXTENSION_OPTIONS;
    EXPECT_EQ(option_snapshots, 1u);

    // A playback with no recorded content is enough, since the refusal comes while the recorder is
    // being constructed.
    playback_rig played({});
    EXPECT_EQ(message_of([&] { liborvix::record_device(played.device, std::make_shared<memory_writer>()); }),
              "playback_sensor::register_before_streaming_changes_callback");
}

namespace {

// A device with options of its own, reporting each change to its recorder.
class device_with_options : public fake_device, public liborvix::options_container {};

// The option holds a constant, so the test changes the device's value by registering a new option
// under the same ID, not by calling set().
std::shared_ptr<liborvix::option> brightness_of(float value) {
    return std::make_shared<liborvix::const_value_option>("Brightness", value);
}

}  // namespace

// A device-level option change is written while the record device lives; the hook the live
// device keeps holds it weakly, so a change after the record device is gone writes nothing.
TEST(RecordDevice, ADeviceLevelChangeIsRecordedWhileTheRecordDeviceLivesOnly) {
    auto live = std::make_shared<device_with_options>();
    live->register_option(OX2_OPTION_BRIGHTNESS, brightness_of(10));
    auto writer = std::make_shared<memory_writer>();
    auto recorder = std::make_shared<liborvix::record_device>(live, writer);
    void* out = nullptr;
    ASSERT_TRUE(recorder->extend_to(OX2_EXTENSION_OPTIONS, &out));
    // Registering the option again is the change that gets reported. The value 10 was registered
    // before the recorder existed and is not among the snapshots, so exactly one is expected.
    live->register_option(OX2_OPTION_BRIGHTNESS, brightness_of(20));
    // Snapshots are written asynchronously; without this wait the writer might still be empty.
    recorder->wait_for_writes();
    const auto written_while_recording = writer->of(written::device_snapshot);
    ASSERT_EQ(written_while_recording.size(), 1u);
    EXPECT_EQ(written_while_recording[0].extension, OX2_EXTENSION_OPTIONS);
    auto snapshot = std::dynamic_pointer_cast<liborvix::options_interface>(written_while_recording[0].snapshot);
    ASSERT_TRUE(snapshot);
    EXPECT_FLOAT_EQ(snapshot->get_option(OX2_OPTION_BRIGHTNESS).query(), 20);

    // The test holds its own reference to the writer, so the entries can still be read after the
    // recorder is gone.
    recorder.reset();
    live->register_option(OX2_OPTION_BRIGHTNESS, brightness_of(30));
    EXPECT_EQ(writer->of(written::device_snapshot).size(), 1u);
}

TEST(RecordDevice, NullArgumentsAreRefusedDeviceFirst) {
    // With both arguments null the message names the device, which fixes the order of the two
    // checks.
    EXPECT_EQ(message_of([] { liborvix::record_device(nullptr, nullptr); }), "device is null");
    EXPECT_EQ(message_of([] { liborvix::record_device(std::make_shared<fake_device>(), nullptr); }),
              "serializer is null");
}

// The main thread pushes frames while another pauses and resumes without a break. Which frames get
// recorded depends on the interleaving, so the test checks only what must hold for every outcome.
TEST(RecordDeviceConcurrency, FramesPausesAndResumesFromSeveralThreads) {
    record_rig rig;
    rig.start();
    std::atomic<bool> done{false};
    std::thread controls([&] {
        while (!done) {
            rig.recorder->pause_recording();
            // Each round ends with a resume, so the recorder is never left paused when the thread
            // stops.
            rig.recorder->resume_recording();
        }
    });
    for (int n = 1; n <= 200; ++n) {
        rig.clock->advance(1ms);
        rig.push(n);
    }
    // The flag has to be set before the join, since the control thread loops until it sees it.
    done = true;
    controls.join();
    rig.drain();
    const auto frames = rig.writer->of(written::frame);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_LT(frames[i - 1].frame_number, frames[i].frame_number);
        // Equal times are allowed because paused time is cut: if the whole millisecond between two
        // frames was spent paused, both get the same time. Frame numbers must still strictly rise,
        // which rules out duplicates.
        EXPECT_LE(frames[i - 1].time, frames[i].time);
    }
    // Delivery does not depend on recording, so all 200 frames arrive however many were dropped
    // from the file.
    EXPECT_EQ(rig.delivered().size(), 200u);
}
