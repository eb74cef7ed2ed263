// The matcher base and the leaf matcher: names, the exit through the output callback, the text
// form of frames, and destruction while a callback runs on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "log-capture.h"
#include "sync-test-support.h"

namespace {

using liborvix::frame_holder;
using liborvix::syncronization_environment;

// Drives matchers directly, without a factory or a device: trees are put together by hand, and
// frames enter a leaf through dispatch or sync and leave through the callback set on it. The
// captured log serves both as a result to check and, in the destruction test, as the signal that
// lets the callbacks return. Lines are searched for a part of their text where a test does not fix
// the whole line.
bool logged_containing(const ox2_test::log_capture& log, const std::string& text) {
    for (const auto& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(SyncMatcher, NamesShowTheTreeShape) {
    using namespace liborvix;
    auto depth = std::make_shared<identity_matcher>(1, OX2_STREAM_DEPTH);
    auto infrared = std::make_shared<identity_matcher>(2, OX2_STREAM_INFRARED);
    auto by_number = std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{depth, infrared});

    // A composite writes its prefix, then each child's name followed by a space, then the closing
    // bracket. That is why no children give "(TS: )" and a nested composite ends in ") )". A leaf
    // shows its stream type but not its id, so id 7 appears nowhere.
    struct {
        std::shared_ptr<matcher> tree;
        const char* name;
    } cases[] = {
            {std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{}), "(TS: )"},
            {std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{}), "(FN: )"},
            {std::make_shared<timestamp_composite_matcher>(std::vector<std::shared_ptr<matcher>>{by_number}),
             "(TS: (FN: I Depth I Infrared ) )"},
            {std::make_shared<identity_matcher>(7, OX2_STREAM_INFRARED), "I Infrared"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.tree->get_name(), c.name);
}

TEST(SyncMatcher, CompositeServesTheStreamsOfItsChildrenInOrder) {
    using namespace liborvix;
    // The ids 4, 2, 9 are not in rising order, so a result sorted by id would fail. The nested
    // composite contributes 4 and 2 before the colour leaf adds 9.
    auto depth = std::make_shared<identity_matcher>(4, OX2_STREAM_DEPTH);
    auto infrared = std::make_shared<identity_matcher>(2, OX2_STREAM_INFRARED);
    auto color = std::make_shared<identity_matcher>(9, OX2_STREAM_COLOR);
    auto by_number = std::make_shared<frame_number_composite_matcher>(std::vector<std::shared_ptr<matcher>>{depth, infrared});
    timestamp_composite_matcher tree({by_number, color});

    EXPECT_EQ(depth->get_streams(), std::vector<int>{4});
    EXPECT_EQ(depth->get_streams_types(), std::vector<ox2_stream>{OX2_STREAM_DEPTH});
    EXPECT_EQ(tree.get_streams(), (std::vector<int>{4, 2, 9}));
    EXPECT_EQ(tree.get_streams_types(),
              (std::vector<ox2_stream>{OX2_STREAM_DEPTH, OX2_STREAM_INFRARED, OX2_STREAM_COLOR}));
}

TEST(SyncMatcher, LeafPassesEveryFrameOnAndLogsIt) {
    ox2_test::log_capture log;
    ox2_test::stream_bench bench;
    auto depth = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    liborvix::identity_matcher leaf(3, OX2_STREAM_DEPTH);
    std::vector<std::string> passed;
    leaf.set_callback([&](frame_holder f, syncronization_environment) { passed.push_back(bench.describe(f)); });

    leaf.dispatch(bench.make(depth, 12, 40.5), {});
    leaf.dispatch(bench.make(depth, 13, 73.8), {});

    EXPECT_EQ(passed, (std::vector<std::string>{"D12", "D13"}));
    // The line joins the leaf's name, an arrow and the frame's type, number and timestamp; 40.5 is
    // written with six decimals.
    EXPECT_TRUE(logged_containing(log, "I Depth--> Depth 12, 40.500000"));
}

TEST(SyncMatcher, SyncWithoutCallbackFailsAndReleasesTheFrame) {
    ox2_test::stream_bench bench;
    auto depth = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    auto f = bench.make(depth, 1, 1.0);
    bool released = false;
    // The continuation runs when the frame is released, which makes the release visible to the
    // test.
    f->attach_continuation(liborvix::frame_continuation([&] { released = true; }, nullptr));
    liborvix::identity_matcher leaf(3, OX2_STREAM_DEPTH);

    // No callback was set, and calling an empty std::function throws std::bad_function_call. The
    // frame has already been moved into sync, so it must be released while the exception unwinds.
    EXPECT_THROW(leaf.sync(std::move(f), {}), std::bad_function_call);
    EXPECT_TRUE(released);
}

TEST(SyncMatcher, FrameTextCoversEveryPartOfASet) {
    ox2_test::stream_bench bench;
    auto depth = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    auto infrared = bench.add_stream("IR", OX2_STREAM_INFRARED, 1, 2, 30);
    // Type 12 has no name to print, so the text is expected to start with the number itself.
    auto odd = bench.add_stream("X", static_cast<ox2_stream>(12), 0, 8, 30);
    // Declared before the set, so the block that allocated the composite frame is destroyed after
    // it.
    liborvix::processing_block block;
    std::vector<frame_holder> parts;
    parts.push_back(bench.make(depth, 12, 40.5));
    parts.push_back(bench.make(infrared, 12, 40.5));
    frame_holder set(block.get_source().allocate_composite_frame(std::move(parts)));

    // Each part writes type, number and timestamp with a space after each, hence the space at the
    // end. The set adds no text of its own.
    EXPECT_EQ(liborvix::frame_to_string(set), "Depth 12 40.500000 Infrared 12 40.500000 ");
    EXPECT_EQ(liborvix::frame_to_string(bench.make(odd, 5, 0.25)), "12 5 0.250000 ");
    EXPECT_EQ(liborvix::frame_to_string(frame_holder()), "");
}

// Each callback thread holds on until the destroying thread has said it waits for all of them,
// then checks that destruction has not finished yet.
TEST(SyncMatcherConcurrency, DestructionWaitsForEveryCallbackOnOtherThreads) {
    for (int threads : {1, 2}) {
        ox2_test::log_capture log;
        ox2_test::stream_bench bench;
        auto depth = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
        auto leaf = std::make_shared<liborvix::identity_matcher>(3, OX2_STREAM_DEPTH);
        // Has to equal the logged line exactly, thread count included: the callbacks loop until it
        // appears and would never return if it differed.
        const std::string waiting_line = std::to_string(threads) +
                                         " callbacks are still running on some other threads. Waiting until all "
                                         "callbacks return...";
        std::atomic<int> entered{0}, returned_after_destruction{0};
        std::atomic<bool> destroyed{false};
        leaf->set_callback([&](frame_holder, syncronization_environment) {
            ++entered;
            while (log.count("WARNING", waiting_line) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // destroyed is set only after leaf.reset() has returned, so seeing it here would mean
            // that the matcher was gone while its callback still ran.
            if (destroyed) ++returned_after_destruction;
        });

        // The feeders use a plain pointer because a shared one would keep the matcher alive, and
        // leaf.reset() would then not run the destructor.
        liborvix::matcher* raw = leaf.get();
        std::vector<frame_holder> frames;
        // All frames are added before a thread starts: the feeders hold references to the
        // elements, which growth of the vector could invalidate.
        for (int i = 0; i < threads; ++i) frames.push_back(bench.make(depth, i + 1, i));
        std::vector<std::thread> feeders;
        for (auto& f : frames) feeders.emplace_back([raw, &f] { raw->sync(std::move(f), {}); });
        while (entered < threads) std::this_thread::yield();
        // Started only once every callback has been entered. An earlier start could log a smaller
        // count than waiting_line names and leave the callbacks looping.
        std::thread destroyer([&] {
            leaf.reset();
            destroyed = true;
        });
        for (auto& t : feeders) t.join();
        destroyer.join();

        EXPECT_EQ(returned_after_destruction, 0) << threads << " threads";
        EXPECT_EQ(log.count("WARNING", waiting_line), 1u) << threads << " threads";
    }
}

TEST(SyncMatcher, DestructionWithoutCallbacksRunningLogsNothing) {
    ox2_test::log_capture log;
    { liborvix::identity_matcher leaf(3, OX2_STREAM_DEPTH); }
    // Leaves out the number in front, so a line with any count would be found.
    EXPECT_FALSE(logged_containing(log, "callbacks are still running"));
}

TEST(SyncMatcherConcurrency, CallbacksOfSeveralThreadsAllRun) {
    ox2_test::stream_bench bench;
    auto depth = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 3, 30);
    liborvix::identity_matcher leaf(3, OX2_STREAM_DEPTH);
    std::atomic<int> calls{0};
    leaf.set_callback([&](frame_holder, syncronization_environment) { ++calls; });
    constexpr int per_thread = 500;
    // One list per thread, filled beforehand, so that the threads share only the leaf and the
    // counter while they run.
    std::vector<std::vector<frame_holder>> frames(2);
    for (auto& list : frames)
        for (int i = 0; i < per_thread; ++i) list.push_back(bench.make(depth, i + 1, i));

    std::vector<std::thread> threads;
    for (auto& list : frames)
        threads.emplace_back([&leaf, &list] {
            for (auto& f : list) leaf.sync(std::move(f), {});
        });
    for (auto& t : threads) t.join();

    EXPECT_EQ(calls, 2 * per_thread);
}

}  // namespace
