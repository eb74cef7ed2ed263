// The frame source: archives per kind, the frames-queue-size option, delivery to the user callback.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "callback-adapters.h"
#include "exceptions.h"
#include "frame-archive.h"
#include "frame-queue-size.h"
#include "points.h"
#include "unit/exception-message.h"
#include "unit/frame-fakes.h"
#include "unit/log-capture.h"

using namespace liborvix;
using ox2_test::message_of;

namespace {

// The caller receives one reference and must release it or put it into a frame_holder; until then
// the frame counts against the queue size.
frame_interface* alloc_video(frame_source& source) {
    return source.alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 32, {}, true);
}

// The archive that published `f`, as the shared object it is.
std::weak_ptr<frame_archive<video_frame>> archive_of(frame_interface* f) {
    // The cast holds only for frames from alloc_video, whose owner is a video archive. The result
    // is weak so that a test can watch the archive go away without keeping it alive.
    return static_cast<frame_archive<video_frame>*>(f->get_owner())->weak_from_this();
}

}  // namespace

TEST(FrameSource, KindsWithoutAnArchiveAreRefused) {
    // Without init there are no archives, so even an ordinary video frame is refused.
    frame_source never_initialised(16);
    EXPECT_EQ(message_of([&] { alloc_video(never_initialised); }), "Requested frame type is not supported!");

    auto source = ox2_test::make_source();
    // This is a valid extension value but not a kind of frame, so an initialised source refuses it
    // too.
    EXPECT_THROW(source->alloc_frame(OX2_EXTENSION_ADVANCED_MODE, 8, {}, true), wrong_api_call_sequence_exception);

    source->reset();
    EXPECT_EQ(message_of([&] { alloc_video(*source); }), "Requested frame type is not supported!");
    // With the archives gone there is nothing to count a running callback against, so the returned
    // object marks nothing. The two calls after it must also get through without throwing.
    EXPECT_FALSE(source->begin_callback().is_marking());
    source->set_sensor(std::make_shared<ox2_test::fake_sensor>());
    source->flush();
}

TEST(FrameSource, EveryKindGetsItsArchiveAndFrameClass) {
    auto source = ox2_test::make_source();
    // Pairs each kind with a check of the frame's run-time class, so a kind wired to the wrong
    // archive fails under its own name.
    struct row {
        ox2_extension kind;
        std::function<bool(frame_interface*)> is_expected_class;
    } rows[] = {
        {OX2_EXTENSION_VIDEO_FRAME, [](frame_interface* f) { return dynamic_cast<video_frame*>(f) != nullptr; }},
        {OX2_EXTENSION_DEPTH_FRAME, [](frame_interface* f) { return dynamic_cast<depth_frame*>(f) != nullptr; }},
        {OX2_EXTENSION_DISPARITY_FRAME,
         [](frame_interface* f) { return dynamic_cast<disparity_frame*>(f) != nullptr; }},
        {OX2_EXTENSION_COMPOSITE_FRAME,
         [](frame_interface* f) { return dynamic_cast<composite_frame*>(f) != nullptr; }},
        {OX2_EXTENSION_POINTS, [](frame_interface* f) { return dynamic_cast<points*>(f) != nullptr; }},
        {OX2_EXTENSION_MOTION_FRAME, [](frame_interface* f) { return dynamic_cast<motion_frame*>(f) != nullptr; }},
        {OX2_EXTENSION_POSE_FRAME, [](frame_interface* f) { return dynamic_cast<pose_frame*>(f) != nullptr; }},
    };
    for (const auto& r : rows) {
        frame_holder f(source->alloc_frame(r.kind, 8, {}, true));
        ASSERT_TRUE(f) << get_string(r.kind);
        EXPECT_TRUE(r.is_expected_class(f.frame)) << get_string(r.kind);
    }
}

TEST(FrameSource, QueueSizeOptionRangeMessageAndSharedCap) {
    auto source = ox2_test::make_source(2);
    auto option = source->get_published_size_option();
    auto second = source->get_published_size_option();
    // Each call returns a new option object, yet both work on the source's single cap, as the
    // later checks through second show.
    EXPECT_NE(option, second);
    EXPECT_EQ(option->query(), 2.f);
    const auto range = option->get_range();
    EXPECT_EQ(range.min, 0.f);
    EXPECT_EQ(range.max, 32.f);
    EXPECT_EQ(range.step, 1.f);
    // The default is 16 although this source was created with 2, so it does not follow the
    // starting value.
    EXPECT_EQ(range.def, 16.f);
    EXPECT_STREQ(option->get_description(),
                 "Max number of frames you can hold at a given time. Increasing this number will reduce frame drops "
                 "but increase latency, and vice versa");

    int recorded = 0;
    option->enable_recording([&](const liborvix::option&) { ++recorded; });
    // 16.5 is between 0 and 32 but not on a step of 1, so being inside the bounds is not enough.
    EXPECT_EQ(message_of([&] { option->set(16.5f); }), "set(frame_queue_size) failed! Given value 16.5 is out of range.");
    EXPECT_THROW(option->set(33), invalid_value_exception);
    EXPECT_THROW(option->set(-1), invalid_value_exception);
    // Refused values must neither reach the recorder nor change the cap.
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(second->query(), 2.f);

    std::vector<frame_holder> held;
    held.emplace_back(alloc_video(*source));
    held.emplace_back(alloc_video(*source));
    // Two frames are held and the cap is 2, so the third request returns null instead of throwing.
    EXPECT_EQ(alloc_video(*source), nullptr);

    second->set(0);  // no limit, seen by the other option too
    EXPECT_EQ(option->query(), 0.f);
    // 40 more frames go past the range's maximum of 32, which shows that 0 removes the limit
    // rather than selecting the largest one.
    for (int i = 0; i < 40; ++i) {
        held.emplace_back(alloc_video(*source));
        ASSERT_TRUE(held.back());
    }
    option->set(3);
    // Only the set(3) call counts: the earlier set(0) went through second, which has no recorder
    // of its own.
    EXPECT_EQ(recorded, 1);
    EXPECT_EQ(alloc_video(*source), nullptr);  // lowering the cap releases nothing
}

TEST(FrameSource, InvokeCallbackHandsTheReferenceOverAndSwallowsFailures) {
    ox2_test::log_capture log;
    auto source = ox2_test::make_source();
    std::vector<ox2_frame*> delivered;
    source->set_callback(make_frame_callback([&](ox2_frame* f) { delivered.push_back(f); }));

    int released = 0;
    frame_holder f(alloc_video(*source));
    // The continuation runs when the last reference goes, so the counter shows who still owns the
    // frame.
    f->attach_continuation(frame_continuation([&] { ++released; }, nullptr));
    source->invoke_callback(std::move(f));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(released, 0);  // the callback owns it now
    // The callback kept the raw pointer and with it the reference, so the test has to give it
    // back.
    from_handle(delivered[0])->release();
    EXPECT_EQ(released, 1);

    source->set_callback(make_frame_callback([](ox2_frame* f) {
        // The callback already owns the frame when it throws, so it releases it first; the source
        // would not do so on its behalf.
        from_handle(f)->release();
        throw std::runtime_error("user failed");
    }));
    source->invoke_callback(frame_holder(alloc_video(*source)));
    // The exception stops inside invoke_callback and is seen only as one log entry.
    EXPECT_EQ(log.count("ERROR", "Exception was thrown during user callback!"), 1u);

    source->set_callback(nullptr);
    frame_holder unwanted(alloc_video(*source));
    unwanted->attach_continuation(frame_continuation([&] { ++released; }, nullptr));
    source->invoke_callback(std::move(unwanted));
    EXPECT_EQ(released, 2);  // no callback: released by the holder
}

TEST(FrameSource, DroppedArchivesRecycleNothingAndGoWithTheLastFrame) {
    auto source = ox2_test::make_source();
    frame_holder kept_by_user(alloc_video(*source));
    auto first = archive_of(kept_by_user.frame);
    // This frame returns to the pool at once, giving the archive one recycled frame beside the one
    // still in use.
    alloc_video(*source)->release();
    ASSERT_EQ(first.lock()->recycled_frames_count(), 1u);

    // A second init puts new archives in place of the old ones. The old video archive loses its
    // pooled frame but must live on while a user holds a frame from it.
    source->init(std::make_shared<md_parser_map>());
    ASSERT_FALSE(first.expired());  // the user's frame keeps its archive
    EXPECT_EQ(first.lock()->recycled_frames_count(), 0u);
    // The last outstanding frame goes back to an archive the source no longer holds, and that ends
    // the archive.
    kept_by_user.reset();
    EXPECT_TRUE(first.expired());

    frame_interface* f = alloc_video(*source);
    auto second = archive_of(f);
    f->release();
    // No frame is outstanding here, so dropping the archive destroys it right away.
    source->reset();
    EXPECT_TRUE(second.expired());
}
