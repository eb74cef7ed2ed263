// The C++ wrapper's pipeline, configuration and resolved profile over the simulated stereo camera.
#include <gtest/gtest.h>

#include "liborvix2/ox2.hpp"
#include "maker-camera-rig.h"

using namespace ox2_test;

namespace {

// A wrapper context of its own over the rig's context.
struct wrapped_context : ox2::context {
    explicit wrapped_context(const std::shared_ptr<liborvix::context>& ctx) : ox2::context(new ox2_context{ctx}) {}
};

TEST(PipelineWrapper, StartsAConfigurationAndHandsOutFrameSets) {
    maker_camera_rig rig(0x0B07);
    rig.mounted->set_threaded(true);
    ox2::pipeline pipe(wrapped_context(rig.ctx));
    EXPECT_THROW(pipe.stop(), ox2::wrong_api_call_sequence_error);

    ox2::config cfg;
    cfg.enable_stream(OX2_STREAM_DEPTH);
    EXPECT_TRUE(cfg.can_resolve(pipe));
    ox2::pipeline_profile profile = pipe.start(cfg);
    const auto streams = profile.get_streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].stream_type(), OX2_STREAM_DEPTH);
    EXPECT_TRUE(profile.get_device());

    ox2::frameset set = pipe.wait_for_frames(2000);
    EXPECT_EQ(set.size(), 1u);
    while (!pipe.poll_for_frames(&set)) {
    }
    EXPECT_EQ(set.size(), 1u);
    EXPECT_TRUE(pipe.get_active_profile());
    pipe.stop();

    cfg.enable_device("no-such-serial");
    EXPECT_FALSE(cfg.can_resolve(pipe));
    EXPECT_THROW(cfg.resolve(pipe), ox2::error);
}

}  // namespace
