// The frame model: continuations, holders, reference counting, keep, metadata, depth units and
// frame sets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exceptions.h"
#include "frame-archive.h"
#include "proc/synthetic-source.h"
#include "unit/exception-message.h"
#include "unit/frame-fakes.h"
#include "unit/log-capture.h"

using namespace liborvix;
using ox2_test::message_of;
using ox2_test::as;

namespace {

// The counter is captured by reference and must outlive the continuation. A data pointer, when
// given, stands for bytes lent to the frame rather than copied into it.
frame_continuation counting(int& runs, const uint8_t* data = nullptr) {
    return frame_continuation([&runs] { ++runs; }, data);
}

// Reads the frame number; present only for frames that carry metadata bytes.
class frame_number_parser : public md_attribute_parser_base {
public:
    long long get(const frame& f) const override {
        // Reading follows the same condition as supports, so asking first is enough to avoid the
        // exception.
        if (!supports(f)) throw invalid_value_exception("metadata not available");
        return static_cast<long long>(f.additional_data.frame_number);
    }
    bool supports(const frame& f) const override { return f.additional_data.metadata_size > 0; }
};

struct source_with_parsers {
    // A null map is accepted and gives frames without any metadata parsers, which the metadata
    // test uses for its first source.
    source_with_parsers(std::shared_ptr<md_parser_map> parsers) : source(std::make_unique<frame_source>(16)) {
        source->init(std::move(parsers));
    }
    frame_holder alloc(ox2_extension kind, frame_additional_data data = {}) {
        return frame_holder(source->alloc_frame(kind, 16, data, true));
    }
    std::unique_ptr<frame_source> source;
};

}  // namespace

TEST(FrameContinuation, RunsOnceAtTheLastRelease) {
    auto source = ox2_test::make_source();
    int runs = 0;
    auto f = source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true);
    f->attach_continuation(counting(runs));
    // Raises the count to 2, so the first release below leaves one reference and must not run the
    // action.
    f->acquire();
    f->release();
    EXPECT_EQ(runs, 0);
    f->release();
    EXPECT_EQ(runs, 1);
}

TEST(FrameContinuation, AttachingOverAnotherRunsTheFirstAtOnce) {
    auto source = ox2_test::make_source();
    int a = 0, b = 0;
    frame_holder f(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true));
    f->attach_continuation(counting(a));
    // A frame holds one continuation at a time. The displaced one runs immediately, because
    // otherwise whatever it was to give back would be lost.
    f->attach_continuation(counting(b));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    f.reset();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
}

TEST(FrameContinuation, LentBytesAreTheFrameDataUntilTheActionRan) {
    const uint8_t lent[4] = {1, 2, 3, 4};
    int runs = 0;
    frame f;
    // The frame gets bytes of its own, so the test can tell them from the lent ones by address.
    f.data.assign(8, 0);
    f.attach_continuation(counting(runs, lent));
    EXPECT_EQ(f.get_frame_data(), lent);
    // Drops the action without running it and ends the loan, so the frame's own buffer shows
    // again.
    f.disable_continuation();
    EXPECT_EQ(f.get_frame_data(), f.data.data());
    EXPECT_EQ(runs, 0);

    {
        frame destroyed;
        destroyed.attach_continuation(counting(runs, lent));
    }
    EXPECT_EQ(runs, 0);  // destroying a frame never runs its continuation
}

TEST(FrameContinuation, MovingRunsTheDestinationsOwnActionFirst) {
    int a = 0, b = 0;
    frame_continuation first = counting(a);
    frame_continuation second = counting(b);
    // The destination still has its own action pending, so that one runs before the new one moves
    // in. The moved action itself stays pending.
    first = std::move(second);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    first();
    // The first call used up the action, so this one does nothing and b stays at 1.
    first();
    EXPECT_EQ(b, 1);
}

// The plain-function form the library's own actions use: held, moved, run and dropped like the
// general one.
TEST(FrameContinuation, PlainFunctionActionsRunOnceMoveAndDrop) {
    int runs = 0;
    // The lambda captures nothing, so it can become a plain function pointer; its state travels in
    // the void pointer instead.
    auto count = [](void* runs) { ++*static_cast<int*>(runs); };
    const uint8_t lent[4] = {};
    frame_continuation held(count, &runs, lent);
    EXPECT_EQ(held.get_data(), lent);
    frame_continuation moved(std::move(held));
    // The lent bytes move along with the action, so the source no longer points at them.
    EXPECT_EQ(held.get_data(), nullptr);
    held();
    EXPECT_EQ(runs, 0);  // the moved-from one holds nothing
    moved();
    moved();
    EXPECT_EQ(runs, 1);
    // Running the action also ends the loan of the bytes.
    EXPECT_EQ(moved.get_data(), nullptr);

    auto source = ox2_test::make_source();
    auto f = source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true);
    // From here the counter goes from 1 to 2 when the plain action is displaced, stays at 2 when
    // the general one is disabled, and reaches 3 at the last release.
    f->attach_continuation(frame_continuation(count, &runs, nullptr));
    f->attach_continuation(counting(runs));  // the plain one runs at once
    EXPECT_EQ(runs, 2);
    f->disable_continuation();  // the general one is dropped unrun
    f->attach_continuation(frame_continuation(count, &runs, nullptr));
    f->release();
    EXPECT_EQ(runs, 3);  // the plain one ran at the last release

    auto dropped = source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true);
    dropped->attach_continuation(frame_continuation(count, &runs, nullptr));
    dropped->disable_continuation();
    // The frame still goes back to its archive; only the action was removed, so the counter stays
    // at 3.
    dropped->release();
    EXPECT_EQ(runs, 3);
}

TEST(FrameHolder, CopyAndCloneAddReferencesMoveTransfersThem) {
    auto source = ox2_test::make_source();
    int runs = 0;
    frame_holder a(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true));
    a->attach_continuation(counting(runs));
    {
        frame_holder copy(a);
        frame_holder clone = a.clone();
        // The count is 1 for a, 2 with the copy and 3 with the clone; the move leaves it at 3.
        // Leaving the block releases two, so the action has not run yet.
        frame_holder moved(std::move(clone));
        EXPECT_FALSE(clone);
        EXPECT_EQ(moved.frame, a.frame);
    }
    EXPECT_EQ(runs, 0);
    // Assigning an empty holder releases the frame a held, and that was the last reference.
    a = frame_holder();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(frame_holder().clone());
}

TEST(Frames, ReleaseBelowZeroWarnsAndNeverRecycles) {
    ox2_test::log_capture log;
    // The archive is given the address of this cap, so it is declared first and destroyed after
    // the archive.
    std::atomic<uint32_t> cap{16};
    auto archive = std::make_shared<frame_archive<video_frame>>(&cap, nullptr, nullptr);
    auto f = archive->alloc_and_track(16, {}, true);
    f->acquire();  // the test holds a second reference
    f->release();
    f->release();  // the last one: the frame goes back to the archive
    // The count went 1, 2, 1, 0, and only the step to 0 put the frame into the pool.
    ASSERT_EQ(archive->recycled_frames_count(), 1u);
    auto again = archive->alloc_and_track(16, {}, true);
    ASSERT_EQ(again, f);  // lowest pool slot, same object
    again->release();
    // The release before this one already recycled the frame, so the count drops to -1. Recycling
    // it again would put one object in the pool twice and later hand it to two users.
    again->release();  // one release too many
    EXPECT_EQ(archive->recycled_frames_count(), 1u);
    EXPECT_EQ(log.count("WARNING", "Frame released more often than it was acquired (count -1); left alone"), 1u);
}

TEST(Frames, KeepCountsOncePerPublication) {
    std::atomic<uint32_t> cap{16};
    auto archive = std::make_shared<frame_archive<video_frame>>(&cap, nullptr, nullptr);
    auto f = archive->alloc_and_track(16, {}, true);
    EXPECT_EQ(archive->published_count(), 1u);
    f->keep();
    // The second keep must not lower the published count again, and neither must the release
    // below, since the frame has already left it.
    f->keep();
    EXPECT_EQ(archive->published_count(), 0u);
    f->release();
    EXPECT_EQ(archive->published_count(), 0u);

    auto recycled = archive->alloc_and_track(16, {}, true);
    EXPECT_EQ(archive->published_count(), 1u);
    // The recycled object is published anew, so its kept mark has to be cleared; otherwise this
    // keep would do nothing and the count would stay at 1.
    recycled->keep();
    EXPECT_EQ(archive->published_count(), 0u);
    recycled->release();
}

TEST(Frames, MetadataLookUpMessagesAndSupport) {
    // With no parser map, lookups fail with the general message that names the stream, and
    // supports answers false instead of throwing.
    source_with_parsers without(nullptr);
    auto depth = without.alloc(OX2_EXTENSION_DEPTH_FRAME);
    depth->set_stream(ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2));
    EXPECT_EQ(message_of([&] { depth->get_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER); }),
              "metadata not available for Depth stream");
    EXPECT_FALSE(depth->supports_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER));

    auto parsers = std::make_shared<md_parser_map>();
    (*parsers)[OX2_FRAME_METADATA_FRAME_COUNTER] = std::make_shared<frame_number_parser>();
    source_with_parsers with(parsers);
    frame_additional_data data;
    data.frame_number = 42;
    // The test parser needs a nonzero metadata size to consider the attribute present.
    data.metadata_size = 1;
    auto color = with.alloc(OX2_EXTENSION_VIDEO_FRAME, data);
    color->set_stream(ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2));
    // A map exists but has no entry for this attribute, which gives a different message from the
    // one for no map at all. Its trailing space is part of the expected text.
    EXPECT_EQ(message_of([&] { color->get_frame_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE); }),
              "Actual Exposure attribute is not applicable for Color stream ");
    EXPECT_FALSE(color->supports_frame_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE));
    EXPECT_TRUE(color->supports_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER));
    EXPECT_EQ(color->get_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER), 42);

    auto no_stream = without.alloc(OX2_EXTENSION_VIDEO_FRAME);
    // Without a stream profile there is no name to report, so the message falls back to UNKNOWN.
    EXPECT_EQ(message_of([&] { no_stream->get_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER); }),
              "metadata not available for UNKNOWN stream");
}

TEST(Frames, SensorFallsBackToTheArchivesAndIsHeldWeakly) {
    auto source = ox2_test::make_source();
    auto archive_sensor = std::make_shared<ox2_test::fake_sensor>();
    source->set_sensor(archive_sensor);
    frame_holder f(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true));
    EXPECT_EQ(f->get_sensor(), archive_sensor);

    auto own = std::make_shared<ox2_test::fake_sensor>();
    f->set_sensor(own);
    EXPECT_EQ(f->get_sensor(), own);
    // The frame does not keep its own sensor alive. Once that sensor has gone, the archive's is
    // returned again rather than null.
    own.reset();
    EXPECT_EQ(f->get_sensor(), archive_sensor);
}

TEST(Frames, DepthUnitsAreAskedOncePerPublication) {
    auto sensor = std::make_shared<ox2_test::fake_depth_sensor>(0.001f);
    std::atomic<uint32_t> cap{16};
    auto archive = std::make_shared<frame_archive<depth_frame>>(&cap, nullptr, nullptr);
    archive->set_sensor(sensor);
    auto f = as<depth_frame>(archive->alloc_and_track(16, {}, true));
    EXPECT_EQ(f->get_units(), 0.001f);
    EXPECT_EQ(f->get_units(), 0.001f);
    // Two reads cost one query, because the frame remembers the units after the first.
    EXPECT_EQ(sensor->queries.load(), 1);
    f->release();

    auto recycled = as<depth_frame>(archive->alloc_and_track(16, {}, true));
    EXPECT_EQ(recycled, f);
    EXPECT_EQ(recycled->get_units(), 0.001f);
    // The object is the same but the publication is new, so the remembered value is dropped and
    // the sensor asked a second time.
    EXPECT_EQ(sensor->queries.load(), 2);
    recycled->release();
}

TEST(Frames, DepthUnitsOfMissingOrPlainSensorsReadZero) {
    ox2_test::log_capture log;
    EXPECT_EQ(depth_frame::query_units(nullptr), 0.f);
    EXPECT_EQ(log.count("WARNING", "sensor was nullptr"), 1u);
    // A sensor without depth units gives zero just as a missing one does; the call does not throw.
    EXPECT_EQ(depth_frame::query_units(std::make_shared<ox2_test::fake_sensor>()), 0.f);
}

TEST(Frames, MovedFrameLeavesItsSourceEmpty) {
    auto source = ox2_test::make_source();
    frame_holder held(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true));
    auto original = as<video_frame>(held.frame);
    original->set_stream(ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2));
    int runs = 0;
    original->attach_continuation(counting(runs));

    // The owner, the reference count and the continuation go to the new object, while the stream
    // profile stays behind, as the next checks show.
    video_frame moved(std::move(*original));
    EXPECT_EQ(original->get_owner(), nullptr);
    EXPECT_FALSE(original->get_stream() == nullptr);  // the stream stays with the object
    EXPECT_EQ(moved.get_stream(), nullptr);
    EXPECT_FALSE(moved.is_fixed());
    EXPECT_NE(moved.get_owner(), nullptr);
    original->release();  // count 0 now: nothing happens
    EXPECT_EQ(runs, 0);

    // Put it back so the frame returns to its archive normally.
    *original = std::move(moved);
    held.reset();
    EXPECT_EQ(runs, 1);
}

TEST(Frames, FrameSetKeepsEachPartOnceAndSkipsEmptySlots) {
    auto source = ox2_test::make_source(16);
    synthetic_source synthetic(*source);
    std::vector<frame_holder> parts;
    for (int i = 0; i < 3; ++i) parts.emplace_back(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, {}, true));
    std::vector<frame_interface*> raw;
    // The raw pointers are noted before the holders are moved into the set, since the holders are
    // empty afterwards.
    for (auto& p : parts) raw.push_back(p.frame);
    frame_holder set(synthetic.allocate_composite_frame(std::move(parts)));
    auto composite = as<composite_frame>(set.frame);
    ASSERT_EQ(composite->get_embedded_frames_count(), 3u);

    auto video_archive = static_cast<frame_archive<video_frame>*>(raw[0]->get_owner());
    EXPECT_EQ(video_archive->published_count(), 3u);
    // Emptying the slot only unlinks the part and does not release its reference, which is why the
    // test releases raw[1] itself at the end.
    composite->set_frame(1, nullptr);
    set->keep();
    set->keep();
    // Keeping the set reaches parts 0 and 2, so 3 - 2 = 1 remains published. The second keep
    // changes nothing and the empty slot is skipped.
    EXPECT_EQ(video_archive->published_count(), 1u);  // the unlinked part still counts
    raw[1]->release();
}

TEST(Frames, EmptyFrameSetAnswersDefaults) {
    // The source is a temporary and ends with this statement; the frame keeps its own archive
    // alive.
    frame_holder empty_set(ox2_test::make_source()->alloc_frame(OX2_EXTENSION_COMPOSITE_FRAME, 0, {}, true));
    auto composite = as<composite_frame>(empty_set.frame);
    composite->additional_data.frame_number = 9;
    EXPECT_EQ(composite->get_embedded_frames_count(), 0u);
    EXPECT_EQ(composite->get_frame(0), nullptr);
    // With no part to ask, the number comes from the set's own record, while the data pointer,
    // timestamp and sensor fall back to null or zero.
    EXPECT_EQ(composite->get_frame_number(), 9u);
    EXPECT_EQ(composite->get_frame_data(), nullptr);
    EXPECT_EQ(composite->get_frame_timestamp(), 0);
    EXPECT_EQ(composite->get_sensor(), nullptr);
    EXPECT_FALSE(composite->supports_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER));
    EXPECT_EQ(message_of([&] { composite->get_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER); }),
              "metadata not available for UNKNOWN stream");
    // Keeping an empty set has no parts to walk through and must still work.
    composite->keep();
}

TEST(Frames, CallbackTimingLogsOverdueCallbacks) {
    ox2_test::log_capture log;
    auto source = ox2_test::make_source();
    frame_holder f(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 16, ox2_test::stamped(0, 7), true));
    f->set_stream(ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 2, 30));
    // The start time is stored in the frame, and each end call below measures its duration from
    // it.
    f->log_callback_start(1000);
    EXPECT_EQ(f->get_frame_callback_start_time_point(), 1000);
    // The limit is 1000 / (30 + 1) = 32.2581 ms. An end at 1040 means 40 ms and is reported; the
    // next call, at 1030, means 30 ms and stays silent.
    f->log_callback_end(1040);  // limit 1000 / 31 ms
    f->log_callback_end(1030);
    EXPECT_EQ(log.count("DEBUG", "CallbackStarted,Color,7,DispatchedAt,1000"), 1u);
    size_t overdue = 0;
    for (const auto& line : log.lines())
        if (line.find("Frame Callback Color#7overdue. (Duration: 40ms, FPS: 30, Max Duration: 32.2581ms)") !=
            std::string::npos)
            ++overdue;
    // Two end calls were made, so exactly one match shows that the callback within the limit was
    // not reported.
    EXPECT_EQ(overdue, 1u);
}
