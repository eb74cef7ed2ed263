// Stream identities, profiles, their clones, equality and handle records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/motion.h"
#include "exceptions.h"
#include "handles.h"
#include "stream.h"

using namespace liborvix;

namespace {

// The fields not set here stay zero, so two results differ in fx alone and a test can tell which
// function answered by reading it.
ox2_intrinsics intrinsics_with_fx(float fx) {
    ox2_intrinsics i{};
    i.width = 640;
    i.height = 480;
    i.fx = fx;
    return i;
}

// A template, so base, video and motion profiles are held to one list of expectations. The index
// starts at 1 and the id at 0, so a test that needs index 0 or a drawn id has to set it.
template <class Profile>
void expect_construction_values(const Profile& p) {
    EXPECT_EQ(p.get_stream_index(), 1);
    EXPECT_EQ(p.get_unique_id(), 0);
    EXPECT_EQ(p.get_stream_type(), OX2_STREAM_ANY);
    EXPECT_EQ(p.get_format(), OX2_FORMAT_ANY);
    EXPECT_EQ(p.get_framerate(), 0u);
    EXPECT_FALSE(p.is_default());
}

}  // namespace

// The mode carries 640x480 at 30, yet size and rate read 0 afterwards: construction keeps the mode
// for get_backend_profile and does not copy its values into what the other getters return.
TEST(StreamProfiles, NewProfilesReadTheConstructionValues) {
    const platform::stream_profile mode{640, 480, 30, 0x5a313620};
    auto base = std::make_shared<stream_profile_base>(mode);
    auto video = std::make_shared<video_stream_profile>(mode);
    auto motion = std::make_shared<motion_stream_profile>(mode);
    expect_construction_values(*base);
    expect_construction_values(*video);
    expect_construction_values(*motion);
    EXPECT_EQ(video->get_width(), 0u);
    EXPECT_EQ(video->get_height(), 0u);
    EXPECT_TRUE(video->get_backend_profile() == mode);
}

// The ids come from a counter shared between streams, so a difference of exactly 1 holds only
// while nothing else draws an id between these two constructions.
TEST(StreamProfiles, StreamsDrawConsecutiveIds) {
    stream first(OX2_STREAM_DEPTH, 0);
    stream second(OX2_STREAM_INFRARED, 2);
    EXPECT_EQ(second.get_unique_id(), first.get_unique_id() + 1);
    EXPECT_EQ(second.get_stream_index(), 2);
    EXPECT_EQ(second.get_stream_type(), OX2_STREAM_INFRARED);
}

TEST(StreamProfiles, CloneKeepsOnlyTheFrameRateAndGetsANewId) {
    auto source = std::make_shared<stream_profile_base>();
    source->set_stream_type(OX2_STREAM_DEPTH);
    source->set_stream_index(0);
    source->set_format(OX2_FORMAT_Z16);
    source->set_framerate(30);
    source->make_default();
    // A temporary stream supplies a drawn id, and the stream on the next line draws a later one.
    // If the source got 12, drawn_before is 13 and the clone must lie above 13, which rules out a
    // copied id as well as the construction value 0.
    source->set_unique_id(stream(OX2_STREAM_DEPTH, 0).get_unique_id());
    const int drawn_before = stream(OX2_STREAM_ANY, 0).get_unique_id();

    auto clone = source->clone();
    EXPECT_EQ(clone->get_stream_type(), OX2_STREAM_ANY);
    EXPECT_EQ(clone->get_stream_index(), 1);
    EXPECT_EQ(clone->get_format(), OX2_FORMAT_ANY);
    EXPECT_EQ(clone->get_framerate(), 30u);
    EXPECT_FALSE(clone->is_default());
    EXPECT_GT(clone->get_unique_id(), drawn_before);
    EXPECT_NE(clone.get(), source.get());
}

TEST(StreamProfiles, VideoCloneKeepsSizeAndTheIntrinsicsFunctionOfCloneTime) {
    auto source = std::make_shared<video_stream_profile>();
    source->set_dims(640, 480);
    source->set_intrinsics([] { return intrinsics_with_fx(600); });
    // clone() returns the base interface, so the video members need a cast, and the assert ends
    // the test before a null result could be dereferenced.
    auto clone = std::dynamic_pointer_cast<video_stream_profile_interface>(source->clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->get_width(), 640u);
    EXPECT_EQ(clone->get_height(), 480u);

    // Replacing the source's function after cloning must not reach the clone: the clone still
    // answers 600 while the source answers 1.
    source->set_intrinsics([] { return intrinsics_with_fx(1); });
    EXPECT_EQ(clone->get_intrinsics().fx, 600.f);
    EXPECT_EQ(source->get_intrinsics().fx, 1.f);
}

// Never setting a function and setting an empty one are different states. The first gives
// not_implemented_exception, through a clone too; the second gives what calling an empty
// std::function throws.
TEST(StreamProfiles, MissingIntrinsics) {
    auto video = std::make_shared<video_stream_profile>();
    try {
        std::dynamic_pointer_cast<video_stream_profile_interface>(video->clone())->get_intrinsics();
        FAIL() << "no intrinsics expected";
    } catch (const not_implemented_exception& e) {
        EXPECT_STREQ(e.what(), "No intrinsics are available for this stream profile!");
    }
    EXPECT_THROW(motion_stream_profile().get_intrinsics(), not_implemented_exception);
    video->set_intrinsics(nullptr);
    EXPECT_THROW(video->get_intrinsics(), std::bad_function_call);
}

TEST(StreamProfiles, MotionCloneIsAPlainProfile) {
    auto motion = std::make_shared<motion_stream_profile>();
    motion->set_framerate(200);
    auto clone = motion->clone();
    // The motion interface is lost in the clone, so code that needs it has to keep the original
    // profile; the frame rate of 200 still carries over.
    EXPECT_FALSE(std::dynamic_pointer_cast<motion_stream_profile_interface>(clone));
    EXPECT_EQ(clone->get_framerate(), 200u);
}

// Each row starts from two equal profiles and changes one property of the second. The intrinsics
// function is left out of the comparison along with the default flag.
TEST(StreamProfiles, EqualityIgnoresTheDefaultFlagOnly) {
    auto make = [] {
        auto p = std::make_shared<video_stream_profile>();
        p->set_stream_type(OX2_STREAM_DEPTH);
        p->set_stream_index(0);
        p->set_format(OX2_FORMAT_Z16);
        p->set_framerate(30);
        p->set_dims(640, 480);
        p->set_unique_id(7);
        return p;
    };
    struct row {
        const char* difference;
        std::function<void(video_stream_profile&)> change;
        bool equal;
    } rows[] = {
        {"default flag", [](video_stream_profile& p) { p.make_default(); }, true},
        {"intrinsics", [](video_stream_profile& p) { p.set_intrinsics([] { return ox2_intrinsics{}; }); }, true},
        {"unique id", [](video_stream_profile& p) { p.set_unique_id(8); }, false},
        {"height", [](video_stream_profile& p) { p.set_dims(640, 481); }, false},
        {"format", [](video_stream_profile& p) { p.set_format(OX2_FORMAT_Y16); }, false},
        {"frame rate", [](video_stream_profile& p) { p.set_framerate(60); }, false},
        {"index", [](video_stream_profile& p) { p.set_stream_index(1); }, false},
        {"type", [](video_stream_profile& p) { p.set_stream_type(OX2_STREAM_COLOR); }, false},
    };
    for (const auto& r : rows) {
        auto a = make(), b = make();
        r.change(*b);
        // The rows share this one check, so the row's text is the only hint in a failure of which
        // property was changed.
        EXPECT_EQ(*a == *b, r.equal) << r.difference;
    }
}

TEST(StreamProfiles, SnapshotIsTheProfileItselfAndRecordingIsRefused) {
    auto p = std::make_shared<video_stream_profile>();
    std::shared_ptr<stream_profile_interface> snapshot;
    p->create_snapshot(snapshot);
    // Both sides are compared as interface pointers, because the address of a base subobject can
    // differ from that of the whole object.
    EXPECT_EQ(snapshot.get(), static_cast<stream_profile_interface*>(p.get()));

    // A profile on the stack has no shared_ptr owner to share, so taking a snapshot throws and
    // leaves the output pointer empty.
    video_stream_profile unowned;
    std::shared_ptr<stream_profile_interface> untouched;
    EXPECT_THROW(unowned.create_snapshot(untouched), std::bad_weak_ptr);
    EXPECT_FALSE(untouched);
    try {
        p->enable_recording([](const stream_profile_interface&) {});
        FAIL() << "recording expected to be refused";
    } catch (const not_implemented_exception& e) {
        EXPECT_STREQ(e.what(), "enable_recording");
    }
}

TEST(StreamProfiles, EmbeddedHandleRecordNamesTheProfileAndOwnsNothing) {
    auto p = std::make_shared<video_stream_profile>();
    ox2_stream_profile* record = p->get_c_wrapper();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->profile, static_cast<const stream_profile_interface*>(p.get()));
    EXPECT_FALSE(record->clone);
    ox2_stream_profile other{p.get(), nullptr};
    // The profile keeps the address it is given and makes no copy of the record, so the caller's
    // record must live as long as it is used through the profile.
    p->set_c_wrapper(&other);
    EXPECT_EQ(p->get_c_wrapper(), &other);
}
