// The composite matcher's matching rounds, its queues, nested sets, and the children it adds for
// streams it has not seen, with and without the frame's device.
#include <gtest/gtest.h>

#include "device.h"
#include "log-capture.h"
#include "sync-test-support.h"

namespace {

using liborvix::frame_number_composite_matcher;
using liborvix::identity_matcher;
using liborvix::matcher;
using liborvix::timestamp_composite_matcher;
using strings = std::vector<std::string>;

// Milliseconds between frames at 30 frames per second, about 33.3.
constexpr double period_30 = 1000.0 / 30;

// Counts lines, not occurrences. The level must stand between spaces, so a level name inside a
// longer word does not match.
size_t lines_containing(const ox2_test::log_capture& log, const std::string& level, const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.lines())
        if (line.find(" " + level + " ") != std::string::npos && line.find(text) != std::string::npos) ++n;
    return n;
}

// The leaf is keyed by the profile's unique id, which is how a composite finds the child for a
// frame, so profile and leaf must agree on it.
std::shared_ptr<identity_matcher> leaf_of(const std::shared_ptr<liborvix::stream_profile_interface>& profile) {
    return std::make_shared<identity_matcher>(profile->get_unique_id(), profile->get_stream_type());
}

TEST(SyncComposite, EquivalentFrontsLeaveAsOneSetOrderedByDescendingUniqueId) {
    struct {
        int uid_a, uid_b;
        const char* set;
    } cases[] = {{5, 9, "B2 A2"}, {9, 5, "A2 B2"}};
    // The children are passed as a, b in both cases and only the ids are swapped, so the change of
    // order in the set can come from nothing but the ids.
    for (const auto& c : cases) {
        ox2_test::stream_bench bench;
        auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, c.uid_a, 30);
        auto b = bench.add_stream("B", OX2_STREAM_INFRARED, 1, c.uid_b, 30);
        ox2_test::tree_harness tree(
                std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(a), leaf_of(b)}),
                bench);

        tree.feed(bench.make(a, 1, 0));  // b has never delivered: nothing to wait for
        tree.feed(bench.make(b, 1, 0));  // a has already delivered frame 1
        tree.feed(bench.make(a, 2, 0));  // waits for b's frame 2
        EXPECT_EQ(tree.take(), (strings{"A1", "B1"}));
        // Frame 2 of b completes the round. take() has already removed A1 and B1, so the set is
        // all that is left to read.
        tree.feed(bench.make(b, 2, 0));
        EXPECT_EQ(tree.take(), strings{c.set});
    }
}

TEST(SyncComposite, OlderFramesLeaveAloneWithoutWaitingForMissingStreams) {
    ox2_test::log_capture log;
    ox2_test::stream_bench bench;
    auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
    auto b = bench.add_stream("B", OX2_STREAM_INFRARED, 1, 2, 30);
    auto m = bench.add_stream("M", OX2_STREAM_INFRARED, 2, 3, 30);
    ox2_test::tree_harness tree(std::make_shared<frame_number_composite_matcher>(
                                        std::vector<std::shared_ptr<matcher>>{leaf_of(a), leaf_of(b), leaf_of(m)}),
                                bench);
    // Gives every stream a first delivery. Without it b and m would have no expected next frame,
    // and A3 below would leave at once and not wait.
    for (const auto& s : {a, b, m}) tree.feed(bench.make(s, 1, 0));
    EXPECT_EQ(tree.take(), (strings{"A1", "B1", "M1"}));

    tree.feed(bench.make(a, 3, 0));  // b and m should deliver 2 next: worth waiting for
    EXPECT_EQ(tree.take(), strings{});
    EXPECT_EQ(lines_containing(log, "DEBUG", " Wait for missing stream: "), 1u);

    tree.feed(bench.make(b, 4, 0));  // a's 3 is older than b's 4: it leaves alone, m or not
    // B4 is absent because it stays queued: releasing the older front does not release the newer
    // one.
    EXPECT_EQ(tree.take(), strings{"A3"});
    EXPECT_EQ(lines_containing(log, "DEBUG", " old frames: "), 1u);
}

TEST(SyncComposite, EleventhWaitingFrameDropsTheOldest) {
    ox2_test::clock_override clock;
    ox2_test::stream_bench bench;
    auto a = bench.add_stream("A", OX2_STREAM_COLOR, 0, 2, 30);
    auto m = bench.add_stream("M", OX2_STREAM_DEPTH, 0, 1, 30);
    ox2_test::tree_harness tree(
            std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(a), leaf_of(m)}), bench);
    tree.feed(bench.make(m, 1, 1000));  // m is next expected one period later
    // A1 carries the time at which m's frame 2 is expected, so the queue holds from the start. The
    // eleventh frame pushes A1 out and leaves A2 to A11 waiting.
    for (int k = 1; k <= 11; ++k) tree.feed(bench.make(a, k, 1000 + k * period_30));
    EXPECT_EQ(tree.take(), strings{"M1"});

    // This has the same timestamp as A2, about 1066.7, so the two match. Had A1 been kept, it
    // would have been the older front and left alone first.
    tree.feed(bench.make(m, 2, 1000 + 2 * period_30));
    EXPECT_EQ(tree.take(), strings{"A2 M2"});  // A1 was dropped; A3 on waits for m again
}

TEST(SyncComposite, SetOfAChildCompositeIsFlattenedIntoTheParentsSet) {
    ox2_test::clock_override clock;
    ox2_test::stream_bench bench;
    auto d = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    auto ir = bench.add_stream("IR", OX2_STREAM_INFRARED, 1, 2, 30);
    auto c = bench.add_stream("C", OX2_STREAM_COLOR, 0, 7, 30);
    // Depth and infrared are paired by frame number in an inner composite, and the outer one then
    // matches that pair with colour by timestamp.
    auto by_number = std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(d), leaf_of(ir)});
    ox2_test::tree_harness tree(
            std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{by_number, leaf_of(c)}), bench);

    for (const auto& s : {d, ir, c}) tree.feed(bench.make(s, 1, 1000));
    // D2 waits inside the inner matcher for IR2. The finished pair then waits in the outer matcher
    // for C2, and the three leave as one flat set.
    for (const auto& s : {d, ir, c}) tree.feed(bench.make(s, 2, 1000 + period_30));

    // Colour has the largest id; the depth pair keeps its own order inside.
    EXPECT_EQ(tree.take(), (strings{"D1", "IR1", "C1", "C2 D2 IR2"}));
}

TEST(SyncComposite, NewStreamGetsTheMatcherOfItsDevice) {
    ox2_test::stream_bench bench;
    auto d = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    auto ir = bench.add_stream("IR", OX2_STREAM_INFRARED, 1, 2, 30);
    auto device = std::make_shared<ox2_test::matcher_test_device>();
    // The device hands out one tree that serves both streams. The lambda captures by reference, so
    // the profiles must outlive every call made through the device.
    device->matcher_for = [&](const liborvix::frame_holder&) {
        return std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(d), leaf_of(ir)});
    };
    auto sensor = std::make_shared<ox2_test::test_sensor>(*device);
    // The root starts with no children, so the first frame of a stream makes it look for a matcher
    // through the frame's sensor and device.
    ox2_test::tree_harness tree(std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{}), bench);
    auto frame = [&](const std::shared_ptr<liborvix::stream_profile_interface>& s, int n) {
        ox2_test::frame_spec spec;
        spec.number = n;
        spec.timestamp = 1000 + n * period_30;
        // The sensor is the link from the frame to its device.
        spec.sensor = sensor;
        return bench.make(s, spec);
    };

    tree.feed(frame(d, 1));
    tree.feed(frame(ir, 1));
    tree.feed(frame(d, 2));
    tree.feed(frame(ir, 2));

    EXPECT_EQ(tree.take(), (strings{"D1", "IR1", "D2 IR2"}));  // matched by number: one device tree
    // D1 makes the root ask the device, and the tree it gets already serves infrared, so IR1 finds
    // a child and causes no second request.
    EXPECT_EQ(device->matchers_created, 1);
    // The root reports the streams of the adopted tree as its own, in the order of that tree's
    // leaves.
    EXPECT_EQ(tree.root().get_streams(), (std::vector<int>{3, 2}));
}

// A device tree that does not serve the frame's stream would be asked for the same frame again
// at every level without end; the stream gets a leaf instead.
TEST(SyncComposite, StreamTheDeviceTreeDoesNotServeGetsALeaf) {
    ox2_test::log_capture log;
    ox2_test::stream_bench bench;
    auto d = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    auto ir = bench.add_stream("IR", OX2_STREAM_INFRARED, 1, 2, 30);
    auto c = bench.add_stream("C", OX2_STREAM_COLOR, 0, 7, 30);
    auto device = std::make_shared<ox2_test::matcher_test_device>();
    // The tree covers ids 3 and 2 but not colour's 7, so it is no use for the colour frame that
    // prompts the request.
    device->matcher_for = [&](const liborvix::frame_holder&) {
        return std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(d), leaf_of(ir)});
    };
    auto sensor = std::make_shared<ox2_test::test_sensor>(*device);
    ox2_test::clock_override clock;
    ox2_test::tree_harness tree(std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{}), bench);
    auto frame = [&](const std::shared_ptr<liborvix::stream_profile_interface>& s, int n, double timestamp) {
        ox2_test::frame_spec spec;
        spec.number = n;
        spec.timestamp = timestamp;
        spec.sensor = sensor;
        return bench.make(s, spec);
    };

    tree.feed(frame(c, 1, 1000));
    // Colour already has its leaf by now, so this frame neither asks the device again nor logs a
    // second error.
    tree.feed(frame(c, 2, 1000 + period_30));
    tree.feed(frame(d, 3, 2000));  // far past colour's next frame: not worth waiting for

    EXPECT_EQ(tree.take(), (strings{"C1", "C2", "D3"}));
    EXPECT_EQ(lines_containing(log, "ERROR", "Stream matcher not found! stream=Color"), 1u);
    // The tree offered for colour was not kept, so the first depth frame finds no child for its
    // stream and asks again. This time the tree serves it.
    EXPECT_EQ(device->matchers_created, 2);  // once for colour, once for depth
}

TEST(SyncComposite, FrameOfADestroyedDeviceGoesThroughALeaf) {
    ox2_test::log_capture log;
    ox2_test::stream_bench bench;
    auto d = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    ox2_test::matcher_test_device device;  // not shared-owned: as good as gone
    auto sensor = std::make_shared<ox2_test::test_sensor>(device);
    ox2_test::tree_harness tree(std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{}), bench);
    ox2_test::frame_spec spec;
    spec.number = 4;
    spec.sensor = sensor;

    tree.feed(bench.make(d, spec));

    EXPECT_EQ(tree.take(), strings{"D4"});
    // At least one warning is required; the exact number is left open.
    EXPECT_GE(lines_containing(log, "WARNING", "Device destroyed"), 1u);
    // The device object still exists here, but without a shared_ptr owner it cannot be held during
    // the call, so it is not asked for a matcher.
    EXPECT_EQ(device.matchers_created, 0);
}

// The smallest concrete device. It does not override create_matcher, so the base class version is
// the one under test.
class plain_device : public liborvix::device {
public:
    plain_device() : device(nullptr, {}) {}
};

TEST(SyncComposite, DeviceBaseMatchesEachStreamAlone) {
    ox2_test::stream_bench bench;
    auto d = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    auto device = std::make_shared<plain_device>();
    // Called directly first, with a frame that was given no sensor: the base version builds its
    // leaf from the frame's stream, here id 3.
    auto leaf = device->create_matcher(bench.make(d, 1, 0));
    EXPECT_EQ(leaf->get_name(), "I Depth");
    EXPECT_EQ(leaf->get_streams(), std::vector<int>{3});

    auto sensor = std::make_shared<ox2_test::test_sensor>(*device);
    ox2_test::tree_harness tree(std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{}), bench);
    ox2_test::frame_spec spec;
    spec.number = 2;
    spec.sensor = sensor;
    // The same device is now reached through the sensor by an empty root, which must adopt the
    // leaf and let the frame through.
    tree.feed(bench.make(d, spec));
    EXPECT_EQ(tree.take(), strings{"D2"});
    // An empty holder has no stream to build a leaf for, so it is rejected with an exception and
    // no null matcher comes back.
    EXPECT_THROW(device->create_matcher(liborvix::frame_holder()), liborvix::invalid_value_exception);
}

TEST(SyncComposite, ChildThatNeverDeliveredIsNotWaitedFor) {
    ox2_test::stream_bench bench;
    auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
    auto b = bench.add_stream("B", OX2_STREAM_INFRARED, 1, 2, 30);
    ox2_test::tree_harness tree(
            std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(a), leaf_of(b)}), bench);
    // No first frame is fed for b, so it has no expected next frame and each frame of a leaves
    // alone as it arrives.
    for (int n = 1; n <= 3; ++n) tree.feed(bench.make(a, n, 0));
    EXPECT_EQ(tree.take(), (strings{"A1", "A2", "A3"}));
}

TEST(SyncComposite, FramesWithoutAStreamProfileAreRefused) {
    ox2_test::stream_bench bench;
    auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
    ox2_test::tree_harness tree(std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{}), bench);
    auto f = bench.make(a, 1, 0);
    // The bench makes frames with a profile, so it is removed afterwards to reach this case.
    f->set_stream(nullptr);
    EXPECT_THROW(tree.feed(std::move(f)), liborvix::invalid_value_exception);
    // An empty holder is refused with the same exception as a frame without a profile, so callers
    // have one error to handle for both.
    EXPECT_THROW(tree.feed(liborvix::frame_holder()), liborvix::invalid_value_exception);
}

}  // namespace
