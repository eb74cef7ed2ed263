// What a composite matcher keeps per child: the ring of waiting frames (oldest first, the oldest
// dropped past ten, nothing taken after a clear until started again) and the ordered flat map.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "flat-map.h"
#include "frame-counters.h"
#include "frame-fakes.h"
#include "waiting-frames.h"

namespace {

using liborvix::flat_map;
using liborvix::frame_holder;
using liborvix::waiting_frames;

// Frames numbered as asked, and how many of them are not yet released.
class numbered_frames {
public:
    frame_holder make(unsigned long long number) {
        return frame_holder(source_->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 0, ox2_test::stamped(0, number), false));
    }
    // The counter is global, so the frames already in use when this object was built are
    // subtracted and the tests read their own frames only.
    long held() const { return liborvix::frame_counters::frames_in_use.load() - before_; }

private:
    long before_ = liborvix::frame_counters::frames_in_use.load();
    std::unique_ptr<liborvix::frame_source> source_ = ox2_test::make_source(64);
};

// Empties the queue: an empty holder from take_front ends the loop, and each frame is released at
// the end of its pass, so nothing stays held afterwards.
std::vector<unsigned long long> drain(waiting_frames& queue) {
    std::vector<unsigned long long> numbers;
    while (auto f = queue.take_front()) numbers.push_back(f->get_frame_number());
    return numbers;
}

TEST(SyncBooks, WaitingFramesKeepTheNewestTenInOrderAcrossTheRingsEnd) {
    // One queue serves all the cases. Each case drains it, so the next starts empty but further
    // along the ring.
    numbered_frames frames;
    waiting_frames queue;
    struct {
        unsigned long long first, last;  // enqueued in this order
        std::vector<unsigned long long> left;
    } cases[] = {
            {1, 3, {1, 2, 3}},
            {1, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
            {1, 11, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
            {1, 27, {18, 19, 20, 21, 22, 23, 24, 25, 26, 27}},
    };
    for (const auto& c : cases) {
        for (auto n = c.first; n <= c.last; ++n) {
            queue.enqueue(frames.make(n));
            // The front stays at the first number until ten frames wait, then moves up by one per
            // frame: at n = 10 it is 1, at 11 it is 2, at 27 it is 18. The formula works because
            // the cases start at 1.
            ASSERT_EQ((*queue.front())->get_frame_number(), std::max(c.first, n < 10 ? c.first : n - 9));
        }
        EXPECT_EQ(frames.held(), static_cast<long>(c.left.size())) << "dropped frames are released";
        EXPECT_EQ(drain(queue), c.left);
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(frames.held(), 0);
    }
}

TEST(SyncBooks, AClearedQueueReleasesItsFramesAndRefusesNewOnesUntilStarted) {
    numbered_frames frames;
    waiting_frames queue;
    for (unsigned long long n = 1; n <= 4; ++n) queue.enqueue(frames.make(n));
    // The returned holder is discarded, which releases frame 1, so clear() meets three waiting
    // frames and a front that has already moved.
    queue.take_front();
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(frames.held(), 0);
    queue.enqueue(frames.make(5));
    EXPECT_EQ(queue.front(), nullptr);
    EXPECT_EQ(frames.held(), 0) << "a refused frame is released at once";
    // Starting again only reopens the queue. Frame 5 was refused, not set aside, so 6 comes out
    // alone.
    queue.start();
    queue.enqueue(frames.make(6));
    EXPECT_EQ(drain(queue), (std::vector<unsigned long long>{6}));
}

TEST(SyncBooks, FlatMapWalksInKeyOrderAndInsertsOnLookUp) {
    flat_map<int, double> map;
    for (int key : {7, -2, 30, 0}) map[key] = key * 0.5;
    // This read inserts key 5, which is why 5 appears in the walk below and counts towards the
    // size. find(6) inserts nothing.
    EXPECT_EQ(map[5], 0.0) << "a missing key is inserted value-initialised";
    std::vector<int> keys;
    for (const auto& entry : map) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<int>{-2, 0, 5, 7, 30}));
    EXPECT_EQ(map.find(30)->second, 15.0);
    EXPECT_EQ(map.find(6), map.end());
    EXPECT_EQ(map.erase(0), 1u);
    EXPECT_EQ(map.erase(0), 0u);
    EXPECT_EQ(map.size(), 4u);
    // try_emplace gives back an iterator to the entry, here the 3.5 stored as 7 * 0.5, and not the
    // pair that std::map returns.
    EXPECT_EQ(map.try_emplace(7, 99.0)->second, 3.5) << "an existing entry is kept";
}

}  // namespace
