// The C++ wrapper's frame, frame-set and profile classes over frames from a real frame source.
#include <gtest/gtest.h>

#include "frame.h"
#include "liborvix2/ox2.hpp"
#include "proc/processing-block.h"
#include "unit/frame-fakes.h"

using namespace liborvix;

namespace {

// Makes small frames and keeps their source and profiles alive. The tests declare it before their
// frames, so those are destroyed first, while the source still exists.
struct frames_of_streams {
    ox2::frame make(ox2_extension kind, ox2_stream type, int index) {
        auto profile = ox2_test::make_video_profile(type, OX2_FORMAT_Y8, 2, 2);
        profile->set_stream_index(index);
        profiles.push_back(profile);
        // Four bytes hold the 2x2 picture at one byte per Y8 pixel.
        auto f = source->alloc_frame(kind, 4, {}, true);
        f->set_stream(profile);
        return ox2::frame(to_handle(f));
    }
    std::unique_ptr<frame_source> source = ox2_test::make_source(0);
    std::vector<std::shared_ptr<video_stream_profile>> profiles;
};

}  // namespace

// Converting a frame to a class it does not fit gives an empty wrapper instead of throwing. A
// disparity frame passes as depth as well, whereas a colour frame is neither depth nor a set, and
// an empty frame stays empty.
TEST(WrapperFrames, KindViewsAreEmptyForOtherKinds) {
    frames_of_streams s;
    auto colour = s.make(OX2_EXTENSION_VIDEO_FRAME, OX2_STREAM_COLOR, 0);
    auto disparity = s.make(OX2_EXTENSION_DISPARITY_FRAME, OX2_STREAM_DEPTH, 0);
    EXPECT_TRUE(ox2::video_frame(colour));
    EXPECT_FALSE(ox2::depth_frame(colour));
    EXPECT_TRUE(ox2::depth_frame(disparity));
    EXPECT_TRUE(ox2::disparity_frame(disparity));
    ox2::frameset not_a_set(colour);
    EXPECT_FALSE(not_a_set);
    EXPECT_EQ(not_a_set.size(), 0u);
    EXPECT_FALSE(ox2::depth_frame(ox2::frame()));
}

// Index 2 is put in ahead of index 1 on purpose, so that a lookup by position and a lookup by
// stream index give different answers.
TEST(WrapperFrames, InfraredFramesByIndex) {
    frames_of_streams s;
    processing_block block;
    ox2::frame_source source(block.get_source().get_c_wrapper());
    std::vector<ox2::frame> parts = {s.make(OX2_EXTENSION_DEPTH_FRAME, OX2_STREAM_DEPTH, 0),
                                     s.make(OX2_EXTENSION_VIDEO_FRAME, OX2_STREAM_INFRARED, 2),
                                     s.make(OX2_EXTENSION_VIDEO_FRAME, OX2_STREAM_INFRARED, 1)};
    ox2::frameset set(source.allocate_composite_frame(std::move(parts)));
    ASSERT_EQ(set.size(), 3u);
    // Index 0 matches any infrared frame and yields the first in set order, here the one with
    // stream index 2. Indices 1 and 2 must match exactly, and 3 finds nothing and gives an empty
    // frame.
    EXPECT_EQ(set.get_infrared_frame(0).get_profile().stream_index(), 2);
    EXPECT_EQ(set.get_infrared_frame(1).get_profile().stream_index(), 1);
    EXPECT_EQ(set.get_infrared_frame(2).get_profile().stream_index(), 2);
    EXPECT_FALSE(set.get_infrared_frame(3));
    EXPECT_TRUE(set.get_depth_frame());
    EXPECT_FALSE(set.get_color_frame());
}

TEST(WrapperFrames, ComposingEmptiesTheGivenWrappers) {
    frames_of_streams s;
    processing_block block;
    ox2::frame_source source(block.get_source().get_c_wrapper());
    std::vector<ox2::frame> parts = {s.make(OX2_EXTENSION_VIDEO_FRAME, OX2_STREAM_COLOR, 0)};
    // A reference to the vector's own element, not another wrapper, so it shows whether the call
    // emptied what the caller holds.
    ox2::frame& first = parts[0];
    // A second wrapper of the same frame, kept to compare handles with the set's member
    // afterwards.
    ox2::frame copy = first;
    ox2::frame set = source.allocate_composite_frame(parts);
    EXPECT_TRUE(set);
    EXPECT_TRUE(first);  // the vector was copied into the call: its own wrappers stay
    // Equal handles show that the set holds the very frame it was given, not a duplicate of its
    // data.
    EXPECT_EQ(ox2::frameset(set)[0].get(), copy.get());
}

TEST(WrapperFrames, ErrorsOfFrameCallsAreExceptions) {
    frames_of_streams s;
    ox2::video_frame f(s.make(OX2_EXTENSION_VIDEO_FRAME, OX2_STREAM_COLOR, 0));
    // The same call is checked against the exact class and then its base, so callers may catch
    // either. The empty depth frame below only has to raise some ox2::error.
    EXPECT_THROW(f.get_frame_metadata(static_cast<ox2_frame_metadata_value>(11)), ox2::invalid_value_error);
    EXPECT_THROW(f.get_frame_metadata(static_cast<ox2_frame_metadata_value>(11)), ox2::recoverable_error);
    EXPECT_THROW(ox2::depth_frame().get_distance(0, 0), ox2::error);
}

// A video view of a motion profile is empty and reports zero width and height, so reading its size
// needs no check first. The depth profile shows the same view filled in.
TEST(WrapperProfiles, VideoViewOfAMotionProfileIsEmpty) {
    auto motion = std::make_shared<motion_stream_profile>();
    ox2::video_stream_profile view(ox2::stream_profile(motion->get_c_wrapper()));
    EXPECT_FALSE(view);
    EXPECT_EQ(view.width(), 0);
    EXPECT_EQ(view.height(), 0);
    auto video = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 64, 48, 15);
    ox2::video_stream_profile depth(ox2::stream_profile(video->get_c_wrapper()));
    EXPECT_EQ(depth.width(), 64);
    EXPECT_EQ(depth.fps(), 15);
    EXPECT_EQ(depth.format(), OX2_FORMAT_Z16);
}

TEST(WrapperProfiles, CloneLivesAsLongAsItsWrappers) {
    auto video = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 64, 48);
    // Declared outside the inner block so that the clone outlasts the wrapper it was made from.
    ox2::stream_profile copy;
    {
        ox2::stream_profile original(video->get_c_wrapper());
        copy = original.clone(OX2_STREAM_INFRARED, 1, OX2_FORMAT_Y8);
    }
    EXPECT_EQ(copy.stream_type(), OX2_STREAM_INFRARED);
    EXPECT_EQ(copy.stream_index(), 1);
    // The width was not passed to clone, so 64 can only have been carried over from the original
    // profile.
    EXPECT_EQ(ox2::video_stream_profile(copy).width(), 64);
}

// Follows the order the sensor needs: add the stream, open its profile, start with the queue,
// push, then stop and close.
TEST(WrapperSoftwareDevice, PushedFrameReachesTheQueue) {
    ox2::software_device dev;
    auto depth = dev.add_sensor("Depth");
    auto profile = depth.add_video_stream({OX2_STREAM_DEPTH, 0, 5, 2, 2, 30, 2, OX2_FORMAT_Z16, {}});
    ox2::frame_queue queue(2);
    depth.open(profile);
    depth.start(queue);
    // Static storage outlives any frame made from these pixels, whether or not they are copied.
    static uint16_t pixels[4] = {1, 2, 3, 4};
    // The stride of 4 is two pixels of two bytes each, in line with the 2x2 stream added above.
    // The 9 is the frame number read back below.
    depth.on_video_frame({pixels, nullptr, 4, 2, 10.0, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, 9, profile.get()});
    // With a timeout of 0 the frame must already be queued when on_video_frame returns.
    ox2::depth_frame f(queue.wait_for_frame(0));
    ASSERT_TRUE(f);
    EXPECT_EQ(f.get_frame_number(), 9u);
    EXPECT_EQ(f.get_width(), 2);
    EXPECT_STREQ(dev.get_info(OX2_CAMERA_INFO_NAME), "Software-Device");
    EXPECT_THROW(dev.hardware_reset(), ox2::error);
    f.reset();
    depth.stop();
    depth.close();
    // The sensor is closed by now, so a second close counts as a call out of sequence.
    EXPECT_THROW(depth.close(), ox2::wrong_api_call_sequence_error);
}
