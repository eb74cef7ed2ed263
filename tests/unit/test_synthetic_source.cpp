// The processing-block base and the frames it allocates for its processing callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "callback-adapters.h"
#include "exceptions.h"
#include "frame-archive.h"
#include "points.h"
#include "proc/processing-block.h"
#include "unit/exception-message.h"
#include "unit/frame-fakes.h"
#include "unit/log-capture.h"

using namespace liborvix;
using ox2_test::message_of;
using ox2_test::as;

namespace {

// A processing block that exposes its allocation service to the test.
class block : public processing_block {
public:
    // Lets a test call the allocate methods directly, without sending a frame through invoke.
    synthetic_source_interface& source() { return get_source(); }
    // The cap is the option that limits how many frames may be live at once. It is passed as a
    // float because option values are floats; a cap of 1 makes one held frame enough to reach the
    // limit.
    void set_cap(float cap) { get_option(OX2_OPTION_FRAMES_QUEUE_SIZE).set(cap); }
};

// Builds a 640 by 480 frame with 2 bytes per pixel: stride 640 * 2 = 1280, size 1280 * 480 =
// 614400. alloc_frame is told only the byte count, so the geometry has to be set by assign before
// the frame can serve as an original. The kind must be one whose frame is a video_frame, because
// the cast is used without a check. The returned holder owns the frame.
frame_holder original_video(frame_source& source, ox2_extension kind = OX2_EXTENSION_VIDEO_FRAME) {
    frame_holder f(source.alloc_frame(kind, 640 * 480 * 2, ox2_test::stamped(123.5, 77), true));
    as<video_frame>(f.frame)->assign(640, 480, 1280, 16);
    return f;
}

// Counts releases of the frames it marks.
struct release_counter {
    // The count goes up when the frame's continuation runs, which is how a test sees that the last
    // reference has gone. The lambda keeps a pointer to this counter, so the counter must be
    // declared before the holders of the frames it marks and so outlive them.
    void mark(frame_interface* f) {
        f->attach_continuation(frame_continuation([this] { ++releases; }, nullptr));
    }
    int releases = 0;
};

}  // namespace

// With bpp, width and height all given, the original is needed for its time stamp and frame number
// only, so a motion frame will do.
TEST(SyntheticSource, GeometryFromArgumentsWhateverTheOriginal) {
    block b;
    auto inputs = ox2_test::make_source();
    // The stamp is timestamp 5 and frame number 6, the values looked for in the new frame below.
    frame_holder motion(inputs->alloc_frame(OX2_EXTENSION_MOTION_FRAME, 12, ox2_test::stamped(5, 6), true));
    auto profile = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 640, 480);

    // bpp is passed in bytes but read back in bits: 2 becomes 16. Stride 0 asks for a derived one,
    // 640 * 2 = 1280, which gives 1280 * 480 = 614400 bytes of data.
    frame_holder f(b.source().allocate_video_frame(profile, motion.frame, 2, 640, 480, 0, OX2_EXTENSION_VIDEO_FRAME));
    auto video = as<video_frame>(f.frame);
    EXPECT_EQ(video->get_stride(), 1280);
    EXPECT_EQ(video->get_bpp(), 16);
    EXPECT_EQ(video->data.size(), 614400u);
    EXPECT_EQ(video->get_stream(), profile);
    EXPECT_EQ(video->get_frame_number(), 6u);
    EXPECT_EQ(video->get_frame_timestamp(), 5);
    EXPECT_EQ(video->additional_data.metadata_size, 0u);
}

// A zero argument means "not given": the value comes from a video original, or is worked out from
// the other arguments. Without a video original there is nothing to fall back on and the call
// throws.
TEST(SyntheticSource, GeometryLeftOpenFollowsAVideoOriginal) {
    block b;
    auto inputs = ox2_test::make_source();
    auto original = original_video(*inputs);
    frame_holder same(b.source().allocate_video_frame(nullptr, original.frame, 0, 0, 0, 0));
    EXPECT_EQ(as<video_frame>(same.frame)->get_width(), 640);
    EXPECT_EQ(as<video_frame>(same.frame)->get_height(), 480);
    EXPECT_EQ(as<video_frame>(same.frame)->get_stride(), 1280);

    // The stride is given but the width is not, so the width is the number of whole pixels that
    // fit: 1000 / 3 = 333, with one byte left over. The original's 640 is not used.
    frame_holder narrow(b.source().allocate_video_frame(nullptr, original.frame, 3, 0, 10, 1000));
    EXPECT_EQ(as<video_frame>(narrow.frame)->get_width(), 333);

    frame_holder motion(inputs->alloc_frame(OX2_EXTENSION_MOTION_FRAME, 12, {}, true));
    EXPECT_EQ(message_of([&] { b.source().allocate_video_frame(nullptr, motion.frame, 0, 0, 0, 0); }),
              "If original frame is not video frame, you must specify new bpp, width/stide and height!");
    // Width and height are given here, but bpp is still open and a null original cannot supply it.
    EXPECT_THROW(b.source().allocate_video_frame(nullptr, nullptr, 0, 640, 480, 0), std::runtime_error);
}

// Each row has one thing wrong with it, so a row that does not throw points at the check that let
// it through.
TEST(SyntheticSource, UnsoundGeometryAndNonVideoKindsAreRefused) {
    block b;
    auto inputs = ox2_test::make_source();
    auto original = original_video(*inputs);
    // Needed for the row that leaves bpp at 0, which must inherit a zero depth. The other rows
    // pass their own bpp and are not affected.
    as<video_frame>(original.frame)->assign(640, 480, 1280, 0);  // an original without a bit depth
    // The less obvious rows: a stride of 2 with 4-byte pixels gives width 2 / 4 = 0. 65536 pixels
    // of 4 bytes make a stride of 262144, and 65536 such rows need 2^34 bytes. INT_MAX / 4 pixels
    // of 8 bytes make a stride of 4294967288, more than an int can hold. The last three rows have
    // sound geometry and fail on their kind alone.
    struct row {
        const char* what;
        // bpp counts bytes per pixel, as in allocate_video_frame; zero leaves a value open.
        int bpp, width, height, stride;
        ox2_extension kind;
    } rows[] = {
        {"negative bpp", -2, 640, 480, 0, OX2_EXTENSION_VIDEO_FRAME},
        {"negative width", 2, -640, 480, 0, OX2_EXTENSION_VIDEO_FRAME},
        {"negative height", 2, 640, -480, 0, OX2_EXTENSION_VIDEO_FRAME},
        {"negative stride", 2, 640, 480, -1, OX2_EXTENSION_VIDEO_FRAME},
        {"bpp 0 from the original", 0, 0, 480, 1280, OX2_EXTENSION_VIDEO_FRAME},
        {"width 0 from a stride shorter than a pixel", 4, 0, 480, 2, OX2_EXTENSION_VIDEO_FRAME},
        {"stride times height past 32 bits", 4, 65536, 65536, 0, OX2_EXTENSION_VIDEO_FRAME},
        {"width times bpp past 32 bits", 8, INT_MAX / 4, 1, 0, OX2_EXTENSION_VIDEO_FRAME},
        {"motion kind", 2, 640, 480, 0, OX2_EXTENSION_MOTION_FRAME},
        {"points kind", 2, 640, 480, 0, OX2_EXTENSION_POINTS},
        {"composite kind", 2, 640, 480, 0, OX2_EXTENSION_COMPOSITE_FRAME},
    };
    // The row's text is added to a failure, since the loop would otherwise not tell which row it
    // was.
    for (const auto& r : rows)
        EXPECT_THROW(b.source().allocate_video_frame(nullptr, original.frame, r.bpp, r.width, r.height, r.stride, r.kind),
                     invalid_value_exception)
                << r.what;
    // The geometry is complete and sound, so the null original plays no part and the message is
    // about the kind.
    EXPECT_EQ(message_of([&] {
                  b.source().allocate_video_frame(nullptr, nullptr, 2, 4, 4, 0, OX2_EXTENSION_ADVANCED_MODE);
              }),
              "Requested frame type is not supported!");
}

// A depth frame made from a depth original holds a reference to it, while a disparity frame made
// from the same kind of original does not. Release counts show the difference once the test gives
// up its own references.
TEST(SyntheticSource, DepthFrameKeepsItsOriginalUntilReleased) {
    block b;
    auto inputs = ox2_test::make_source();
    release_counter originals;
    auto depth_original = original_video(*inputs, OX2_EXTENSION_DEPTH_FRAME);
    auto disparity_original = original_video(*inputs, OX2_EXTENSION_DEPTH_FRAME);
    originals.mark(depth_original.frame);
    originals.mark(disparity_original.frame);

    frame_holder depth(b.source().allocate_video_frame(nullptr, depth_original.frame, 0, 0, 0, 0,
                                                         OX2_EXTENSION_DEPTH_FRAME));
    frame_holder disparity(b.source().allocate_video_frame(nullptr, disparity_original.frame, 0, 0, 0, 0,
                                                             OX2_EXTENSION_DISPARITY_FRAME));
    // The very same frame is expected, not a copy of it.
    EXPECT_EQ(as<depth_frame>(depth.frame)->get_original().frame, depth_original.frame);
    EXPECT_FALSE(as<depth_frame>(disparity.frame)->get_original());
    // After these two resets the test holds neither original, so whatever is still alive is kept
    // by a derived frame.
    depth_original.reset();
    disparity_original.reset();
    EXPECT_EQ(originals.releases, 1);  // only the disparity frame's original is gone
    // The depth frame held the last reference to its original, so releasing it brings the count
    // from 1 to 2.
    depth.reset();
    EXPECT_EQ(originals.releases, 2);
}

// A set given as a part of another set is replaced by its own parts: {{a, bb}, empty, c} becomes
// {a, bb, c}. Ownership moves along with the parts, so none is released early or twice.
TEST(SyntheticSource, FrameSetsFlattenAndReleaseEachPartOnce) {
    block b;
    auto inputs = ox2_test::make_source();
    release_counter parts;
    std::vector<frame_holder> ab;
    ab.push_back(original_video(*inputs));
    ab.push_back(original_video(*inputs));
    frame_holder c = original_video(*inputs);
    auto stream_a = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 640, 480);
    // Only the first part gets this stream, so finding it on the outer set shows that a set takes
    // its stream from its first part.
    ab[0]->set_stream(stream_a);
    // The raw pointers are taken now because the holders are empty once they have been moved into
    // the set.
    frame_interface* a = ab[0].frame;
    frame_interface* bb = ab[1].frame;
    for (auto& f : ab) parts.mark(f.frame);
    parts.mark(c.frame);

    std::vector<frame_holder> first_set;
    for (auto& f : ab) first_set.push_back(std::move(f));
    frame_holder inner(b.source().allocate_composite_frame(std::move(first_set)));
    std::vector<frame_holder> outer_parts;
    outer_parts.push_back(std::move(inner));
    outer_parts.emplace_back();  // an empty holder takes no slot
    outer_parts.push_back(std::move(c));
    frame_holder outer(b.source().allocate_composite_frame(std::move(outer_parts)));
    EXPECT_EQ(parts.releases, 0);  // the inner set went, its parts did not

    auto set = as<composite_frame>(outer.frame);
    // An assertion, so that the test stops here instead of reading slots that do not exist.
    ASSERT_EQ(set->get_embedded_frames_count(), 3u);
    EXPECT_EQ(set->get_frame(0), a);
    EXPECT_EQ(set->get_frame(1), bb);
    EXPECT_EQ(set->get_stream(), stream_a);
    outer.reset();
    EXPECT_EQ(parts.releases, 3);

    // With no parts there is no set, and the result is null rather than an empty frame.
    EXPECT_EQ(b.source().allocate_composite_frame({}), nullptr);
}

// Frames are counted per kind, so a full video quota leaves room for a depth frame and for a set.
// The originals come from a separate source and do not use up the block's cap.
TEST(SyntheticSource, EachKindIsCountedAgainstTheCapOnItsOwn) {
    block b;
    b.set_cap(1);
    auto inputs = ox2_test::make_source();
    auto original = original_video(*inputs);
    // Must stay alive through the next call, since it fills the cap of 1 for its kind.
    frame_holder held(b.source().allocate_video_frame(nullptr, original.frame, 0, 0, 0, 0));
    EXPECT_EQ(message_of([&] { b.source().allocate_video_frame(nullptr, original.frame, 0, 0, 0, 0); }),
              "Out of frame resources!");
    frame_holder depth(b.source().allocate_video_frame(nullptr, original.frame, 0, 0, 0, 0, OX2_EXTENSION_DEPTH_FRAME));
    EXPECT_TRUE(depth);

    std::vector<frame_holder> one;
    one.push_back(original_video(*inputs));
    frame_holder set(b.source().allocate_composite_frame(std::move(one)));
    ASSERT_TRUE(set);
    std::vector<frame_holder> another;
    another.push_back(original_video(*inputs));
    // At the cap a set comes back as null, where a video frame throws; callers have to handle the
    // two differently.
    EXPECT_EQ(b.source().allocate_composite_frame(std::move(another)), nullptr);
}

// The vertex count is the profile's width times height, 4 * 3 = 12. A motion profile or a null one
// has no such size, and the result is null.
TEST(SyntheticSource, PointsAreSizedForVideoStreamsOnly) {
    block b;
    auto video = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_XYZ32F, 4, 3);
    frame_holder cloud(b.source().allocate_points(video, nullptr));
    ASSERT_TRUE(cloud);
    EXPECT_EQ(as<points>(cloud.frame)->get_vertex_count(), 12u);
    EXPECT_EQ(b.source().allocate_points(std::make_shared<motion_stream_profile>(), nullptr), nullptr);
    EXPECT_EQ(b.source().allocate_points(nullptr, nullptr), nullptr);
}

// Three cases in turn: a callback that passes its frame on, one that throws, and none at all.
// outputs is shared by all three, so its size staying at 1 shows that the last two emit nothing.
TEST(ProcessingBlock, InvokeHandsTheFrameToTheCallbackWhichEmitsThroughItsSource) {
    ox2_test::log_capture log;
    block b;
    std::vector<ox2_frame*> outputs;
    // Only the raw handle is stored, so the reference that comes with it is the test's to release.
    b.set_output_callback(make_frame_callback([&](ox2_frame* f) { outputs.push_back(f); }));
    // The callback owns the frame it is given. Wrapping it in a holder passes that ownership to
    // frame_ready, which leads to the output callback above.
    b.set_processing_callback(make_frame_processor_callback([](ox2_frame* f, ox2_source* s) {
        s->source->frame_ready(frame_holder(from_handle(f)));
    }));
    auto inputs = ox2_test::make_source();
    auto input = original_video(*inputs);
    frame_interface* sent = input.frame;
    b.invoke(std::move(input));
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(from_handle(outputs[0]), sent);
    from_handle(outputs[0])->release();

    // The frame is released before the throw because the callback owns it by then. The exception
    // must not leave invoke; it ends as one ERROR entry in the log.
    b.set_processing_callback(make_frame_processor_callback([](ox2_frame* f, ox2_source*) {
        from_handle(f)->release();
        throw std::runtime_error("processing failed");
    }));
    b.invoke(original_video(*inputs));
    EXPECT_EQ(log.count("ERROR", "Exception was thrown during user processing callback!"), 1u);

    release_counter counter;
    // With no callback set, invoke itself releases the frame, and nothing reaches the output.
    b.set_processing_callback(nullptr);
    auto unprocessed = original_video(*inputs);
    counter.mark(unprocessed.frame);
    b.invoke(std::move(unprocessed));
    EXPECT_EQ(counter.releases, 1);
    EXPECT_EQ(outputs.size(), 1u);
}

// Sets small enough to keep their parts in the frame object and larger ones that keep them in
// bytes, built from single frames and from sets of either kind: every part once, in order, each
// released once with the set.
TEST(SyntheticSource, SetsOfAnySizeHoldEachPartOnceInOrder) {
    constexpr size_t in_object = composite_frame::inline_parts;
    struct case_ {
        const char* name;
        std::vector<size_t> inputs;  // 0: a single frame; n: a set of n frames
    };
    // The sizes are given relative to in_object so that they stay around the limit if it changes.
    // {in_object - 1, 2}, for example, flattens to in_object + 1 parts, one more than the object
    // holds.
    const case_ cases[] = {
            {"one frame", {0}},
            {"as many frames as fit in the object", std::vector<size_t>(in_object, 0)},
            {"one frame more", std::vector<size_t>(in_object + 1, 0)},
            {"two small sets flattened into a large one", {in_object - 1, 2}},
            {"a large set and a frame", {in_object + 2, 0}},
            {"a small set given alone", {3}},
            {"a large set given alone", {in_object + 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        block b;
        auto inputs = ox2_test::make_source();
        release_counter counter;
        std::vector<frame_interface*> expected;
        std::vector<frame_holder> given;
        for (size_t input : c.inputs) {
            std::vector<frame_holder> frames;
            // An input of 0 still needs one frame, hence the lower bound of 1.
            for (size_t i = 0; i < std::max<size_t>(input, 1); ++i) {
                frames.push_back(original_video(*inputs));
                counter.mark(frames.back().frame);
                // Recorded before the frame is moved away, in the order the flattened set must
                // show.
                expected.push_back(frames.back().frame);
            }
            // A single frame is handed over as it is; any other input is wrapped in a set first,
            // so the final call has something to flatten.
            if (input == 0)
                given.push_back(std::move(frames[0]));
            else
                given.emplace_back(b.source().allocate_composite_frame(std::move(frames)));
        }
        frame_holder set(b.source().allocate_composite_frame(std::move(given)));
        auto composite = as<composite_frame>(set.frame);
        ASSERT_EQ(composite->get_embedded_frames_count(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(composite->get_frame(i), expected[i]) << i;
        // The index just past the last part yields null, for both ways of keeping the parts.
        EXPECT_EQ(composite->get_frame(expected.size()), nullptr);
        EXPECT_EQ(counter.releases, 0);
        set.reset();
        EXPECT_EQ(counter.releases, static_cast<int>(expected.size()));
    }
}
