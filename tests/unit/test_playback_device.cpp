// The playback device over a scripted reader on a manual clock: status changes, pacing, seeking,
// end of file, and the order in which records reach the sensors.
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

#include "environment.h"
#include "exceptions.h"
#include "unit/exception-message.h"
#include "unit/log-capture.h"
#include "unit/playback-rig.h"

using namespace ox2_test;
using liborvix::device_serializer::nanoseconds;

namespace {

constexpr auto PLAYING = OX2_PLAYBACK_STATUS_PLAYING;
constexpr auto PAUSED = OX2_PLAYBACK_STATUS_PAUSED;
constexpr auto STOPPED = OX2_PLAYBACK_STATUS_STOPPED;

// The frames of one stream, in delivery order.
std::vector<unsigned long long> numbers_of(const std::vector<delivered>& frames, ox2_stream stream) {
    std::vector<unsigned long long> result;
    for (const auto& f : frames)
        if (f.stream == stream) result.push_back(f.number);
    return result;
}

}  // namespace

TEST(PlaybackDevice, DeviceAndSensorsComeFromTheRecordedDescription) {
    playback_rig rig({});
    EXPECT_EQ(rig.device->get_info(OX2_CAMERA_INFO_NAME), "Recorded");
    ASSERT_EQ(rig.device->get_sensors_count(), 1u);
    auto& sensor = rig.sensor();
    EXPECT_EQ(sensor.get_info(OX2_CAMERA_INFO_NAME), "Sensor 0");
    ASSERT_EQ(sensor.get_stream_profiles().size(), 2u);
    EXPECT_FLOAT_EQ(sensor.get_option(OX2_OPTION_BRIGHTNESS).query(), 10);
    EXPECT_EQ(message_of([&] { sensor.get_option(OX2_OPTION_BRIGHTNESS).set(3); }), "This option is read-only!");
    EXPECT_TRUE(rig.device->is_valid());
    EXPECT_EQ(rig.device->get_current_status(), STOPPED);
    EXPECT_EQ(rig.device->get_device_data().playback_devices.at(0).file_path, "scripted.bag");
    void* out = nullptr;
    EXPECT_TRUE(rig.device->extend_to(OX2_EXTENSION_INFO, &out));
    EXPECT_FALSE(rig.device->extend_to(OX2_EXTENSION_DEPTH_SENSOR, &out));
}

TEST(PlaybackDevice, PlaysEveryFrameOnceInOrderThenStopsAtTheEndOfTheFile) {
    log_capture log;
    playback_rig rig(paired_frames(5, 0ms));
    rig.play();
    ASSERT_TRUE(rig.wait_status(2));
    ASSERT_TRUE(rig.wait_frames(10));
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_COLOR), (std::vector<unsigned long long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rig.statuses(), (std::vector<ox2_playback_status>{PLAYING, STOPPED}));
    EXPECT_EQ(rig.device->get_position().count(), 0u);
    EXPECT_FALSE(rig.sensor().is_streaming());
    EXPECT_EQ(log.count("INFO", "End of file reached"), 1u);

    // Closed, opened and started again, the file plays from its start.
    rig.sensor().close();
    rig.clear();
    rig.play();
    ASSERT_TRUE(rig.wait_frames(10));
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1, 2, 3, 4, 5}));
}

TEST(PlaybackDevice, FramesAlreadyQueuedReachTheirCallbackBeforeTheEndOfFileStopsTheSensor) {
    playback_rig rig(paired_frames(8, 0ms));
    std::atomic<bool> slow{true};
    rig.on_frame = [&] {
        if (slow.exchange(false)) std::this_thread::sleep_for(50ms);
    };
    rig.play();
    ASSERT_TRUE(rig.wait_status(2));
    EXPECT_EQ(rig.frames().size(), 16u);
}

// Each row: what the test does on a file of 100 ms spaced pairs, and the statuses it raises.
TEST(PlaybackDevice, StatusChangesFollowTheControls) {
    struct row {
        const char* name;
        std::function<void(playback_rig&)> act;
        std::vector<ox2_playback_status> raised;
        ox2_playback_status status;
    };
    const std::vector<row> rows = {
            {"pause twice", [](playback_rig& r) { r.device->pause(); r.device->pause(); }, {PAUSED}, PAUSED},
            {"resume while playing", [](playback_rig& r) { r.device->resume(); }, {}, PLAYING},
            {"seek while playing", [](playback_rig& r) { r.device->seek_to_time(nanoseconds(100000000)); }, {},
             PLAYING},
            {"stop while playing", [](playback_rig& r) { r.device->stop(); }, {STOPPED}, STOPPED},
            {"pause then resume", [](playback_rig& r) { r.device->pause(); r.device->resume(); }, {PAUSED, PLAYING},
             PLAYING},
    };
    for (const auto& [name, act, raised, status] : rows) {
        SCOPED_TRACE(name);
        playback_rig rig(paired_frames(20, 100ms));
        rig.play();
        ASSERT_TRUE(rig.wait_status(1));
        rig.clock->wait_for_sleeper();
        rig.clear();
        act(rig);
        EXPECT_EQ(rig.statuses(), raised);
        EXPECT_EQ(rig.device->get_current_status(), status);
    }
}

TEST(PlaybackDevice, PauseWhileStoppedIsRaisedButTheStatusStaysStopped) {
    playback_rig rig(paired_frames(2, 100ms));
    rig.device->pause();
    EXPECT_EQ(rig.statuses(), std::vector<ox2_playback_status>{PAUSED});
    EXPECT_EQ(rig.device->get_current_status(), STOPPED);
    rig.device->stop();  // stopping while stopped raises nothing
    EXPECT_EQ(rig.statuses(), std::vector<ox2_playback_status>{PAUSED});
}

TEST(PlaybackDevice, SeekWhilePausedShowsTheLastFrameOfEachStreamAndStaysPaused) {
    playback_rig rig(paired_frames(10, 100ms));
    rig.play();
    rig.clock->wait_for_sleeper();
    rig.device->pause();
    const auto before = rig.frames().size();
    rig.device->seek_to_time(nanoseconds(350000000));
    ASSERT_TRUE(rig.wait_frames(before + 2));
    auto frames = rig.frames();
    frames.erase(frames.begin(), frames.begin() + static_cast<long>(before));
    EXPECT_EQ(frames.size(), 2u);
    for (const auto& f : frames) EXPECT_EQ(f.number, 4u);
    EXPECT_EQ(rig.device->get_current_status(), PAUSED);
    EXPECT_EQ(rig.device->get_position().count(), 350000000u);
    EXPECT_EQ(rig.reader->described_at.back(), 350000000u);
}

// The caller hears of the reader's refusal; the awaited pair and the pace stay as they were.
TEST(PlaybackDevice, ASeekPastTheEndIsRefusedAndPlaybackGoesOnFromWhereItWas) {
    playback_rig rig(paired_frames(3, 100ms));
    rig.play();
    EXPECT_EQ(rig.clock->wait_for_sleeper(), 100ms);  // pair 2 awaited
    const auto position = rig.device->get_position();
    try {
        rig.device->seek_to_time(nanoseconds(900000000));
        FAIL() << "the seek was taken";
    } catch (const liborvix::invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Requested time is out of playback length.");
    }
    EXPECT_EQ(rig.device->get_position(), position);
    EXPECT_EQ(rig.device->get_current_status(), PLAYING);
    EXPECT_EQ(rig.clock->wait_for_sleeper(), 100ms);  // pair 2 still awaited, at its time
    rig.clock->advance(200ms);
    ASSERT_TRUE(rig.wait_status(2));
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1, 2, 3}));
}

// Started again without a close and an open, as a live sensor is: from where the playback
// stands, which after every sensor stopped is the start of the file.
TEST(PlaybackDevice, AStoppedSensorStartedAgainDeliversFromTheStart) {
    struct row {
        const char* name;
        std::function<void(playback_rig&)> stop;
    };
    const std::vector<row> rows = {
            {"stopped mid-play",
             [](playback_rig& r) {
                 EXPECT_EQ(r.clock->wait_for_sleeper(), 100ms);  // pair 2 awaited
                 r.sensor().stop();
             }},
            {"stopped at the end of the file", [](playback_rig& r) { r.device->set_frame_rate(0); }},
    };
    for (const auto& [name, stop] : rows) {
        SCOPED_TRACE(name);
        playback_rig rig(paired_frames(3, 100ms));
        rig.play();
        stop(rig);
        ASSERT_TRUE(rig.wait_status(2));
        EXPECT_FALSE(rig.sensor().is_streaming());
        rig.clear();
        rig.device->set_frame_rate(0);
        rig.start();
        ASSERT_TRUE(rig.wait_status(2));
        EXPECT_EQ(rig.statuses(), (std::vector<ox2_playback_status>{PLAYING, STOPPED}));
        EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1, 2, 3}));
        EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_COLOR), (std::vector<unsigned long long>{1, 2, 3}));
    }
}

TEST(PlaybackDevice, RecordsAreDueAtTheirRecordedPaceTimesTheSpeed) {
    struct row {
        double speed;
        std::chrono::nanoseconds gap;
    };
    for (const auto& [speed, gap] : {row{1, 100ms}, row{2, 50ms}}) {
        SCOPED_TRACE(speed);
        playback_rig rig(paired_frames(3, 100ms));
        rig.device->set_frame_rate(speed);
        rig.play();
        EXPECT_EQ(rig.clock->wait_for_sleeper(), gap);  // the first pair is due at once
        rig.clock->advance(gap);
        EXPECT_EQ(rig.clock->wait_for_sleeper(), gap * 2);
        rig.clock->advance(gap);
        ASSERT_TRUE(rig.wait_frames(6));
        EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1, 2, 3}));
    }
}

TEST(PlaybackDevice, SpeedZeroDeliversWithoutWaiting) {
    playback_rig rig(paired_frames(4, 100ms));
    rig.device->set_frame_rate(0);
    rig.play();
    ASSERT_TRUE(rig.wait_frames(8));
    EXPECT_TRUE(rig.clock->deadlines().empty());
}

TEST(PlaybackDevice, ASpeedChangeRebasesAtTheLastRecordRead) {
    playback_rig rig(paired_frames(4, 100ms));
    rig.play();
    EXPECT_EQ(rig.clock->wait_for_sleeper(), 100ms);
    rig.clock->advance(30ms);
    rig.device->set_frame_rate(2);
    // The awaited pair 2 (at 100 ms) becomes the base at 30 ms: due now; pair 3 is 50 ms later.
    EXPECT_EQ(rig.clock->wait_for_sleeper(), 80ms);
    ASSERT_TRUE(rig.wait_frames(4));
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_COLOR), (std::vector<unsigned long long>{1, 2}));
}

// A record stamped before the time base (out of order in the file) is due at once, not after the
// wrap-around of an unsigned difference; pacing goes on from the base.
TEST(PlaybackDevice, ARecordOlderThanTheTimeBaseIsDueNow) {
    std::vector<scripted_record> records;
    const std::pair<uint64_t, unsigned long long> stamped[] = {{200000000, 1}, {100000000, 2}, {300000000, 3}};
    for (auto [at, number] : stamped)
        records.push_back({scripted_record::frame, at, {0, 0, OX2_STREAM_DEPTH, 0}, number});
    playback_rig rig(records);
    rig.play();
    EXPECT_EQ(rig.clock->wait_for_sleeper(), 100ms);  // only the third waits: 100 ms after the first
    ASSERT_TRUE(rig.wait_frames(2));
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1, 2}));
    EXPECT_EQ(rig.clock->deadlines().size(), 1u);
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.wait_frames(3));
}

// A speed without a pace is refused and the speed in force stays: below 0, NaN, or so slow that the
// file's last record (200.001 ms in) would be due beyond any wait of 2^63 ns.
TEST(PlaybackDevice, SpeedsWithoutAPaceAreRefused) {
    struct row {
        double speed;
        const char* message;
    };
    const row rows[] = {
            {-1, "Failed to set frame rate to -1.000000, value is less than 0"},
            {std::numeric_limits<double>::quiet_NaN(), "Failed to set frame rate to nan, value is not a number"},
            {1e-30, "Failed to set frame rate to 1e-30, value is too small to pace a file of 200001000 ns"},
            {2e-11, "Failed to set frame rate to 2e-11, value is too small to pace a file of 200001000 ns"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.speed);
        playback_rig rig(paired_frames(3, 100ms));
        try {
            rig.device->set_frame_rate(r.speed);
            ADD_FAILURE() << "accepted";
        } catch (const liborvix::invalid_value_exception& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
        rig.play();
        EXPECT_EQ(rig.clock->wait_for_sleeper(), 100ms);  // still at speed 1
    }
}

// Slow speeds whose pace is a number of nanoseconds pace exactly; an infinite one plays at once.
TEST(PlaybackDevice, TheSlowestAndFastestSpeedsWithAPacePlay) {
    struct row {
        double speed;
        double second_pair_due_ns;
    };
    const row rows[] = {{1e-10, 1e18}, {1e-3, 1e11}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.speed);
        playback_rig rig(paired_frames(3, 100ms));
        rig.device->set_frame_rate(r.speed);
        rig.play();
        EXPECT_NEAR(static_cast<double>(rig.clock->wait_for_sleeper().count()), r.second_pair_due_ns,
                    r.second_pair_due_ns * 1e-9);
    }
    playback_rig rig(paired_frames(3, 100ms));
    rig.device->set_frame_rate(std::numeric_limits<double>::infinity());
    rig.play();
    ASSERT_TRUE(rig.wait_frames(6));
    EXPECT_TRUE(rig.clock->deadlines().empty());
}

TEST(PlaybackDevice, RecordedAtZeroTenthAndFifthOfASecondLastsTwoTenths) {
    std::vector<scripted_record> records;
    for (uint64_t at : {0ull, 100000000ull, 200000000ull})
        records.push_back({scripted_record::frame, at, {0, 0, OX2_STREAM_DEPTH, 0}, 1});
    playback_rig rig(records);
    EXPECT_EQ(rig.device->get_duration().count(), 200000000u);
}

// A pause during a paced wait acts at once; the awaited pair is delivered first after the resume.
TEST(PlaybackDevice, APausedWaitKeepsItsRecordForTheResume) {
    playback_rig rig(paired_frames(3, 100ms));
    rig.play();
    rig.clock->wait_for_sleeper();
    ASSERT_TRUE(rig.wait_frames(2));
    rig.device->pause();
    rig.clock->advance(1s);
    EXPECT_EQ(rig.frames().size(), 2u);
    rig.device->resume();
    ASSERT_TRUE(rig.wait_frames(4));
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1, 2}));
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.wait_frames(6));
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1, 2, 3}));
}

TEST(PlaybackDevice, AStopDuringAWaitDropsTheAwaitedRecordAndStopsTheSensor) {
    playback_rig rig(paired_frames(3, 100ms));
    rig.play();
    rig.clock->wait_for_sleeper();
    rig.device->stop();
    ASSERT_TRUE(rig.wait_status(2));
    rig.settle();
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1}));
    EXPECT_FALSE(rig.sensor().is_streaming());
    EXPECT_EQ(rig.device->get_position().count(), 0u);
}

// A seek during a paced wait acts at once and drops the awaited pair: playing goes on from the
// seek time.
TEST(PlaybackDevice, ASeekDuringAWaitDropsTheAwaitedRecordAndPlaysOnFromTheSeekTime) {
    playback_rig rig(paired_frames(5, 100ms));
    rig.play();
    EXPECT_EQ(rig.clock->wait_for_sleeper(), 100ms);  // pair 2 awaited
    rig.device->seek_to_time(nanoseconds(250000000));
    // Pair 4 is the new base, due at once; pair 5 comes 100 ms after it.
    EXPECT_EQ(rig.clock->wait_for_sleeper(), 100ms);  // the clock still reads 0
    rig.clock->advance(100ms);
    ASSERT_TRUE(rig.wait_status(2));  // to the end of the file
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), (std::vector<unsigned long long>{1, 4, 5}));
    EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_COLOR), (std::vector<unsigned long long>{1, 4, 5}));
}

TEST(PlaybackDevice, RealTimeMakesTheReaderWaitForEachCallback) {
    playback_rig rig(paired_frames(3, 0ms));
    rig.device->set_real_time(true);
    std::atomic<int> in_callback{0}, overlapped{0};
    rig.on_frame = [&] {
        if (in_callback++ > 0) ++overlapped;
        std::this_thread::sleep_for(5ms);
        --in_callback;
    };
    rig.play();
    ASSERT_TRUE(rig.wait_frames(6));
    EXPECT_EQ(overlapped.load(), 0);  // depth and colour have workers of their own: only real time serialises
}

TEST(PlaybackDevice, OptionAndNotificationRecordsReachTheSensor) {
    auto records = paired_frames(2, 0ms);
    records.insert(records.begin() + 2, {scripted_record::option, 1500, {0, 0, OX2_STREAM_ANY, 0}, 0,
                                         OX2_OPTION_BRIGHTNESS, 42});
    playback_rig rig(records);
    rig.device->set_frame_rate(0);
    rig.play();
    ASSERT_TRUE(rig.wait_status(2));
    EXPECT_FLOAT_EQ(rig.sensor().get_option(OX2_OPTION_BRIGHTNESS).query(), 42);
}

TEST(PlaybackDevice, AFrameOfAnUnknownSensorEndsPlayback) {
    log_capture log;
    auto records = paired_frames(1, 0ms);
    records.push_back({scripted_record::frame, 5000, {0, 1, OX2_STREAM_DEPTH, 0}, 9});
    auto description = depth_and_colour_description();
    playback_rig rig(records, description);
    rig.reader->enable_stream({{0, 1, OX2_STREAM_DEPTH, 0}});
    rig.device->set_frame_rate(0);
    rig.play();
    ASSERT_TRUE(rig.wait_status(2));
    EXPECT_EQ(log.count("ERROR",
                        "Failed to read next frame from file: Unexpected sensor index while playing file (Read index = 1)"),
              1u);
}

TEST(PlaybackDevice, AControlFromAStatusCallbackReturnsAtOnceAndActsNext) {
    log_capture log;
    playback_rig rig(paired_frames(3, 100ms));
    bool paused_once = false;
    rig.device->playback_status_changed.subscribe([&](ox2_playback_status s) {
        if (s == PLAYING && !paused_once) {
            paused_once = true;
            rig.device->pause();
        }
    });
    rig.play();
    ASSERT_TRUE(rig.wait_status(2));
    EXPECT_EQ(rig.statuses(), (std::vector<ox2_playback_status>{PLAYING, PAUSED}));
    EXPECT_EQ(log.count("ERROR", "Error - timeout waiting for pause, possible deadlock detected"), 0u);
}

TEST(PlaybackDevice, ExtrinsicsOfAGroupAreRegisteredBetweenItsStreams) {
    auto description = depth_and_colour_description();
    ox2_extrinsics colour{{0, 1, 0, -1, 0, 0, 0, 0, 1}, {0.015f, 0, 0}};
    ox2_extrinsics identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
    ds::device_snapshot with_extrinsics(description.get_device_extensions_snapshots(),
                                        description.get_sensors_snapshots(),
                                        {{{0, 0, OX2_STREAM_DEPTH, 0}, {0, identity}},
                                         {{0, 0, OX2_STREAM_COLOR, 0}, {0, colour}}});
    playback_rig rig({}, with_extrinsics);
    auto profiles = rig.sensor().get_stream_profiles();
    ox2_extrinsics there{}, back{};
    auto& graph = liborvix::environment::get_instance().get_extrinsics_graph();
    ASSERT_TRUE(graph.try_fetch_extrinsics(*profiles[0], *profiles[1], &there));
    ASSERT_TRUE(graph.try_fetch_extrinsics(*profiles[1], *profiles[0], &back));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(there.rotation[i], colour.rotation[i], 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(there.translation[i], colour.translation[i], 1e-6);
    EXPECT_NEAR(back.translation[1], 0.015f, 1e-6);  // the inverse: minus R^T t
    EXPECT_EQ(rig.device->get_extrinsics(*profiles[1]).first, 0u);
}

namespace {

// Reads a new description, with snapshots of its own, at every query, as a file reader does; keeps
// a weak hold on each device information snapshot it made.
class fresh_description_reader : public scripted_reader {
public:
    fresh_description_reader() : scripted_reader(depth_and_colour_description(), {}) {}
    ds::device_snapshot query_device_description(const ds::nanoseconds& t) override {
        scripted_reader::query_device_description(t);
        auto description = depth_and_colour_description();
        made.push_back(description.get_device_extensions_snapshots().find(OX2_EXTENSION_INFO));
        return description;
    }
    std::vector<std::weak_ptr<liborvix::extension_snapshot>> made;
};

}  // namespace

// What extend_to handed out points into the description of its time; a seek replaces that
// description, and keeps the one handed out alive (and only that one).
TEST(PlaybackDevice, AnInterfaceFromExtendToOutlivesTheSeeksAfterIt) {
    auto reader = std::make_shared<fresh_description_reader>();
    liborvix::playback_device device(nullptr, reader, std::make_shared<manual_clock>());
    void* out = nullptr;
    ASSERT_TRUE(device.extend_to(OX2_EXTENSION_INFO, &out));
    device.seek_to_time(nanoseconds(0));
    device.seek_to_time(nanoseconds(0));
    ASSERT_EQ(reader->made.size(), 3u);
    EXPECT_FALSE(reader->made[0].expired());
    EXPECT_TRUE(reader->made[1].expired());  // never handed out
    EXPECT_EQ(static_cast<liborvix::info_interface*>(out)->get_info(OX2_CAMERA_INFO_NAME), "Recorded");
}

// Whatever the controls do meanwhile (pause, resume, speed), every record comes once and in order.
TEST(PlaybackDeviceConcurrency, ControlsNeverLoseOrRepeatARecord) {
    constexpr int pairs = 150;
    auto reader = std::make_shared<scripted_reader>(depth_and_colour_description(), paired_frames(pairs, 1ms));
    auto device = std::make_shared<liborvix::playback_device>(nullptr, reader);  // the steady clock
    auto& sensor = dynamic_cast<liborvix::playback_sensor&>(device->get_sensor(0));
    std::mutex mutex;
    std::condition_variable changed;
    std::map<ox2_stream, std::vector<unsigned long long>> seen;
    size_t count = 0;
    device->set_real_time(true);  // no frame is pushed out of a full delivery queue
    sensor.open(sensor.get_stream_profiles());
    sensor.start(liborvix::make_frame_callback([&](ox2_frame* f) {
        liborvix::frame_holder frame(liborvix::from_handle(f));
        std::lock_guard<std::mutex> lock(mutex);
        seen[frame->get_stream()->get_stream_type()].push_back(frame->get_frame_number());
        ++count;
        changed.notify_all();
    }));
    std::atomic<bool> done{false};
    std::thread controls([&] {
        for (int i = 0; !done; ++i) {
            switch (i % 5) {
            case 0: device->pause(); break;
            case 1: device->resume(); break;
            case 2: device->set_frame_rate(4); break;
            case 3: device->set_frame_rate(0); break;
            default: device->set_frame_rate(1); break;
            }
            std::this_thread::sleep_for(1ms);
        }
        device->resume();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 20s, [&] { return count >= 2u * pairs; }));
    }
    done = true;
    controls.join();
    std::vector<unsigned long long> expected(pairs);
    for (int n = 0; n < pairs; ++n) expected[static_cast<size_t>(n)] = static_cast<unsigned long long>(n + 1);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen[OX2_STREAM_DEPTH], expected);
    EXPECT_EQ(seen[OX2_STREAM_COLOR], expected);
}

// Recorded option changes arrive on the read worker while the application reads the option.
TEST(PlaybackDeviceConcurrency, OptionsChangeInPlaceWhileTheApplicationReadsThem) {
    std::vector<scripted_record> records;
    // Above the recorded sensor's Brightness 10, so the values only ever grow.
    for (int n = 1; n <= 300; ++n)
        records.push_back({scripted_record::option, static_cast<uint64_t>(n) * 1000, {0, 0, OX2_STREAM_ANY, 0}, 0,
                           OX2_OPTION_BRIGHTNESS, static_cast<float>(10 + n)});
    playback_rig rig(records);
    rig.device->set_frame_rate(0);
    auto& option = rig.sensor().get_option(OX2_OPTION_BRIGHTNESS);  // stays valid while values change
    rig.play();
    float last = 0;
    bool ordered = true;
    while (rig.statuses().size() < 2) {
        const float now = option.query();
        ordered = ordered && now >= last;
        last = now;
        EXPECT_TRUE(rig.sensor().supports_option(OX2_OPTION_BRIGHTNESS));
    }
    EXPECT_TRUE(ordered);
    EXPECT_FLOAT_EQ(rig.sensor().get_option(OX2_OPTION_BRIGHTNESS).query(), 310);
}

// A control called from a played frame's callback returns at once, also while the reader waits for
// every callback (real time): the control acts as soon as the read worker is free, a pause once the
// callback has returned. A file paused that way and resumed delivers every frame once.
TEST(PlaybackDeviceConcurrency, AControlFromAFrameCallbackReturnsAtOnce) {
    using control = void (*)(liborvix::playback_device&);
    const std::vector<std::pair<std::string, control>> controls = {
            {"pause", [](liborvix::playback_device& d) { d.pause(); }},
            {"resume", [](liborvix::playback_device& d) { d.resume(); }},
            {"seek", [](liborvix::playback_device& d) { d.seek_to_time(nanoseconds(0)); }},
            {"stop", [](liborvix::playback_device& d) { d.stop(); }},
    };
    const std::vector<unsigned long long> every_frame{1, 2, 3};
    for (const bool real_time : {false, true}) {
        for (const auto& [name, call] : controls) {
            SCOPED_TRACE(name + (real_time ? " in real time" : ""));
            log_capture log;
            playback_rig rig(paired_frames(3, 100ms));  // the clock stands still: playing stays at pair 1
            rig.device->set_real_time(real_time);
            std::atomic<bool> called{false};
            std::promise<void> returned;
            rig.on_frame = [&, call = call] {
                if (called.exchange(true)) return;
                call(*rig.device);
                returned.set_value();
            };
            rig.play();
            ASSERT_EQ(returned.get_future().wait_for(5s), std::future_status::ready);
            if (name == "pause") {
                ASSERT_TRUE(rig.wait_status(2));
                EXPECT_EQ(rig.statuses(), (std::vector<ox2_playback_status>{PLAYING, PAUSED}));
                rig.device->set_frame_rate(0);
                rig.device->resume();
                ASSERT_TRUE(rig.wait_status(4));
                EXPECT_EQ(rig.statuses(), (std::vector<ox2_playback_status>{PLAYING, PAUSED, PLAYING, STOPPED}));
                EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_DEPTH), every_frame);
                EXPECT_EQ(numbers_of(rig.frames(), OX2_STREAM_COLOR), every_frame);
            } else {
                rig.device->set_frame_rate(0);  // to the end of the file
                ASSERT_TRUE(rig.wait_status(2));
                EXPECT_EQ(rig.statuses(), (std::vector<ox2_playback_status>{PLAYING, STOPPED}));
            }
            EXPECT_EQ(log.count("ERROR", "possible deadlock detected"), 0u);
        }
    }
}
