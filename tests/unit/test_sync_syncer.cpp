// The synchronising processing block: frames fed one by one leave as frame sets, from one or many
// feeding threads, and its destruction waits for a feed still delivering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

#include "callback-adapters.h"
#include "log-capture.h"
#include "proc/syncer-processing-block.h"
#include "sync-test-support.h"

namespace {

using liborvix::frame_holder;
using liborvix::matcher;
using strings = std::vector<std::string>;

// Collects the text of every set the block emits and releases it.
struct set_collector {
    explicit set_collector(const ox2_test::stream_bench& bench) : bench(bench) {}

    void attach(liborvix::syncer_process_unit& block) {
        block.set_output_callback(liborvix::make_frame_callback([this](ox2_frame* f) {
            frame_holder set(liborvix::from_handle(f));
            std::lock_guard<std::mutex> lock(mutex);
            parts.push_back(dynamic_cast<liborvix::composite_frame*>(set.frame)->get_embedded_frames_count());
            sets.push_back(bench.describe(set));
        }));
    }

    const ox2_test::stream_bench& bench;
    std::mutex mutex;
    strings sets;
    std::vector<size_t> parts;
};

TEST(SyncSyncer, SingleStreamLeavesFrameByFrameAsOnePartSets) {
    ox2_test::clock_override clock;
    ox2_test::stream_bench bench;
    auto d = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    liborvix::syncer_process_unit block;
    set_collector out(bench);
    out.attach(block);

    for (int n = 1; n <= 3; ++n) {
        block.invoke(bench.make(d, n, n * 33.3));
        EXPECT_EQ(out.sets.size(), static_cast<size_t>(n));
    }
    EXPECT_EQ(out.sets, (strings{"D1", "D2", "D3"}));
    EXPECT_EQ(out.parts, (std::vector<size_t>{1, 1, 1}));
}

TEST(SyncSyncer, FailedFeedIsLoggedAndTheBlockGoesOn) {
    ox2_test::log_capture log;
    ox2_test::stream_bench bench;
    auto d = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    liborvix::syncer_process_unit block;
    set_collector out(bench);
    out.attach(block);

    auto without_profile = bench.make(d, 1, 0);
    without_profile->set_stream(nullptr);
    block.invoke(std::move(without_profile));
    block.invoke(bench.make(d, 2, 33));

    EXPECT_EQ(log.count("ERROR", "Exception was thrown during user processing callback!"), 1u);
    EXPECT_EQ(out.sets, strings{"D2"});
}

// X groups A and B by timestamp under the root; colour joins them there. Colour frames wait in
// the root for X, and A frames wait in X for B. B's late frame then releases A2..A6 from X one by
// one, and each lets one colour frame go: twelve sets in one feed (25 fps: 40 ms periods).
TEST(SyncSyncer, OneFeedCompletingTwelveSetsDeliversTheLastTen) {
    ox2_test::clock_override clock;
    ox2_test::stream_bench bench;
    auto a = bench.add_stream("A", OX2_STREAM_DEPTH, 0, 1, 25);
    auto b = bench.add_stream("B", OX2_STREAM_INFRARED, 1, 2, 25);
    auto c = bench.add_stream("C", OX2_STREAM_COLOR, 0, 3, 25);
    auto device = std::make_shared<ox2_test::matcher_test_device>();
    device->matcher_for = [&](const frame_holder& f) -> std::shared_ptr<matcher> {
        auto leaf = [](const std::shared_ptr<liborvix::stream_profile_interface>& s) {
            return std::make_shared<liborvix::identity_matcher>(s->get_unique_id(), s->get_stream_type());
        };
        if (f->get_stream()->get_unique_id() == c->get_unique_id()) return leaf(c);
        return std::make_shared<liborvix::timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{leaf(a), leaf(b)});
    };
    auto sensor = std::make_shared<ox2_test::test_sensor>(*device);
    liborvix::syncer_process_unit block;
    set_collector out(bench);
    out.attach(block);
    auto feed = [&](const std::shared_ptr<liborvix::stream_profile_interface>& s, int n, double t) {
        ox2_test::frame_spec spec;
        spec.number = n;
        spec.timestamp = t;
        spec.sensor = sensor;
        block.invoke(bench.make(s, spec));
    };

    feed(a, 1, 40);
    feed(b, 1, 40);
    for (int n = 1; n <= 6; ++n) feed(c, n, 60 + 40 * n);  // 100 ... 300
    for (int n = 2; n <= 6; ++n) feed(a, n, 40 * n);       // 80 ... 240
    EXPECT_EQ(out.sets, (strings{"A1", "B1"}));
    out.sets.clear();

    feed(b, 2, 1000);
    // Of A2 C1 A3 C2 A4 C3 A5 C4 A6 C5 C6 B2, the first two are dropped.
    EXPECT_EQ(out.sets, (strings{"A3", "C2", "A4", "C3", "A5", "C4", "A6", "C5", "C6", "B2"}));
    EXPECT_EQ(device->matchers_created, 2);
}

TEST(SyncSyncerConcurrency, TwoFeedingThreadsShareOneTree) {
    ox2_test::clock_override clock;
    liborvix::syncer_process_unit block;
    std::atomic<size_t> parts_delivered{0};
    std::atomic<bool> malformed{false};
    block.set_output_callback(liborvix::make_frame_callback([&](ox2_frame* f) {
        frame_holder set(liborvix::from_handle(f));
        auto* parts = dynamic_cast<liborvix::composite_frame*>(set.frame);
        int previous_id = INT_MAX;
        for (size_t i = 0; i < parts->get_embedded_frames_count(); ++i) {
            const int id = parts->get_frame(i)->get_stream()->get_unique_id();
            if (id >= previous_id) malformed = true;  // one part per stream, larger ids first
            previous_id = id;
        }
        parts_delivered += parts->get_embedded_frames_count();
    }));

    constexpr int frames_per_thread = 20000;
    auto feeder = [&](ox2_stream type, int unique_id) {
        ox2_test::stream_bench bench;  // a frame source per thread, like one per sensor
        auto s = bench.add_stream("S", type, 0, unique_id, 30);
        for (int n = 1; n <= frames_per_thread; ++n) block.invoke(bench.make(s, n, n * (1000.0 / 30)));
    };
    std::thread depth(feeder, OX2_STREAM_DEPTH, 11);
    std::thread color(feeder, OX2_STREAM_COLOR, 12);
    depth.join();
    color.join();

    EXPECT_FALSE(malformed);
    EXPECT_GT(parts_delivered.load(), 0u);
    EXPECT_LE(parts_delivered.load(), 2u * frames_per_thread);
}

// The output callback holds on until the destroying thread has said it waits, then checks that
// destruction has not finished yet.
TEST(SyncSyncerConcurrency, DestructionWaitsForAFeedStillDelivering) {
    ox2_test::log_capture log;
    ox2_test::clock_override clock;
    ox2_test::stream_bench bench;
    auto d = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    auto block = std::make_unique<liborvix::syncer_process_unit>();
    std::atomic<bool> entered{false}, destroyed{false}, destroyed_inside_callback{true};
    block->set_output_callback(liborvix::make_frame_callback([&](ox2_frame* f) {
        frame_holder set(liborvix::from_handle(f));
        entered = true;
        while (log.count("WARNING",
                         "1 callbacks are still running on some other threads. Waiting until all callbacks return...") == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        destroyed_inside_callback = destroyed.load();
    }));

    auto* raw = block.get();
    auto f = bench.make(d, 1, 0);
    std::thread feeder([&] { raw->invoke(std::move(f)); });
    while (!entered) std::this_thread::yield();
    std::thread destroyer([&] {
        block.reset();
        destroyed = true;
    });
    feeder.join();
    destroyer.join();

    EXPECT_FALSE(destroyed_inside_callback);
}

}  // namespace
