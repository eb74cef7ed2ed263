// Compute-once values.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lazy.h"

using liborvix::lazy;

// Pins down when a lazy value runs its function and how long the result lives. Each case counts
// calls or returns telling values, then reads through the dereference operator, which computes on
// first use and afterwards hands out the stored object. The cases go from concurrent reads through
// failure, defaults and replacement to moves and shared ownership.
TEST(ConcurrencyLazy, ComputesOnceForConcurrentReaders) {
    std::atomic<int> calls{0};
    lazy<std::vector<int>> table([&] {
        ++calls;
        return std::vector<int>{1, 2, 3};
    });
    std::promise<void> go;
    // The gate holds the threads until all have been created, so that their first reads are likely
    // to overlap.
    std::shared_future<void> started = go.get_future().share();
    std::vector<const std::vector<int>*> seen(8);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&, i] {
            started.wait();
            // Each thread writes its own slot, so the vector needs no lock. The address is kept
            // because equal contents would not prove that one object is shared.
            seen[i] = &*table;
        });
    go.set_value();
    for (auto& r : readers) r.join();
    EXPECT_EQ(calls, 1);
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(*seen[0], (std::vector<int>{1, 2, 3}));
}

TEST(ConcurrencyLazy, RetriesAfterTheFunctionThrew) {
    int calls = 0;
    lazy<float> units([&] {
        // A throw must leave the value unevaluated: the first read fails, the second computes, and
        // the third uses the stored result, which makes two calls.
        if (++calls == 1) throw std::runtime_error("device busy");
        return 0.001f;
    });
    EXPECT_THROW(*units, std::runtime_error);
    EXPECT_EQ(*units, 0.001f);
    EXPECT_EQ(*units, 0.001f);
    EXPECT_EQ(calls, 2);
}

TEST(ConcurrencyLazy, DefaultsAreValueInitialised) {
    EXPECT_EQ(*lazy<float>(), 0.0f);
    EXPECT_FALSE(*lazy<bool>());
    EXPECT_TRUE(lazy<std::vector<int>>()->empty());
    EXPECT_EQ(*lazy<int*>(), nullptr);
    struct record {
        int a;
        float b;
    };
    // The record is copied because the temporary lazy, and the value inside it, end with this
    // statement.
    const record r = *lazy<record>();
    EXPECT_EQ(r.a, 0);
    EXPECT_EQ(r.b, 0.0f);
}

TEST(ConcurrencyLazy, EmptyFunctionRaisesBadFunctionCall) {
    // Building from an empty function is allowed; the error comes at the first read.
    lazy<int> value{std::function<int()>()};
    EXPECT_THROW(*value, std::bad_function_call);
}

TEST(ConcurrencyLazy, NewFunctionComputesAgain) {
    lazy<int> value([] { return 1; });
    EXPECT_EQ(*value, 1);
    value = [] { return 2; };
    EXPECT_EQ(*value, 2);
}

TEST(ConcurrencyLazy, MovingCarriesTheStateOver) {
    int calls = 0;
    lazy<int> evaluated([&] { return ++calls; });
    EXPECT_EQ(*evaluated, 1);

    lazy<int> constructed(std::move(evaluated));
    EXPECT_EQ(*constructed, 1);

    lazy<int> assigned;
    assigned = std::move(constructed);
    EXPECT_EQ(*assigned, 1);
    EXPECT_EQ(calls, 1) << "a moved value is not computed again";

    lazy<int> pending([&] { return 10 + ++calls; });
    lazy<int> target([] { return -1; });
    // The target is evaluated first so that the move has a stored -1 to discard. The moved
    // function then runs with calls at 1 and gives 10 + 2 = 12.
    EXPECT_EQ(*target, -1);
    target = std::move(pending);
    EXPECT_EQ(*target, 12) << "an unevaluated source's function runs on the next read";
}

// A shared value outlives a new function and the value computed from it: a reader copying a list
// on one thread is safe while another replaces the function and a third reads the new list.
TEST(ConcurrencyLazy, ASharedValueOutlivesTheNextEvaluation) {
    lazy<std::vector<int>> list([] { return std::vector<int>{1, 2, 3}; });
    const auto held = list.share();
    list = [] { return std::vector<int>{4}; };
    EXPECT_EQ(*list, std::vector<int>{4});
    EXPECT_EQ(*held, (std::vector<int>{1, 2, 3}));
    // Sharing and dereferencing lead to the same object, not to a copy.
    EXPECT_EQ(list.share().get(), &*list);
}
