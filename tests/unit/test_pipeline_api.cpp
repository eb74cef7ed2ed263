// The pipeline through the exported functions, over the simulated stereo camera with colour.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "liborvix2/ox2.h"
#include "maker-camera-rig.h"
#include "products.h"

using namespace ox2_test;

namespace {

// The error of the last call, freed when replaced.
struct error_slot {
    ox2_error* e = nullptr;
    ~error_slot() { clear(); }
    // Lets a test write &err where the API wants an ox2_error**. Taking the address frees the
    // previous error, so its text must be read before err is passed to the next call.
    ox2_error** operator&() {
        clear();
        return &e;
    }
    void clear() {
        if (e) ox2_free_error(e);
        // Cleared so that the destructor or the next use does not free the same error again.
        e = nullptr;
    }
    // Returns a copy, so the text stays valid after the error is freed.
    std::string text() const { return e ? ox2_get_error_message(e) : "(no error)"; }
    int type() const { return e ? ox2_get_liborvix_exception_type(e) : -1; }
};

struct stream_seen {
    ox2_stream kind;
    ox2_format format;
    int index;
    int width, height, fps;
    bool operator==(const stream_seen& o) const {
        return kind == o.kind && format == o.format && index == o.index && width == o.width &&
               height == o.height && fps == o.fps;
    }
};

stream_seen describe(const ox2_stream_profile* p) {
    // Errors are ignored in this helper, so the fields start at zero rather than at random values.
    // The unique id is fetched only because the call reports it along with the rest.
    stream_seen s{};
    int uid;
    ox2_get_stream_profile_data(p, &s.kind, &s.format, &s.index, &uid, &s.fps, nullptr);
    ox2_get_video_stream_resolution(p, &s.width, &s.height, nullptr);
    return s;
}

std::vector<stream_seen> streams_of(ox2_pipeline_profile* profile) {
    std::vector<stream_seen> out;
    ox2_stream_profile_list* list = ox2_pipeline_profile_get_streams(profile, nullptr);
    for (int i = 0; i < ox2_get_stream_profiles_count(list, nullptr); ++i)
        out.push_back(describe(ox2_get_stream_profile(list, i, nullptr)));
    ox2_delete_stream_profiles_list(list);
    return out;
}

// (stream kind, frame number) of every frame of a set.
std::vector<std::pair<int, unsigned long long>> parts_of(ox2_frame* set) {
    std::vector<std::pair<int, unsigned long long>> out;
    for (int i = 0; i < ox2_embedded_frames_count(set, nullptr); ++i) {
        // Each extracted frame is a handle of its own and is released here, separately from the
        // set, which remains the caller's.
        ox2_frame* f = ox2_extract_frame(set, i, nullptr);
        out.emplace_back(describe(ox2_get_frame_stream_profile(f, nullptr)).kind, ox2_get_frame_number(f, nullptr));
        ox2_release_frame(f);
    }
    return out;
}

// With threaded set, the camera streams by itself once started. Without it, frames come only from
// emit(), which lets a test decide exactly what has arrived.
struct pipeline_rig : maker_camera_rig {
    explicit pipeline_rig(bool threaded = true) : maker_camera_rig(0x0B07) { mounted->set_threaded(threaded); }
    // Deletes whatever the members hold at the end. A test that deletes the profile or the
    // pipeline itself must then set the member to null or to a new handle, or it would be deleted
    // twice.
    ~pipeline_rig() {
        ox2_delete_pipeline_profile(profile);
        ox2_delete_pipeline(pipe);
    }
    void start() {
        // Overwrites the stored profile without deleting it, so an earlier one has to be deleted
        // before a second start.
        profile = ox2_pipeline_start(pipe, &err);
        ASSERT_NE(profile, nullptr) << err.text();
    }
    // One frame of the started depth (interface 0) or colour (interface 3) stream, on this thread.
    void emit(ox2_stream kind) {
        // Takes size and rate from the running profile, so the emitted mode fits whatever the
        // pipeline chose. A kind that was not started matches nothing and emits nothing.
        for (const auto& s : streams_of(profile))
            if (s.kind == kind)
                mounted->emit(kind == OX2_STREAM_DEPTH ? 0 : 3,
                              ox2_cameras::mode(s.width, s.height, s.fps, kind == OX2_STREAM_DEPTH ? "Z16 " : "YUYV"));
    }
    error_slot err;
    // The base class is constructed before the members, so its handle is ready when the pipeline
    // is made from it.
    ox2_pipeline* pipe = ox2_create_pipeline(handle, nullptr);
    ox2_pipeline_profile* profile = nullptr;
};

TEST(PipelineApi, CallsOutOfSequenceAreRefused) {
    pipeline_rig rig;
    ox2_frame* f = nullptr;
    const std::vector<std::pair<std::function<void(ox2_error**)>, std::string>> calls = {
            {[&](ox2_error** e) { ox2_pipeline_stop(rig.pipe, e); }, "stop() cannot be called before start()"},
            {[&](ox2_error** e) { EXPECT_EQ(ox2_pipeline_get_active_profile(rig.pipe, e), nullptr); },
             "get_active_profile() can only be called between a start() and a following stop()"},
            {[&](ox2_error** e) { EXPECT_EQ(ox2_pipeline_wait_for_frames(rig.pipe, 10, e), nullptr); },
             "wait_for_frames cannot be called before start()"},
            {[&](ox2_error** e) { EXPECT_EQ(ox2_pipeline_poll_for_frames(rig.pipe, &f, e), 0); },
             "poll_for_frames cannot be called before start()"},
    };
    for (int round = 0; round < 2; ++round) {  // on a new pipeline, then after a start and a stop
        for (const auto& call : calls) {
            // Passing &rig.err drops the error of the previous call, so the text and type checked
            // next belong to this one.
            call.first(&rig.err);
            EXPECT_EQ(rig.err.text(), call.second);
            EXPECT_EQ(rig.err.type(), OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
        }
        rig.start();
        // The refused second start must not disturb the first, which the stop below shows by
        // succeeding.
        EXPECT_EQ(ox2_pipeline_start(rig.pipe, &rig.err), nullptr);
        EXPECT_EQ(rig.err.text(), "start() cannot be called before stop()");
        EXPECT_EQ(rig.err.type(), OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
        ox2_pipeline_stop(rig.pipe, &rig.err);
        EXPECT_EQ(rig.err.e, nullptr) << rig.err.text();
        ox2_delete_pipeline_profile(rig.profile);
        // The destructor would otherwise delete this profile a second time after the last round.
        rig.profile = nullptr;
    }
}

TEST(PipelineApi, TheDefaultStartStreamsDepthAndColour) {
    pipeline_rig rig;
    rig.start();
    const auto streams = streams_of(rig.profile);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].kind, OX2_STREAM_DEPTH);
    EXPECT_EQ(streams[1].kind, OX2_STREAM_COLOR);
    // Several sets in a row show that every set is complete and in the same order, not just the
    // first one.
    for (int n = 0; n < 3; ++n) {
        ox2_frame* set = ox2_pipeline_wait_for_frames(rig.pipe, 2000, &rig.err);
        ASSERT_NE(set, nullptr) << rig.err.text();
        const auto parts = parts_of(set);
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0].first, OX2_STREAM_DEPTH);
        EXPECT_EQ(parts[1].first, OX2_STREAM_COLOR);
        ox2_release_frame(set);
    }
}

TEST(PipelineApi, AllStreamsTakeDepthOneInfraredAndColourBySensor) {
    pipeline_rig rig;
    ox2_config* config = ox2_create_config(nullptr);
    // No stream is named one by one, so the pipeline has to pick a profile for each of them. The
    // expected list follows the sensors: depth and infrared first, then colour.
    ox2_config_enable_all_stream(config, nullptr);
    rig.profile = ox2_pipeline_start_with_config(rig.pipe, config, &rig.err);
    ASSERT_NE(rig.profile, nullptr) << rig.err.text();
    const std::vector<stream_seen> expected = {{OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 0, 640, 480, 30},
                                               {OX2_STREAM_INFRARED, OX2_FORMAT_Y8, 1, 640, 480, 30},
                                               {OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 0, 640, 480, 30}};
    const auto streams = streams_of(rig.profile);
    ASSERT_EQ(streams.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(streams[i].kind, expected[i].kind) << i;
        EXPECT_EQ(streams[i].format, expected[i].format) << i;
        EXPECT_EQ(streams[i].index, expected[i].index) << i;
        EXPECT_EQ(streams[i].width, expected[i].width) << i;
    }
    // The config handle is deleted while the pipeline is still running, which does not need it
    // after the start.
    ox2_delete_config(config);
}

TEST(PipelineApi, PollGivesEachSetOnceAndNoneBeforeEveryStreamDelivered) {
    pipeline_rig rig(false);
    rig.start();
    ox2_frame* set = nullptr;
    // Once the pipeline is started, having no set yet is a plain 0 and not an error.
    EXPECT_EQ(ox2_pipeline_poll_for_frames(rig.pipe, &set, &rig.err), 0);
    rig.emit(OX2_STREAM_DEPTH);
    rig.emit(OX2_STREAM_DEPTH);
    // Two depth frames do not make up for the missing colour frame, so this wait has to run out.
    EXPECT_EQ(ox2_pipeline_wait_for_frames(rig.pipe, 200, &rig.err), nullptr) << "a set before colour delivered";
    rig.emit(OX2_STREAM_COLOR);
    set = ox2_pipeline_wait_for_frames(rig.pipe, 2000, &rig.err);
    ASSERT_NE(set, nullptr) << rig.err.text();
    EXPECT_EQ(parts_of(set).size(), 2u);
    ox2_release_frame(set);
    // Three frames went in, two of depth and one of colour, but they made one set, and the wait
    // above has already taken it.
    EXPECT_EQ(ox2_pipeline_poll_for_frames(rig.pipe, &set, &rig.err), 0) << "one set given twice";

    EXPECT_EQ(ox2_pipeline_poll_for_frames(rig.pipe, nullptr, &rig.err), 0);
    EXPECT_EQ(rig.err.text(), "null pointer passed for argument \"output_frame\"");
    // Depth has delivered before, so a single colour frame is now enough for a set.
    rig.emit(OX2_STREAM_COLOR);  // one more set, and only one
    // The argument check has to come before the queue is touched. Repeating the call gives the set
    // time to arrive, so that later polls meet one that is waiting and must leave it there.
    for (int n = 0; n < 20; ++n) EXPECT_EQ(ox2_pipeline_poll_for_frames(rig.pipe, nullptr, &rig.err), 0);
    set = ox2_pipeline_wait_for_frames(rig.pipe, 2000, &rig.err);
    EXPECT_NE(set, nullptr) << "a null output took the set: " << rig.err.text();
    ox2_release_frame(set);
}

TEST(PipelineApi, AStalledCameraTimesOutWithTheTimeOutInTheText) {
    pipeline_rig rig(false);
    rig.start();
    EXPECT_EQ(ox2_pipeline_wait_for_frames(rig.pipe, 100, &rig.err), nullptr);
    EXPECT_EQ(rig.err.text(), "Frame didn't arrived within 100");
    // A time-out of zero must return with the same error and not wait without end.
    EXPECT_EQ(ox2_pipeline_wait_for_frames(rig.pipe, 0, &rig.err), nullptr);
    EXPECT_EQ(rig.err.text(), "Frame didn't arrived within 0");
}

TEST(PipelineApi, AnAbsentSerialFailsToResolveAtOnceAndCanResolveReportsNoError) {
    pipeline_rig rig;
    ox2_config* config = ox2_create_config(nullptr);
    ox2_config_enable_device(config, "no-such-serial", nullptr);
    // The bound of 2500 ms is half the 5000 ms a start would wait, which leaves room for a slow
    // machine but still catches a resolution that waits.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(ox2_config_resolve(config, rig.pipe, &rig.err), nullptr);
    EXPECT_EQ(rig.err.text(), "No device connected");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(2500))  // a start waits 5000
            << "the resolution waited for the device";
    // Uses the config that has just failed. Here the same failure becomes a 0 without an error,
    // and since &rig.err dropped the earlier one, a null below speaks for this call.
    EXPECT_EQ(ox2_config_can_resolve(config, rig.pipe, &rig.err), 0);
    EXPECT_EQ(rig.err.e, nullptr) << rig.err.text();
    ox2_delete_config(config);
}

TEST(PipelineApi, AProfileHandleOutlivesItsPipeline) {
    pipeline_rig rig;
    rig.start();
    ox2_delete_pipeline(rig.pipe);  // the last handle of a started pipeline: it stops
    rig.pipe = nullptr;
    // The profile still has to give out the device although its pipeline is gone.
    ox2_device* dev = ox2_pipeline_profile_get_device(rig.profile, &rig.err);
    ASSERT_NE(dev, nullptr) << rig.err.text();
    // The text is only looked at while the device handle exists, so its deletion comes afterwards.
    const char* serial = ox2_get_device_info(dev, OX2_CAMERA_INFO_SERIAL_NUMBER, &rig.err);
    EXPECT_NE(serial, nullptr) << rig.err.text();
    ox2_delete_device(dev);
    // The pointer is not set to null here because start() below gives it a new value.
    ox2_delete_pipeline_profile(rig.profile);
    // The sensors were closed: a new pipeline starts them again.
    rig.pipe = ox2_create_pipeline(rig.handle, nullptr);
    rig.start();
}

}  // namespace
