// Matching by frame number: sets of equal numbers, waiting for a stream a few numbers behind, and
// streams whose numbers jump away.
#include <gtest/gtest.h>

#include "sync-test-support.h"

namespace {

using liborvix::frame_holder;
using liborvix::frame_number_composite_matcher;
using liborvix::identity_matcher;
using liborvix::matcher;
using strings = std::vector<std::string>;

std::shared_ptr<identity_matcher> leaf_of(const std::shared_ptr<liborvix::stream_profile_interface>& profile) {
    return std::make_shared<identity_matcher>(profile->get_unique_id(), profile->get_stream_type());
}

struct depth_pair {
    ox2_test::stream_bench bench;
    std::shared_ptr<liborvix::stream_profile_interface> depth = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    std::shared_ptr<liborvix::stream_profile_interface> infrared = bench.add_stream("IR", OX2_STREAM_INFRARED, 1, 2, 30);
    ox2_test::tree_harness tree{std::make_shared<frame_number_composite_matcher>(
                                        std::vector<std::shared_ptr<matcher>>{leaf_of(depth), leaf_of(infrared)}),
                                bench};
};

TEST(SyncFrameNumber, EqualNumbersMatchAndSmallerNumbersAreOlder) {
    ox2_test::stream_bench bench;
    auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
    auto b = bench.add_stream("B", OX2_STREAM_INFRARED, 1, 2, 30);
    frame_number_composite_matcher by_number({leaf_of(a), leaf_of(b)});
    struct {
        unsigned long long a, b;
        bool equivalent, smaller;
    } cases[] = {{7, 7, true, false}, {7, 8, false, true}, {8, 7, false, false}, {0, ~0ull, false, true}};
    for (const auto& c : cases) {
        auto fa = bench.make(a, c.a, 0);
        auto fb = bench.make(b, c.b, 0);
        EXPECT_EQ(by_number.are_equivalent(fa, fb), c.equivalent) << c.a << " " << c.b;
        EXPECT_EQ(by_number.is_smaller_than(fa, fb), c.smaller) << c.a << " " << c.b;
    }
}

TEST(SyncFrameNumber, MissingFrameLeavesItsPartnerAloneOnceTheNextNumberArrives) {
    depth_pair p;
    // A stream that has never delivered is not waited for, so frame 0 of each starts the queues.
    p.tree.feed(p.bench.make(p.depth, 0, 0));
    p.tree.feed(p.bench.make(p.infrared, 0, 0));
    p.tree.take();

    strings expected;
    for (int n = 1; n <= 20; ++n) {
        p.tree.feed(p.bench.make(p.depth, n, 0));
        if (n != 7) p.tree.feed(p.bench.make(p.infrared, n, 0));
        if (n == 8) expected.push_back("D7");
        if (n != 7) expected.push_back("D" + std::to_string(n) + " IR" + std::to_string(n));
    }
    EXPECT_EQ(p.tree.take(), expected);
}

TEST(SyncFrameNumber, SetWaitsOnlyForAStreamUpToFourNumbersBehind) {
    struct {
        unsigned long long missing_last;  // the missing stream then expects the next number
        bool set_leaves;
    } cases[] = {{5, false}, {7, false}, {9, false}, {4, true}, {10, true}};
    for (const auto& c : cases) {
        ox2_test::stream_bench bench;
        auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
        auto m = bench.add_stream("M", OX2_STREAM_INFRARED, 1, 2, 30);
        ox2_test::tree_harness tree(
                std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(a), leaf_of(m)}),
                bench);
        tree.feed(bench.make(m, c.missing_last, 0));
        tree.take();

        tree.feed(bench.make(a, 10, 0));
        EXPECT_EQ(tree.take(), c.set_leaves ? strings{"A10"} : strings{}) << "missing stream last at " << c.missing_last;
    }
}

// A waits for M's frame 100 to be matched; then A jumps. Streams more than 5 numbers from the
// entering frame stop: their queues are emptied, and they no longer hold others up.
TEST(SyncFrameNumber, StreamMoreThanFiveNumbersAwayStopsAndLosesItsFrames) {
    struct {
        unsigned long long entering;
        strings emitted;
    } cases[] = {
            {106, {"A106"}},
            {105, {"M100"}},  // M stays: its 100 is older than 105 and leaves alone
            {3, {"A3"}},      // a number far below counts as far away too
    };
    for (const auto& c : cases) {
        ox2_test::stream_bench bench;
        auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
        auto m = bench.add_stream("M", OX2_STREAM_INFRARED, 1, 2, 30);
        ox2_test::tree_harness tree(
                std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(a), leaf_of(m)}),
                bench);
        tree.feed(bench.make(a, 99, 0));
        auto waiting = bench.make(m, 100, 0);
        bool released = false;
        waiting->attach_continuation(liborvix::frame_continuation([&] { released = true; }, nullptr));
        tree.feed(std::move(waiting));
        EXPECT_EQ(tree.take(), strings{"A99"});

        tree.feed(bench.make(a, c.entering, 0));
        EXPECT_EQ(tree.take(), c.emitted) << c.entering;
        EXPECT_TRUE(released) << c.entering;  // a dropped frame goes back to its pool
    }
}

// The stopped stream comes back with its next frame, on a tree whose leaves were not made by a
// device as well.
TEST(SyncFrameNumber, StoppedStreamResumesWithItsNextFrame) {
    depth_pair p;
    p.tree.feed(p.bench.make(p.depth, 1, 0));
    p.tree.feed(p.bench.make(p.infrared, 1, 0));
    p.tree.take();
    for (int n = 2; n <= 8; ++n) p.tree.feed(p.bench.make(p.depth, n, 0));  // infrared pauses
    p.tree.take();

    p.tree.feed(p.bench.make(p.infrared, 9, 0));
    p.tree.feed(p.bench.make(p.depth, 9, 0));
    p.tree.feed(p.bench.make(p.depth, 10, 0));
    p.tree.feed(p.bench.make(p.infrared, 10, 0));
    EXPECT_EQ(p.tree.take(), (strings{"D9 IR9", "D10 IR10"}));
}

}  // namespace
