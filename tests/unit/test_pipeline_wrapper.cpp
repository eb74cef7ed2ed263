// The C++ wrapper's pipeline, configuration and resolved profile over the simulated stereo camera.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "liborvix2/ox2.hpp"
#include "maker-camera-rig.h"

using namespace ox2_test;

namespace {

// A wrapper context of its own over the rig's context.
struct wrapped_context : ox2::context {
    // The new handle is built from the rig's own shared pointer, so the wrapper pipeline finds the
    // rig's simulated camera instead of the machine's real devices.
    explicit wrapped_context(const std::shared_ptr<liborvix::context>& ctx) : ox2::context(new ox2_context{ctx}) {}
};

TEST(PipelineWrapper, StartsAConfigurationAndHandsOutFrameSets) {
    maker_camera_rig rig(0x0B07);
    rig.mounted->set_threaded(true);
    ox2::pipeline pipe(wrapped_context(rig.ctx));
    // A stop without a start before it is a wrong call order and throws; the pipeline can still be
    // started afterwards.
    EXPECT_THROW(pipe.stop(), ox2::wrong_api_call_sequence_error);

    ox2::config cfg;
    // Depth is the sole stream asked for, which is why the profile lists one stream and each set
    // checked below holds one frame.
    cfg.enable_stream(OX2_STREAM_DEPTH);
    EXPECT_TRUE(cfg.can_resolve(pipe));
    ox2::pipeline_profile profile = pipe.start(cfg);
    const auto streams = profile.get_streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].stream_type(), OX2_STREAM_DEPTH);
    EXPECT_TRUE(profile.get_device());

    ox2::frameset set = pipe.wait_for_frames(2000);
    EXPECT_EQ(set.size(), 1u);
    // A poll returns false while no set is ready, so the loop spins until the camera thread has
    // delivered the next one.
    while (!pipe.poll_for_frames(&set)) {
    }
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(pipe.get_active_profile());
    pipe.stop();

    // The serial is added to the configuration that resolved above, so the depth request still
    // fits and the serial alone makes it unresolvable. can_resolve answers false where resolve
    // throws.
    cfg.enable_device("no-such-serial");
    EXPECT_FALSE(cfg.can_resolve(pipe));
    EXPECT_THROW(cfg.resolve(pipe), ox2::error);
}

// The statuses a playback's callback heard, in order.
struct status_log {
    void add(ox2_playback_status status) {
        std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(status);
        changed.notify_all();
    }
    // Looks at the newest status only: one that another has already followed is not found. After
    // PAUSED, PLAYING, STOPPED a wait for STOPPED returns at once, while a wait for PAUSED gives
    // false after 30 seconds.
    bool wait_for(ox2_playback_status status) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return !heard.empty() && heard.back() == status; });
    }
    std::vector<ox2_playback_status> all() {
        // Returns a copy made under the lock, so the caller can edit and compare it while the
        // callback goes on adding.
        std::lock_guard<std::mutex> lock(mutex);
        return heard;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ox2_playback_status> heard;
};

// A pipeline's played file through the wrapper alone: a playback view of its device pauses,
// seeks and resumes it, and its status and status callback tell the end of a file played once.
TEST(PipelineWrapper, APlayedFileIsPausedSeekedAndFollowedToItsEndThroughAPlaybackView) {
    // The callback captures this pointer by value, so the log lives as long as the callback does.
    auto statuses = std::make_shared<status_log>();
    ox2::pipeline pipe;
    ox2::config cfg;
    cfg.enable_device_from_file(OX2_SHIPPED_SCENE, false);
    const ox2::playback played(pipe.start(cfg).get_device());
    played.set_status_changed_callback([statuses](ox2_playback_status status) { statuses->add(status); });
    pipe.wait_for_frames();
    EXPECT_EQ(played.current_status(), OX2_PLAYBACK_STATUS_PLAYING);

    played.pause();
    EXPECT_EQ(played.current_status(), OX2_PLAYBACK_STATUS_PAUSED);
    // The position can be compared exactly because playback is paused and does not move on after
    // the seek.
    const std::chrono::nanoseconds middle = played.get_duration() / 2;
    played.seek(middle);
    EXPECT_EQ(played.get_position(), middle);
    EXPECT_EQ(played.current_status(), OX2_PLAYBACK_STATUS_PAUSED);
    played.resume();
    ASSERT_TRUE(statuses->wait_for(OX2_PLAYBACK_STATUS_STOPPED));
    EXPECT_EQ(played.current_status(), OX2_PLAYBACK_STATUS_STOPPED);
    EXPECT_EQ(played.get_position(), std::chrono::nanoseconds(0));
    // The start may have been heard before the callback was set.
    auto heard = statuses->all();
    // Only a leading PLAYING goes; the one raised by the resume stays. PLAYING, PAUSED, PLAYING,
    // STOPPED becomes the expected three, and the seek while paused adds none.
    if (!heard.empty() && heard.front() == OX2_PLAYBACK_STATUS_PLAYING) heard.erase(heard.begin());
    EXPECT_EQ(heard, (std::vector<ox2_playback_status>{OX2_PLAYBACK_STATUS_PAUSED, OX2_PLAYBACK_STATUS_PLAYING,
                                                       OX2_PLAYBACK_STATUS_STOPPED}));
    pipe.stop();
}

TEST(PipelineWrapper, OnlyADeviceThatPlaysAFileHasAPlaybackView) {
    const ox2::software_device live;
    try {
        const ox2::playback view(live);
        FAIL() << "a software device was taken for a playback device";
    } catch (const ox2::invalid_value_error& e) {
        EXPECT_STREQ(e.what(), "The device plays no recorded file: it has no playback controls");
        EXPECT_EQ(e.get_type(), OX2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    EXPECT_THROW(ox2::playback{ox2::device()}, ox2::invalid_value_error);
}

}  // namespace
