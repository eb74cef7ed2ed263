// The fixed frame pool: lowest free slot first across its words of free bits, stopping, counting,
// and slots taken and given back by many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "small-heap.h"

using liborvix::small_heap;

// Exercises a pool of fixed capacity, first from one thread, where the order of slots can be
// predicted, and then from several. Allocation hands out pointers into the pool or null when it is
// full or stopped, deallocation takes them back, and the size counts the slots in use. The
// concurrent tests check exclusive ownership and that waiting for an empty pool ends with the last
// return.
TEST(PoolSlots, LowestFreeSlotFirstAcrossWordsUntilFullOrStopped) {
    small_heap<int, 130> pool;  // three words of free bits, the last one partly used
    std::vector<int*> slots;
    for (int i = 0; i < 130; ++i) slots.push_back(pool.allocate());
    // Consecutive addresses show ascending order, including across the steps from slot 63 to 64
    // and from 127 to 128.
    for (int i = 1; i < 130; ++i) ASSERT_EQ(slots[i], slots[0] + i) << "slot " << i;
    EXPECT_EQ(pool.allocate(), nullptr);
    EXPECT_EQ(pool.get_size(), 130);

    // Freed from the highest down, one in each word, so reuse of 3 and then 70 follows position
    // and not the order of return.
    for (int freed : {129, 70, 3}) pool.deallocate(slots[freed]);
    EXPECT_EQ(pool.get_size(), 127);
    EXPECT_EQ(pool.allocate(), slots[3]);
    EXPECT_EQ(pool.allocate(), slots[70]);

    pool.stop_allocating();
    EXPECT_EQ(pool.allocate(), nullptr) << "slot 129 is free, but allocation has stopped";
    // Slot 129 was already given back and is left out. Slots 3 and 70 are in use again under their
    // old pointers, and returning slots still works after the stop.
    for (int i = 0; i < 129; ++i) pool.deallocate(slots[i]);
    EXPECT_EQ(pool.get_size(), 0);
}

TEST(PoolSlots, AGivenBackSlotIsInItsInitialState) {
    small_heap<std::vector<int>, 2> pool;
    auto* slot = pool.allocate();
    slot->assign(100, 7);
    pool.deallocate(slot);
    EXPECT_EQ(pool.allocate(), slot);
    EXPECT_TRUE(slot->empty());
}

TEST(ConcurrencyPoolSlots, NoSlotIsHandedToTwoThreadsAndEveryOneComesBack) {
    struct owners {
        std::atomic<int> count{0};
    };
    small_heap<owners, 128> pool;
    constexpr int threads = 6, rounds = 20000;
    std::atomic<int> doubly_owned{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::vector<owners*> held;
            for (int r = 0; r < rounds; ++r) {
                if (auto* slot = pool.allocate()) {
                    // The counter goes from 0 to 1 when a thread takes a slot; any other previous
                    // value means someone else still holds it.
                    if (slot->count.fetch_add(1) != 0) ++doubly_owned;
                    held.push_back(slot);
                }
                // A thread holds at most 21 slots for a moment, so six threads reach at most 126
                // of the 128 and compete for a nearly full pool.
                if (held.size() > 20 || (r % 3 == 0 && !held.empty())) {
                    // The count must drop before the slot goes back, or the next owner could take
                    // it and still see 1.
                    held.back()->count.fetch_sub(1);
                    pool.deallocate(held.back());
                    held.pop_back();
                }
            }
            for (auto* slot : held) {
                slot->count.fetch_sub(1);
                pool.deallocate(slot);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(doubly_owned.load(), 0);
    EXPECT_EQ(pool.get_size(), 0);
}

TEST(ConcurrencyPoolSlots, AWaitForTheEmptyPoolEndsWithTheLastSlotGivenBack) {
    small_heap<int, 70> pool;
    std::vector<int*> slots;
    for (int i = 0; i < 70; ++i) slots.push_back(pool.allocate());
    std::atomic<bool> emptied{false};
    std::thread waiter([&] {
        pool.wait_until_empty();
        emptied = true;
    });
    for (auto* slot : slots) {
        // The slot about to be returned is still in use here, so the waiter cannot have been
        // released yet.
        EXPECT_FALSE(emptied.load());
        pool.deallocate(slot);
    }
    waiter.join();
    EXPECT_TRUE(emptied.load());
}
