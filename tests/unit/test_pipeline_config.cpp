// Pipeline configurations resolved on a context over the simulated stereo camera with colour:
// live, played from a file the pipeline recorded, and the failures with their texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>

#include "core/video.h"
#include "exception-message.h"
#include "exceptions.h"
#include "log-capture.h"
#include "maker-camera-rig.h"
#include "media/playback/playback_device.h"
#include "media/ros/ros-reader.h"
#include "pipeline/pipeline.h"
#include "scratch-file.h"
#include "software-device.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

// Short device waits so that failures come fast.
const pipeline::resolve_policy fast{std::chrono::milliseconds(50), 3};

// A pipeline and an empty configuration over one mounted camera. The pipe initialiser calls
// make_pipeline(), which reads ctx from the base class, so the base has to be built first, as the
// language guarantees. With no stream requested, a resolve falls back on the camera's default
// streams.
struct config_rig : maker_camera_rig {
    // The body runs after the member initialisers, so the camera is switched to threaded delivery
    // once the pipeline exists but before any test can start it.
    config_rig() : maker_camera_rig(0x0B07) { mounted->set_threaded(true); }
    // Every pipeline made here shares the rig's context and its short waits, so a recorder, a
    // player and the live pipe all see the same camera.
    std::shared_ptr<pipeline> make_pipeline() { return std::make_shared<pipeline>(ctx, fast); }
    std::shared_ptr<pipeline> pipe = make_pipeline();
    std::shared_ptr<pipeline_config> config = std::make_shared<pipeline_config>();
};

// Stream buffer iterators copy raw bytes without skipping white space. A file that cannot be
// opened gives an empty string, not an error.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file's bytes, inode and modification time: a file left alone keeps all four.
std::tuple<std::string, ino_t, time_t, long> state_of(const std::string& path) {
    // Zeroed first, so a failed stat still returns defined values. The failure is recorded by a
    // non-fatal EXPECT because a function returning a value cannot use ASSERT. The inode shows a
    // file replaced by another with the same bytes.
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {file_bytes(path), st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Answers false for whatever reason stat fails, a missing file being the one the tests rely on.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Kind, index, format, size and rate of every active stream.
std::vector<std::string> streams_of(const pipeline_profile& profile) {
    std::vector<std::string> out;
    for (const auto& p : profile.get_active_streams()) {
        // The cast result is used directly, so callers may pass only profiles whose active streams
        // are all video.
        auto v = std::dynamic_pointer_cast<video_stream_profile_interface>(p);
        // Kind and format appear as their enum numbers: depth, index 0, Z16, 640x480 at 30 gives
        // "1/0 1 640x480@30".
        out.push_back(std::to_string(p->get_stream_type()) + "/" + std::to_string(p->get_stream_index()) + " " +
                      std::to_string(p->get_format()) + " " + std::to_string(v->get_width()) + "x" +
                      std::to_string(v->get_height()) + "@" + std::to_string(p->get_framerate()));
    }
    // The order of get_active_streams() is kept, so comparing two results also compares stream
    // order.
    return out;
}

TEST(PipelineConfig, AnAbsentSerialFailsAtOnceAndCanResolveAnswersFalse) {
    config_rig rig;
    // The camera is mounted, but its serial is another one, so the text is the same as with no
    // camera at all.
    rig.config->enable_device("no-such-serial");
    EXPECT_EQ(message_of([&] { rig.config->resolve(rig.pipe, std::chrono::milliseconds(0)); }), "No device connected");
    EXPECT_FALSE(rig.config->can_resolve(rig.pipe));
    // This start uses the pipeline's own 50 ms wait, where the resolve above was given zero. Both
    // end in the same text, and the failed start leaves the pipeline unstarted, which the stop()
    // below proves.
    EXPECT_EQ(message_of([&] { rig.pipe->start(rig.config); }), "No device connected");
    EXPECT_EQ(message_of([&] { rig.pipe->stop(); }), "stop() cannot be called before start()");
}

TEST(PipelineConfig, BesideColourOnlyTheFirstInfraredDefaultIsLeftOut) {
    software_device dev;
    auto& stereo = dev.add_software_sensor("Stereo");
    auto& rgb = dev.add_software_sensor("RGB");
    int uid = 1;
    // Each call takes the next uid, so the four streams get 1 to 4 and stay distinct across both
    // sensors. Only the streams flagged here can reach the default configuration.
    auto add = [&](software_sensor& sensor, ox2_stream kind, int index, bool is_default) {
        ox2_video_stream vs{};
        vs.type = kind;
        vs.index = index;
        vs.uid = uid++;
        vs.width = 640;
        vs.height = 480;
        vs.fps = 30;
        vs.bpp = 1;
        vs.fmt = kind == OX2_STREAM_COLOR ? OX2_FORMAT_RGB8 : OX2_FORMAT_Y8;
        auto p = sensor.add_video_stream(vs);
        if (is_default) p->make_default();
    };
    // Index 0 is no default, so it neither appears in the result nor counts as the first infrared
    // default.
    add(stereo, OX2_STREAM_INFRARED, 0, false);
    add(stereo, OX2_STREAM_INFRARED, 1, true);
    add(stereo, OX2_STREAM_INFRARED, 2, true);
    add(rgb, OX2_STREAM_COLOR, 0, true);
    // The defaults are infrared 1, infrared 2 and colour 0. Colour is present, so infrared 1 is
    // dropped and infrared 2 and colour 0 remain, in that order.
    std::vector<std::pair<int, int>> kept;
    for (const auto& p : pipeline_config::get_default_configuration(dev))
        kept.emplace_back(p->get_stream_type(), p->get_stream_index());
    EXPECT_EQ(kept, (std::vector<std::pair<int, int>>{{OX2_STREAM_INFRARED, 2}, {OX2_STREAM_COLOR, 0}}));
}

TEST(PipelineConfig, AMotionDefaultProfileIsAnInternalError) {
    maker_camera_rig rig(0x0AD5);  // with the motion module: its accelerometer and gyro have defaults
    auto pipe = std::make_shared<pipeline>(rig.ctx, fast);
    auto config = std::make_shared<pipeline_config>();
    // Has to exist before the resolve, since the log line counted below is written during it.
    log_capture logs;
    // Only std::logic_error is caught, so the kind of exception is checked along with its text.
    // Anything else escapes and fails the test.
    try {
        config->resolve(pipe, std::chrono::milliseconds(0));
        FAIL() << "resolved";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Failed to resolve request. internal error");
    }
    EXPECT_EQ(logs.count("ERROR", "prof is not video_stream_profile"), 1u);
    // A failed resolve must cache nothing, or a later start could pick up a half-made profile.
    EXPECT_EQ(config->get_cached_resolved_profile(), nullptr);
}

TEST(PipelineConfig, UnservableRequestsOnEveryListedDeviceFailWithTheirOwnText) {
    config_rig rig;
    // The camera has no 123x45 mode. A device is found but cannot serve the request, which must
    // read differently from "No device connected".
    rig.config->enable_stream(OX2_STREAM_COLOR, 0, 123, 45, OX2_FORMAT_RGB8, 30);
    EXPECT_EQ(message_of([&] { rig.config->resolve(rig.pipe, std::chrono::milliseconds(0)); }),
              "Failed to resolve request. No device found that satisfies all requirements");
    EXPECT_EQ(rig.config->get_cached_resolved_profile(), nullptr);
}

TEST(PipelineConfig, CanResolveLeavesTheRecordFileAndTheCacheAlone) {
    config_rig rig;
    scratch_file existing("ox2-pipeline-record");
    {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before state_of() reads the file and its modification time.
        std::ofstream(existing.path(), std::ios::binary) << "earlier bytes";
    }
    const auto before = state_of(existing.path());
    rig.config->enable_record_to_file(existing.path());
    // can_resolve() has to run the whole match with recording configured, yet neither open the
    // file nor keep the profile it found.
    EXPECT_TRUE(rig.config->can_resolve(rig.pipe));
    EXPECT_EQ(state_of(existing.path()), before);
    EXPECT_EQ(rig.config->get_cached_resolved_profile(), nullptr);

    // The counterpart of the existing file: a path with nothing there must still have nothing
    // there after the question.
    const std::string missing = existing.path() + "-missing";
    rig.config->enable_record_to_file(missing);
    EXPECT_TRUE(rig.config->can_resolve(rig.pipe));
    EXPECT_FALSE(exists(missing));
}

// Files left beside `path` by recordings that never began.
std::vector<std::string> staged_beside(const std::string& path) {
    // The path needs a folder part: for a bare file name parent_path() is empty and the directory
    // iterator throws.
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".partial-";
    std::vector<std::string> found;
    // rfind with position 0 can match only at the start, so this is a prefix test: for "a",
    // "a.partial-1" counts and "b.a.partial-1" does not.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    return found;
}

// Whatever ends before recording begins leaves an existing record file as it was, to its
// modification time, and nothing beside it.
TEST(PipelineConfig, ARecordFileIsReplacedOnlyOnceRecordingBegins) {
    // One way to end before recording begins. act gets a fresh rig and the path of a file that
    // already holds bytes, and the loop below compares the file before and after.
    struct row {
        const char* name;
        std::function<void(config_rig&, const std::string& file)> act;
    };
    const std::vector<row> rows = {
            {"a mode no camera has",
             [](config_rig& r, const std::string& file) {
                 // The resolve inside start() fails here, so the recording never gets as far as a
                 // device.
                 r.config->enable_stream(OX2_STREAM_COLOR, 0, 123, 45, OX2_FORMAT_RGB8, 30);
                 r.config->enable_record_to_file(file);
                 EXPECT_EQ(message_of([&] { r.pipe->start(r.config); }),
                           "Failed to resolve request. No device found that satisfies all requirements");
             }},
            {"a start failing after the resolve",
             [](config_rig& r, const std::string& file) {
                 r.config->enable_record_to_file(file);
                 // Resolving first separates the two steps: the profile is cached with its
                 // recording prepared, and only then is the failure planted, so it strikes in the
                 // start and not in the resolve.
                 r.config->resolve(r.pipe, std::chrono::milliseconds(0));  // the start takes this profile
                 // With no handle the loop below would plant nothing and the start would succeed,
                 // hiding the case under test. ASSERT leaves only this lambda, and the caller's
                 // checks still run.
                 ASSERT_FALSE(r.mounted->handles(3).empty());
                 for (const auto& handle : r.mounted->handles(3)) handle->failures().inject("stream_on");
                 EXPECT_EQ(message_of([&] { r.pipe->start(r.config); }), "fake stream_on failure");
                 // A failed start also gives up the cached profile, so the next one resolves
                 // afresh.
                 EXPECT_EQ(r.config->get_cached_resolved_profile(), nullptr);
             }},
            {"a resolved profile dropped without a start",
             [](config_rig& r, const std::string& file) {
                 r.config->enable_record_to_file(file);
                 // Held in a local that dies when the lambda returns. Together with
                 // disable_all_streams() this lets go of the profile before the caller looks for
                 // staged files.
                 auto profile = r.config->resolve(r.pipe, std::chrono::milliseconds(0));
                 EXPECT_FALSE(staged_beside(file).empty());  // the recording waits beside the file
                 r.config->disable_all_streams();
             }},
    };
    for (const auto& [name, act] : rows) {
        SCOPED_TRACE(name);
        // Built anew for each row, so injected failures and cached profiles do not carry over to
        // the next.
        config_rig rig;
        scratch_file existing("ox2-pipeline-kept");
        {
            std::ofstream(existing.path(), std::ios::binary) << "earlier bytes";
        }
        const auto before = state_of(existing.path());
        // The rig outlives this call and the two checks after it, so the clean-up must come from
        // the failure or the release itself, not from destroying the pipeline or the
        // configuration.
        act(rig, existing.path());
        EXPECT_EQ(state_of(existing.path()), before);
        EXPECT_EQ(staged_beside(existing.path()), std::vector<std::string>{});
    }
}

// The frames a recording file holds, read as a played file reads them.
size_t frames_in(const std::string& path) {
    ros_reader reader(path, nullptr);
    std::vector<device_serializer::stream_identifier> streams;
    const auto description = reader.query_device_description(device_serializer::nanoseconds(0));
    // A played file delivers only enabled streams, so an identifier is built for every profile of
    // every sensor. The sensor index comes from the snapshot, not from the position in the list.
    for (const auto& sensor : description.get_sensors_snapshots())
        for (const auto& p : sensor.get_stream_profiles())
            streams.push_back({0, sensor.get_sensor_index(), p->get_stream_type(),
                               static_cast<uint32_t>(p->get_stream_index())});
    reader.enable_stream(streams);
    size_t frames = 0;
    // Reads until the end-of-file marker. Records that are neither a frame nor the marker are
    // passed over without being counted.
    for (auto r = reader.read_next_data(); !r->as<device_serializer::serialized_end_of_file>();
         r = reader.read_next_data())
        if (r->as<device_serializer::serialized_frame>()) ++frames;
    return frames;
}

// The configuration and the profile of a start both stay alive, as handles of an application
// would: stop alone completes the file, and the next start resolves again and records anew.
TEST(PipelineConfig, StopCompletesTheRecordingAndTheNextStartRecordsANewFile) {
    config_rig rig;
    scratch_file file("ox2-pipeline-stopped-recording");
    rig.config->enable_record_to_file(file.path());
    const auto first = rig.pipe->start(rig.config);
    // Ten sets handed out mean at least ten recorded frames. The file may hold more, as a set can
    // carry several frames and some may be written without being handed out, hence the lower bound
    // below.
    for (int n = 0; n < 10; ++n) rig.pipe->wait_for_frames(2000);
    rig.pipe->stop();
    size_t recorded = 0;
    // The file is read while the profile and configuration are still alive, so it can be readable
    // only if stop() finished it. ASSERT, since the count means nothing after a throw.
    ASSERT_NO_THROW(recorded = frames_in(file.path()));
    EXPECT_GE(recorded, 10u);
    // Kept to show later that the second recording took the place of the first file instead of
    // writing into it.
    const auto first_file = std::get<ino_t>(state_of(file.path()));

    const auto second = rig.pipe->start(rig.config);
    // The same configuration must give a new profile. The cached one belongs to a recording
    // already completed.
    EXPECT_NE(second, first);
    for (int n = 0; n < 3; ++n) rig.pipe->wait_for_frames(2000);
    rig.pipe->stop();
    EXPECT_NE(std::get<ino_t>(state_of(file.path())), first_file);
    ASSERT_NO_THROW(recorded = frames_in(file.path()));
    EXPECT_GE(recorded, 3u);
}

TEST(PipelineConfig, PlayingAndRecordingExcludeEachOther) {
    config_rig rig;
    const std::string both = "Configuring both device from file, and record to file is unsupported";
    // Nothing here creates either file. The conflict is reported from the settings alone, by the
    // setter and by start_with_record().
    rig.config->enable_device_from_file("/tmp/in.bag", false);
    EXPECT_EQ(message_of([&] { rig.config->enable_record_to_file("/tmp/out.bag"); }), both);
    EXPECT_EQ(message_of([&] { rig.pipe->start_with_record(rig.config, "/tmp/out.bag"); }), both);
    // The refused start_with_record() must leave the pipeline unstarted.
    EXPECT_EQ(message_of([&] { rig.pipe->get_active_profile(); }),
              "get_active_profile() can only be called between a start() and a following stop()");
    // After this call recording is accepted, so the exclusion can be tried in the opposite order:
    // record first, then play.
    rig.config->enable_device_from_file("", false);
    rig.config->enable_record_to_file("/tmp/out.bag");
    EXPECT_EQ(message_of([&] { rig.config->enable_device_from_file("/tmp/in.bag", true); }), both);
}

TEST(PipelineConfig, AnUnwritableRecordFileIsNamedAsConfigured) {
    config_rig rig;
    scratch_file not_a_folder("ox2-pipeline-unwritable");
    // Nothing can be created below a path that is not a folder, whatever the permissions of the
    // user running the test.
    const std::string path = not_a_folder.path() + "/out.bag";
    rig.config->enable_record_to_file(path);
    // The message has to show the configured path, not the name of the ".partial-" file staged
    // beside it.
    EXPECT_EQ(message_of([&] { rig.config->resolve(rig.pipe, std::chrono::milliseconds(0)); }),
              "Error opening file: " + path);
}

TEST(PipelineConfig, AFileThatIsNoRecordingNamesTheReadersReason) {
    config_rig rig;
    scratch_file junk("ox2-pipeline-junk");
    {
        std::ofstream(junk.path(), std::ios::binary) << "not a recording";
    }
    rig.config->enable_device_from_file(junk.path(), false);
    const auto text = message_of([&] { rig.config->resolve(rig.pipe, std::chrono::milliseconds(0)); });
    const std::string prefix = "Failed to resolve request. Request to enable_device_from_file(\"" + junk.path() +
                               "\") was invalid, Reason: Failed to create ros reader: ";
    // Only the part up to the reader's own reason is fixed. substr() returns a shorter text whole,
    // so a different message fails the comparison and is printed, not thrown on.
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << text;
}

// Records a few frame sets of `config` from the camera into `file`.
void record(config_rig& rig, const std::string& file, int sets = 5) {
    auto recorder = rig.make_pipeline();
    // A copy, so that recording neither adds a record file to the caller's configuration nor
    // replaces its cached profile.
    auto config = std::make_shared<pipeline_config>(*rig.config);
    auto profile = recorder->start_with_record(config, file);
    for (int n = 0; n < sets; ++n) recorder->wait_for_frames(2000);
    // stop() completes the file, so callers can play it as soon as this returns, though the
    // profile is still held here.
    recorder->stop();
}

TEST(PipelineConfig, ARecordedFilePlaysWithTheSameStreams) {
    config_rig rig;
    scratch_file file("ox2-pipeline-recorded");
    // Taken before the recording, as the reference for the streams and the serial number the
    // played file must report.
    const auto live = rig.config->resolve(rig.pipe, std::chrono::milliseconds(0));
    const auto live_streams = streams_of(*live);
    const auto serial = live->get_device()->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER);
    record(rig, file.path());

    auto played = std::make_shared<pipeline_config>();
    played->enable_device_from_file(file.path(), false);
    auto player = rig.make_pipeline();
    auto profile = player->start(played);
    EXPECT_NE(std::dynamic_pointer_cast<playback_device>(profile->get_device()), nullptr);
    // Compared in order as well, so playback must list the streams just as the live camera did.
    EXPECT_EQ(streams_of(*profile), live_streams);
    EXPECT_NO_THROW(player->wait_for_frames(2000));

    // A second configuration on the same file shares the context's playback device.
    auto again = std::make_shared<pipeline_config>();
    again->enable_device_from_file(file.path(), false);
    // Index -1, zero sizes and rate and the ANY format leave everything open but the kind. Just
    // one depth stream must then be chosen, where the start above took all the defaults.
    again->enable_stream(OX2_STREAM_DEPTH, -1, 0, 0, OX2_FORMAT_ANY, 0);
    // Resolved while the player is still streaming from the same file, so sharing must not disturb
    // either side.
    auto second = again->resolve(player, std::chrono::milliseconds(0));
    EXPECT_EQ(second->get_device()->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER), serial);
    ASSERT_EQ(second->get_active_streams().size(), 1u);
    player->stop();

    auto conflicting = std::make_shared<pipeline_config>();
    conflicting->enable_device_from_file(file.path(), false);
    // The file stays configured while a serial is asked for that it does not hold. Below, the
    // recorded serial takes the place of "B" and the same configuration resolves.
    conflicting->enable_device("B");
    EXPECT_EQ(message_of([&] { conflicting->resolve(player, std::chrono::milliseconds(0)); }),
              "Failed to resolve request. Conflic between enable_device_from_file(\"" + file.path() +
                      "\") and enable_device(\"B\"), File contains device with different serial number (" + serial +
                      "\")");
    conflicting->enable_device(serial);
    EXPECT_NO_THROW(conflicting->resolve(player, std::chrono::milliseconds(0)));
}

TEST(PipelineConfig, ARepeatedFileRestartsAtItsEndAndStopEndsTheRepeats) {
    config_rig rig;
    scratch_file file("ox2-pipeline-repeat");
    // Three sets make a pass short, so several ends of file come quickly.
    record(rig, file.path(), 3);
    for (const bool repeat : {true, false}) {
        auto played = std::make_shared<pipeline_config>();
        played->enable_device_from_file(file.path(), repeat);
        auto player = rig.make_pipeline();
        auto profile = player->start(played);
        auto device = std::dynamic_pointer_cast<playback_device>(profile->get_device());
        ASSERT_NE(device, nullptr);
        // Atomic, as the status callback may run on a playback thread while this one reads the
        // count.
        std::atomic<int> ends{0};
        const int token = device->playback_status_changed.subscribe([&](ox2_playback_status status) {
            if (status == OX2_PLAYBACK_STATUS_STOPPED) ++ends;
        });
        if (repeat) {
            // Waits must keep succeeding across every restart. The bound of 1000 ends the loop if
            // the file never reaches its end three times.
            for (int n = 0; n < 1000 && ends < 3; ++n) ASSERT_NO_THROW(player->wait_for_frames(3000)) << n;
            EXPECT_GE(ends.load(), 3);
            player->stop();
            // A restart still pending at the stop would show within this time, as a status other
            // than stopped or a sensor streaming again.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // longer than a pass
            EXPECT_EQ(device->get_current_status(), OX2_PLAYBACK_STATUS_STOPPED);
            for (size_t i = 0; i < device->get_sensors_count(); ++i)
                EXPECT_FALSE(device->get_sensor(i).is_streaming()) << "sensor " << i << " reopened after stop";
        } else {
            // message_of() gives this text when nothing is thrown, so the loop goes on through the
            // recorded sets and ends at the first failing wait.
            std::string last = "(no exception)";
            for (int n = 0; n < 1000 && last == "(no exception)"; ++n)
                last = message_of([&] { player->wait_for_frames(500); });
            EXPECT_EQ(last, "Frame didn't arrived within 500");
            // Without repeat the end is reached exactly once, and the later waits time out instead
            // of starting another pass.
            EXPECT_EQ(ends.load(), 1);
            player->stop();
        }
        // The callback refers to the local counter, so it is removed before that goes out of
        // scope: the device may live on.
        device->playback_status_changed.unsubscribe(token);
    }
}

TEST(PipelineConfig, ALostCameraThatNeverReturnsStopsThePipeline) {
    config_rig rig;
    rig.pipe->start(rig.config);
    rig.pipe->wait_for_frames(2000);
    rig.mounted->unplug();
    std::string text;
    // Sets queued before the unplug and plain timeouts may come first, so up to 50 waits are
    // allowed until the disconnection is reported.
    for (int n = 0; n < 50 && text.find("Device disconnected") == std::string::npos; ++n)
        text = message_of([&] { rig.pipe->wait_for_frames(1000); });
    // The trailing 1000 is the timeout of the failing wait, appended to the text.
    EXPECT_EQ(text, "Device disconnected. Failed to recconect: No device connected1000");
    EXPECT_EQ(message_of([&] { rig.pipe->wait_for_frames(10); }), "wait_for_frames cannot be called before start()");
    EXPECT_EQ(message_of([&] { rig.pipe->poll_for_frames(nullptr); }), "poll_for_frames cannot be called before start()");

    // Plugged back, the same configuration finds the camera anew: the lost device's profile is
    // not started again.
    auto replugged = ox2_cameras::mount(rig.backend, std::make_shared<ox2_cameras::camera_model>(0x0B07));
    replugged->set_threaded(true);
    // Waits up to two seconds for a device, as the camera has only just come back. The rig's own
    // pipelines give up after 50 ms.
    auto patient = std::make_shared<pipeline>(rig.ctx, pipeline::resolve_policy{std::chrono::milliseconds(2000), 3});
    EXPECT_NO_THROW(patient->start(rig.config));
    EXPECT_NO_THROW(patient->wait_for_frames(2000));
}

// The depth frame's number in a frame set.
unsigned long long depth_number(const frame_holder& set) {
    // A frame that is no composite gives null here. The loop is then skipped and the answer is 0,
    // as for a set without depth.
    auto parts = as_composite(set.frame);
    for (size_t i = 0; parts && i < parts->get_embedded_frames_count(); ++i)
        if (parts->get_frame(i)->get_stream()->get_stream_type() == OX2_STREAM_DEPTH)
            return parts->get_frame(i)->get_frame_number();
    return 0;
}

TEST(PipelineConfig, ALostCameraNeverTruncatesARecordingAndCompletesIt) {
    config_rig rig;
    scratch_file file("ox2-pipeline-lost-recording");
    // The profile, as a handle of the application would, keeps the record device alive.
    const auto profile = rig.pipe->start_with_record(rig.config, file.path());
    unsigned long long last_live = 0;
    for (int n = 0; n < 3; ++n) last_live = depth_number(rig.pipe->wait_for_frames(2000));
    rig.mounted->unplug();
    std::string text;
    for (int n = 0; n < 50 && text.empty(); ++n) {
        try {
            // The maximum, since a set without depth counts as 0 and must not lower the last
            // number seen.
            last_live = std::max(last_live, depth_number(rig.pipe->wait_for_frames(1000)));
        } catch (const std::exception& e) {
            // Timeouts are ignored and the wait repeated. Only the disconnection ends the loop.
            if (std::string(e.what()).find("Device disconnected") != std::string::npos) text = e.what();
        }
    }
    EXPECT_EQ(text, "Device disconnected. Failed to recconect: recording to \"" + file.path() +
                            "\" cannot continue after the device was lost1000");
    EXPECT_EQ(rig.config->get_cached_resolved_profile(), nullptr);  // a lost device's profile is not reused

    // Not made anew by a second record device, and complete: it plays up to the last set seen.
    auto played = std::make_shared<pipeline_config>();
    // Played without repeat, so the waits below fail at the end of the file and the loop can
    // finish.
    played->enable_device_from_file(file.path(), false);
    auto player = rig.make_pipeline();
    player->start(played);
    unsigned long long last_played = 0;
    for (;;) {
        try {
            last_played = std::max(last_played, depth_number(player->wait_for_frames(1000)));
        } catch (const std::exception&) {
            break;  // the end of the file
        }
    }
    // At least, not equal: the file may hold frames that were recorded but never handed out.
    EXPECT_GE(last_played, last_live);
    player->stop();
}

}  // namespace

namespace {

TEST(PipelineConfig, ACameraPluggedBackStreamsFromANewDevice) {
    config_rig rig;
    auto pipe = std::make_shared<pipeline>(rig.ctx, pipeline::resolve_policy{std::chrono::milliseconds(2000), 3});
    // Holding the old device keeps its address from being reused, so the pointer comparison below
    // tells a new device reliably.
    const auto before = pipe->start(rig.config)->get_device();
    pipe->wait_for_frames(2000);
    rig.mounted->unplug();
    // Back before the wait notices: the lost mount's handles stay valid meanwhile.
    auto replugged = ox2_cameras::mount(rig.backend, std::make_shared<ox2_cameras::camera_model>(0x0B07));
    replugged->set_threaded(true);
    // A set already queued before the unplug may still come first.
    bool moved = false;
    for (int n = 0; n < 50 && !moved; ++n) {
        // Timeouts are tolerated while the pipeline reconnects, but a reported disconnection is
        // fatal: with the camera back in time the application must not notice the loss.
        const std::string text = message_of([&] { pipe->wait_for_frames(1000); });
        ASSERT_EQ(text.find("Device disconnected"), std::string::npos) << text;
        // A successful wait alone may be an old queued set. Only together with a changed device
        // does it prove the move.
        moved = text == "(no exception)" && pipe->get_active_profile()->get_device() != before;
    }
    EXPECT_TRUE(moved);
    EXPECT_NO_THROW(pipe->wait_for_frames(2000));

    // The configuration still holds the lost device's profile: a start resolves again instead.
    pipe->stop();
    EXPECT_NO_THROW(pipe->start(rig.config));
    EXPECT_NO_THROW(pipe->wait_for_frames(2000));
}

// A set's depth and colour frame numbers.
std::pair<unsigned long long, unsigned long long> numbers_of(const frame_holder& set) {
    std::pair<unsigned long long, unsigned long long> numbers{0, 0};
    auto parts = as_composite(set.frame);
    for (size_t i = 0; parts && i < parts->get_embedded_frames_count(); ++i) {
        const auto* part = parts->get_frame(i);
        // Every kind but depth lands in the second number, so this suits sets of depth and colour
        // only. A missing part stays 0.
        const auto kind = part->get_stream()->get_stream_type();
        (kind == OX2_STREAM_DEPTH ? numbers.first : numbers.second) = part->get_frame_number();
    }
    return numbers;
}

// Starts `player` on a repeated file `times` times, each for a few sets, and stops it again at
// once: every start hands out its sets from the file in order, none twice.
void start_and_stop_repeatedly(pipeline& player, const std::shared_ptr<pipeline_config>& played, int times) {
    for (int start = 0; start < times; ++start) {
        SCOPED_TRACE(start);
        player.start(played);
        // Reset for every start, as each run is checked for order on its own. The first set must
        // differ from the zero pair too.
        std::pair<unsigned long long, unsigned long long> previous{0, 0};
        for (int n = 0; n < 5; ++n) {
            // After {4, 4}, a set {4, 5} passes since one stream may repeat, {4, 4} fails as a
            // whole set handed out twice, and {3, 5} fails because depth went back.
            const auto numbers = numbers_of(player.wait_for_frames(2000));
            // Either stream may be repeated into a set, never a whole set.
            EXPECT_NE(numbers, previous) << "set " << n;
            EXPECT_GE(numbers.first, previous.first) << "set " << n;
            EXPECT_GE(numbers.second, previous.second) << "set " << n;
            previous = numbers;
        }
        player.stop();
    }
}

TEST(PipelineConfig, ARepeatedFileStartedAgainAtOnceHandsOutEachSetOnce) {
    config_rig rig;
    scratch_file file("ox2-pipeline-restarted");
    record(rig, file.path(), 30);  // longer than a start reads: no repeat within one
    auto played = std::make_shared<pipeline_config>();
    played->enable_device_from_file(file.path(), true);
    // The temporary pipeline lives until the call returns. All 20 starts run on it and on one
    // configuration, so what a stop leaves behind would show in the next start.
    start_and_stop_repeatedly(*rig.make_pipeline(), played, 20);
}

TEST(PipelineConcurrency, RepeatedFilesStartedAgainAtOnceOnFourThreadsHandOutEachSetOnce) {
    config_rig rig;
    scratch_file file("ox2-pipeline-restarted-threads");
    record(rig, file.path(), 30);
    std::vector<std::thread> players;
    for (int t = 0; t < 4; ++t)
        players.emplace_back([&] {
            // Each thread has its own context and backend, so no playback device is shared between
            // them. The recorded file is what they have in common, and they only read it.
            auto ctx = std::make_shared<context>(std::make_shared<fake_backend>());
            auto player = std::make_shared<pipeline>(ctx, fast);
            auto played = std::make_shared<pipeline_config>();
            played->enable_device_from_file(file.path(), true);
            start_and_stop_repeatedly(*player, played, 20);
        });
    // Joined before the file and the rig go out of scope, since the threads refer to the file's
    // path.
    for (auto& player : players) player.join();
}

TEST(PipelineConcurrency, StopRacesEndOfFileRestartsAndFramesInFlight) {
    config_rig rig;
    scratch_file file("ox2-pipeline-race");
    // Only two sets, so the end of the file and its restart fall close to nearly every stop.
    record(rig, file.path(), 2);
    auto played = std::make_shared<pipeline_config>();
    played->enable_device_from_file(file.path(), true);
    auto player = rig.make_pipeline();
    auto live = rig.make_pipeline();
    for (int n = 0; n < 200; ++n) {
        player->start(played);
        // Odd rounds wait up to 50 ms before stopping, even ones stop straight after the start. A
        // timeout is as good as a set here, so the text is dropped.
        if (n % 2) message_of([&] { player->wait_for_frames(50); });
        player->stop();
        // Rounds 0, 20 and so on up to 180, ten live runs in all. The test has no expectations: it
        // passes if nothing throws, crashes or hangs.
        if (n % 20 == 0) {  // a live camera's frames in flight at its stop
            live->start(rig.config);
            live->wait_for_frames(2000);
            live->stop();
        }
    }
}

}  // namespace

namespace {

TEST(PipelineConfig, AStartFailingAfterASensorOpenedLeavesEveryoneIdle) {
    config_rig rig;
    // A full run first, so the failure below meets a pipeline and a configuration that have
    // already worked.
    rig.pipe->start(rig.config);
    rig.pipe->stop();
    for (const auto& handle : rig.mounted->handles(3)) handle->failures().inject("stream_on");
    // Any text will do. What matters is the state left behind, checked by the stop() and the new
    // start that follow.
    EXPECT_NE(message_of([&] { rig.pipe->start(rig.config); }), "(no exception)");
    EXPECT_EQ(message_of([&] { rig.pipe->stop(); }), "stop() cannot be called before start()");
    auto profile = rig.pipe->start(rig.config);  // the depth sensor was stopped and closed again
    EXPECT_NO_THROW(rig.pipe->wait_for_frames(2000));
}

}  // namespace
