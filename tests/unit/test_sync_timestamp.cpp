// Matching by timestamp: half a frame period as the tolerance, arrival times across clock
// domains, streams that fall silent, and when a missing stream is worth waiting for.
#include <gtest/gtest.h>

#include "log-capture.h"
#include "sync-test-support.h"

namespace {

using liborvix::identity_matcher;
using liborvix::matcher;
using liborvix::timestamp_composite_matcher;
using strings = std::vector<std::string>;

// Tests the timestamp matcher at two levels: the pairwise tests ask it to compare two frames
// directly, and the others feed a whole tree and look at what has left it. Two times are in play,
// the timestamps in the frames, which decide what matches, and the overridden clock, which decides
// whether a stream has fallen silent. The tree tests first feed frames to give a stream a history,
// then call take() so that the next take() returns only what the feed under test let go.
constexpr auto hardware = OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK;
constexpr auto system_time = OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
constexpr double period_30 = 1000.0 / 30;

// The leaf needs the profile's own id, since frames made from that profile carry it.
std::shared_ptr<identity_matcher> leaf_of(const std::shared_ptr<liborvix::stream_profile_interface>& profile) {
    return std::make_shared<identity_matcher>(profile->get_unique_id(), profile->get_stream_type());
}

// The number stays 1 unless a test changes it, so a frame of stream A reads "A1" whatever its
// time. A negative actual_fps means that the frame reports no rate of its own.
ox2_test::frame_spec stamped(double timestamp, ox2_timestamp_domain domain = hardware, double arrival = 0,
                             int actual_fps = -1) {
    ox2_test::frame_spec spec;
    spec.number = 1;
    spec.timestamp = timestamp;
    spec.domain = domain;
    spec.arrival = arrival;
    spec.actual_fps = actual_fps;
    return spec;
}

TEST(SyncTimestamp, FramesWithinHalfTheSlowerPeriodAreEquivalent) {
    // Half a period is 16.67 ms at 30 fps and 8.33 ms at 60 fps. A distance of 12 ms therefore
    // matches when either stream runs at 30, but not when both run at 60. Across domains only
    // arrival counts: 2000 and 2010 match although the timestamps lie 4000 ms apart, while 2000
    // and 2100 do not although the timestamps are equal.
    struct {
        const char* what;
        uint32_t fps_a, fps_b;
        ox2_test::frame_spec a, b;
        bool equivalent;
    } cases[] = {
            {"16.6 ms at 30 fps", 30, 30, stamped(1000), stamped(1016.6), true},
            {"16.7 ms at 30 fps", 30, 30, stamped(1000), stamped(1016.7), false},
            {"30 with 60 fps uses 30", 30, 60, stamped(1000), stamped(1012), true},
            {"60 with 30 fps uses 30", 60, 30, stamped(1000), stamped(1012), true},
            {"12 ms at 60 fps", 60, 60, stamped(1000), stamped(1012), false},
            {"rate 0 matches everything", 0, 0, stamped(0), stamped(1e6), true},
            {"one rate 0 matches everything", 0, 30, stamped(0), stamped(1e6), true},
            {"actual rate outranks the profile", 30, 30, stamped(1000, hardware, 0, 60), stamped(1012, hardware, 0, 60), false},
            {"actual rate 0 falls back to the profile", 30, 30, stamped(1000, hardware, 0, 0), stamped(1012), true},
            {"other domain: arrival times close", 30, 30, stamped(1000, hardware, 2000), stamped(5000, system_time, 2010), true},
            {"other domain: arrival times apart", 30, 30, stamped(1000, hardware, 2000), stamped(1000, system_time, 2100), false},
    };
    for (const auto& c : cases) {
        // Made anew for each row because the rate belongs to the stream's profile and differs
        // between rows.
        ox2_test::stream_bench bench;
        auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, c.fps_a);
        auto b = bench.add_stream("B", OX2_STREAM_COLOR, 0, 2, c.fps_b);
        timestamp_composite_matcher by_time({leaf_of(a), leaf_of(b)});
        auto fa = bench.make(a, c.a);
        auto fb = bench.make(b, c.b);
        EXPECT_EQ(by_time.are_equivalent(fa, fb), c.equivalent) << c.what;
        // The answer must not depend on which frame comes first, even with different rates.
        EXPECT_EQ(by_time.are_equivalent(fb, fa), c.equivalent) << c.what;
    }
}

TEST(SyncTimestamp, OlderFrameByTimestampOrByArrivalAcrossDomains) {
    // The order is strict, so equal timestamps are not smaller. In the fourth row 9000 counts as
    // older than 1000, because the domains differ and it arrived at 10 rather than 20.
    struct {
        ox2_test::frame_spec a, b;
        bool smaller;
    } cases[] = {
            {stamped(1000), stamped(1001), true},
            {stamped(1001), stamped(1000), false},
            {stamped(1000), stamped(1000), false},
            {stamped(9000, hardware, 10), stamped(1000, system_time, 20), true},
            {stamped(1000, hardware, 20), stamped(9000, system_time, 10), false},
    };
    ox2_test::stream_bench bench;
    auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
    auto b = bench.add_stream("B", OX2_STREAM_COLOR, 0, 2, 30);
    timestamp_composite_matcher by_time({leaf_of(a), leaf_of(b)});
    for (const auto& c : cases) {
        auto fa = bench.make(a, c.a);
        auto fb = bench.make(b, c.b);
        EXPECT_EQ(by_time.is_smaller_than(fa, fb), c.smaller) << c.a.timestamp << " " << c.b.timestamp;
    }
    liborvix::frame_holder none;
    auto f = bench.make(a, stamped(1));
    // An empty holder is neither older nor newer: both directions give false.
    EXPECT_FALSE(by_time.is_smaller_than(none, f));
    EXPECT_FALSE(by_time.is_smaller_than(f, none));
}

// B delivers once, falls silent, then A delivers the frame B's next one would match: A waits for
// B while B counts as running, and leaves alone once B has stopped.
TEST(SyncTimestamp, StreamSilentForMoreThanFivePeriodsStops) {
    // The rows close in on the limit from both sides. At 30 fps 165 ms still counts as running and
    // 166 ms does not, which fits five periods of 33 whole milliseconds rather than 166.67. A
    // reported rate of 0 moves the limit to 500 ms here, instead of falling back to the profile's
    // 30 fps.
    struct {
        double silence_ms;
        int actual_fps;  // of B's frame; none when negative
        bool a_leaves;
    } cases[] = {{166, -1, true}, {165, -1, false}, {501, 0, true}, {500, 0, false}};
    for (const auto& c : cases) {
        ox2_test::clock_override clock;
        ox2_test::stream_bench bench;
        auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
        auto b = bench.add_stream("B", OX2_STREAM_COLOR, 0, 2, 30);
        ox2_test::tree_harness tree(
                std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(a), leaf_of(b)}), bench);
        // Set before B's frame is fed, so that the silence is measured from 1000.
        clock.set(1000);
        tree.feed(bench.make(b, stamped(1000, hardware, 0, c.actual_fps)));
        tree.take();

        clock.advance(c.silence_ms);
        tree.feed(bench.make(a, stamped(1000 + period_30)));
        EXPECT_EQ(tree.take(), c.a_leaves ? strings{"A1"} : strings{}) << c.silence_ms << " ms";
    }
}

TEST(SyncTimestamp, SetWaitsForAMissingStreamExpectedWithinHalfAPeriodOrLessThanTenLate) {
    // At 30 fps half a period is 16.67 ms and ten periods are 333 ms. With the missing frame
    // expected at 1000, a set at 1010 is 10 ms past it and waits, while 1400 is 400 ms past it and
    // leaves. Before that time, 990 is within 16.67 ms and waits, while 980 is 20 ms away and
    // leaves.
    struct {
        double set_time;
        ox2_timestamp_domain missing_domain;
        bool set_leaves;
        // Tells the two kinds of waiting apart: 1010 and 990 both hold the set back, but only the
        // overdue frame is logged.
        bool logged_not_updated;
    } cases[] = {
            {1010, hardware, false, true},  // 10 ms late: its frame may be on the way
            {1400, hardware, true, false},  // more than ten periods late
            {990, hardware, false, false},  // expected within half a period
            {980, hardware, true, false},   // expected more than half a period after the set
            {1400, system_time, false, false},  // expected in another clock: always waited for
    };
    for (const auto& c : cases) {
        ox2_test::log_capture log;
        // Not advanced in this test, so M does not fall silent and the expected time alone
        // decides.
        ox2_test::clock_override clock;
        ox2_test::stream_bench bench;
        auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
        auto m = bench.add_stream("M", OX2_STREAM_COLOR, 0, 2, 30);
        ox2_test::tree_harness tree(
                std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf_of(a), leaf_of(m)}), bench);
        tree.feed(bench.make(m, stamped(1000 - 1000.0f / 30, c.missing_domain)));  // next expected at 1000
        tree.take();

        tree.feed(bench.make(a, stamped(c.set_time)));
        EXPECT_EQ(tree.take(), c.set_leaves ? strings{"A1"} : strings{}) << c.set_time;
        bool not_updated = false;
        for (const auto& line : log.lines())
            not_updated |= line.find("next expected of the missing stream didn't updated yet") != std::string::npos;
        EXPECT_EQ(not_updated, c.logged_not_updated) << c.set_time;
    }
}

// B pauses long enough to stop, then comes back: its frames are matched again, whether its
// leaf was made from its device or without one.
TEST(SyncTimestamp, StoppedStreamIsMatchedAgainWhenItReturns) {
    for (bool with_device : {false, true}) {
        ox2_test::clock_override clock;
        ox2_test::stream_bench bench;
        auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 30);
        auto b = bench.add_stream("B", OX2_STREAM_COLOR, 0, 2, 30);
        auto device = std::make_shared<ox2_test::matcher_test_device>();
        auto sensor = std::make_shared<ox2_test::test_sensor>(*device);
        // Starts without leaves; the tree has to add one for each stream when its first frame
        // comes in.
        ox2_test::tree_harness tree(std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{}),
                                    bench);
        auto feed = [&](const std::shared_ptr<liborvix::stream_profile_interface>& s, int k) {
            const double t = 1000 + k * period_30;
            // The clock moves along with the timestamps, so a pause in B's frames is also silence
            // on the clock.
            clock.set(t);
            ox2_test::frame_spec spec = stamped(t);
            spec.number = k;
            if (with_device) spec.sensor = sensor;
            tree.feed(bench.make(s, spec));
        };

        for (int k = 1; k <= 3; ++k) {
            feed(a, k);
            feed(b, k);
        }
        // A1 and B1 leave alone because neither stream has a partner to wait for yet; from the
        // second round on they pair up. B stands first in a set whichever of the two was fed
        // first.
        EXPECT_EQ(tree.take(), (strings{"A1", "B1", "B2 A2", "B3 A3"})) << with_device;

        for (int k = 4; k <= 10; ++k) feed(a, k);  // B silent for 7 periods: it stops
        // B was last fed at k = 3, so at k = 8 it has been silent for 166.7 ms, past the limit of
        // 165. Output is read only after the loop, so the test does not fix when each frame
        // leaves.
        EXPECT_EQ(tree.take(), (strings{"A4", "A5", "A6", "A7", "A8", "A9", "A10"})) << with_device;

        for (int k = 11; k <= 12; ++k) {
            // B is fed first this time, so its frame has to wait for A's instead of leaving alone.
            feed(b, k);
            feed(a, k);
        }
        EXPECT_EQ(tree.take(), (strings{"B11 A11", "B12 A12"})) << with_device;
    }
}

}  // namespace
