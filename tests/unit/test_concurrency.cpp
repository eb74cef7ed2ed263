// Queues, dispatchers, active objects and signals. Nothing here measures time: a wait that should
// end promptly is written as a very long one, so a fault shows as a hang the test timeout catches.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "concurrency.h"
#include "unit/log-capture.h"
#include "unit/thread-count.h"

namespace {

// 3600 * 1000 = 3,600,000 ms, which fits in an int, so the casts made for try_sleep lose nothing.
constexpr unsigned int hour_ms = 3600 * 1000;

// A one-shot event that one thread opens and others wait for.
class gate {
public:
    // A promise accepts one value, so a second open() on the same gate throws std::future_error.
    void open() { promise_.set_value(); }
    // Returns at once if the gate is already open, so it does not matter which side arrives first.
    void wait() const { opened_.wait(); }

private:
    std::promise<void> promise_;
    // Must be declared after promise_: members are initialised in declaration order and this one
    // takes its future from the promise. A shared future may be waited on repeatedly and by
    // several threads.
    std::shared_future<void> opened_ = promise_.get_future().share();
};

// Takes items oldest first and stops at the first failed try_dequeue, which does not wait. The
// result is complete only if no producer is still adding.
std::vector<int> drain(single_consumer_queue<int>& queue) {
    std::vector<int> items;
    int item = 0;
    while (queue.try_dequeue(&item)) items.push_back(item);
    return items;
}

}  // namespace

// ---- single_consumer_queue --------------------------------------------------------------------

TEST(ConcurrencyQueue, FullQueueKeepsTheNewest) {
    // With capacity 3, feeding 1 to 5 fills the queue with 1, 2, 3; then 4 pushes out 1 and 5
    // pushes out 2, leaving 3, 4, 5. Capacity 0 holds nothing, and capacity 10 is never reached by
    // two items.
    struct row {
        unsigned int capacity;
        std::vector<int> fed;
        std::vector<int> held;
    } rows[] = {
        {1, {1, 2}, {2}},
        {3, {1, 2, 3, 4, 5}, {3, 4, 5}},
        {0, {1, 2}, {}},
        {10, {1, 2}, {1, 2}},
    };
    for (const auto& r : rows) {
        single_consumer_queue<int> queue(r.capacity);
        // v is the loop's own copy, so moving from it leaves the row intact for the comparison.
        for (int v : r.fed) queue.enqueue(std::move(v));
        EXPECT_EQ(drain(queue), r.held) << "capacity " << r.capacity;
    }
}

TEST(ConcurrencyQueue, DroppedElementsAreDestroyedAndKeptOnesMovedOut) {
    single_consumer_queue<std::shared_ptr<int>> queue(1);
    auto a = std::make_shared<int>(1);
    // A weak pointer does not keep the object alive. After the move the queue is the sole owner,
    // so expiry proves that the overflow destroyed the element.
    std::weak_ptr<int> watch_a = a;
    queue.enqueue(std::move(a));
    queue.enqueue(std::make_shared<int>(2));
    EXPECT_TRUE(watch_a.expired());

    std::shared_ptr<int> out;
    ASSERT_TRUE(queue.dequeue(&out, 0));
    EXPECT_EQ(*out, 2);
    // A count of 1 shows that the queue kept no second reference after handing the element out.
    EXPECT_EQ(out.use_count(), 1);
}

TEST(ConcurrencyQueue, ClearedQueueRefusesUntilTheConsumerComesBack) {
    single_consumer_queue<std::unique_ptr<int>> queue(10);
    queue.enqueue(std::make_unique<int>(1));
    queue.clear();
    EXPECT_TRUE(queue.was_flushed());

    auto refused = std::make_unique<int>(2);
    // std::move is only a cast, so ownership passes only if enqueue really takes the element.
    // During a flush it must not.
    queue.enqueue(std::move(refused));
    ASSERT_NE(refused, nullptr) << "a refused element stays with the caller";

    std::unique_ptr<int> out;
    EXPECT_FALSE(queue.dequeue(&out, hour_ms)) << "returns at once while a flush is requested";
    EXPECT_FALSE(queue.was_flushed()) << "the consumer has seen the flush";

    queue.enqueue(std::move(refused));  // dequeue re-opened the queue
    EXPECT_EQ(refused, nullptr);
    ASSERT_TRUE(queue.try_dequeue(&out));
    // Receiving 2 also shows that element 1 did not survive clear().
    EXPECT_EQ(*out, 2);
}

TEST(ConcurrencyQueue, StartEndsTheFlushRequest) {
    single_consumer_queue<int> queue(10);
    queue.clear();
    // Without this call the enqueue could be refused and dequeue would return false at once, as
    // the previous test shows.
    queue.start();
    std::thread producer([&] {
        // The consumer may or may not be waiting yet; either way the element must reach it.
        queue.enqueue(7);
    });
    int out = 0;
    EXPECT_TRUE(queue.dequeue(&out, hour_ms));
    EXPECT_EQ(out, 7);
    producer.join();
}

TEST(ConcurrencyQueue, EmptyQueueTimesOut) {
    single_consumer_queue<int> queue(10);
    int out = 0;
    // Here the timeout is meant to run out. The consumer must be able to tell this from a flush,
    // so was_flushed() has to stay false.
    EXPECT_FALSE(queue.dequeue(&out, 20));
    EXPECT_FALSE(queue.was_flushed());
    EXPECT_FALSE(queue.try_dequeue(&out));
}

TEST(ConcurrencyQueue, ClearWakesAWaitingConsumer) {
    single_consumer_queue<int> queue(10);
    std::promise<bool> result;
    std::thread consumer([&] {
        int out = 0;
        result.set_value(queue.dequeue(&out, hour_ms));
    });
    // Whether clear() comes before or during the wait, the consumer returns empty-handed.
    queue.clear();
    // get() blocks until the consumer has its answer, so a wake-up that never comes would hang
    // here.
    EXPECT_FALSE(result.get_future().get());
    consumer.join();
}

TEST(ConcurrencyQueue, PeekLeavesTheOldestQueued) {
    single_consumer_queue<int> queue(10);
    int seen = 0;
    EXPECT_FALSE(queue.peek([&](int& v) { seen = v; }));
    queue.enqueue(1);
    queue.enqueue(2);
    EXPECT_TRUE(queue.peek([&](int& v) { seen = v; }));
    EXPECT_EQ(seen, 1);
    // Draining both items in their old order shows that peek() neither removed nor moved anything.
    EXPECT_EQ(drain(queue), (std::vector<int>{1, 2}));
}

TEST(ConcurrencyQueue, ManyProducersOneConsumerKeepEachProducersOrder) {
    constexpr int producers = 4, per_producer = 2000;
    // Room for all 4 * 2000 = 8000 items, so nothing is dropped even if the consumer falls far
    // behind.
    single_consumer_queue<int> queue(producers * per_producer);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&queue, p] {
            // The value carries its producer: p = 2 and i = 5 give 4005, and 4005 / 2000 is 2
            // again.
            for (int i = 0; i < per_producer; ++i) queue.enqueue(p * per_producer + i);
        });
    // Starts at -1 because the first value of producer 0 is 0 and must still count as greater.
    std::vector<int> last(producers, -1);
    for (int received = 0; received < producers * per_producer; ++received) {
        int v = 0;
        ASSERT_TRUE(queue.dequeue(&v, hour_ms));
        const int p = v / per_producer;
        // Only the order within one producer is checked; items of different producers may
        // interleave freely.
        EXPECT_GT(v, last[p]);
        last[p] = v;
    }
    for (auto& t : threads) t.join();
}

// ---- dispatcher -------------------------------------------------------------------------------

TEST(ConcurrencyDispatcher, RunsOnlyWhileStarted) {
    dispatcher d(10);
    std::atomic<int> runs{0};
    auto count = [&](dispatcher::cancellable_timer) { ++runs; };

    d.invoke(count);  // new dispatchers are stopped
    d.start();
    // flush() returns true once the work queued before it has been dealt with. A count of 0
    // afterwards therefore means the action was dropped, not that it is still pending.
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(runs, 0);

    d.invoke(count);
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(runs, 1);

    d.stop();
    // Work offered between stop() and start() is refused and not saved up, so the count stays at 1
    // after the restart.
    d.invoke(count);
    d.start();
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(runs, 1);

    d.invoke(count);
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(runs, 2);
}

TEST(ConcurrencyDispatcher, RunsActionsInOrderOnItsOwnThread) {
    dispatcher d(100);
    d.start();
    // order and worker need no lock: the actions run on one thread, and the test reads them only
    // after flush() has returned.
    std::vector<int> order;
    std::thread::id worker;
    for (int i = 0; i < 50; ++i)
        d.invoke([&, i](dispatcher::cancellable_timer) {
            if (i == 0) worker = std::this_thread::get_id();
            EXPECT_EQ(worker, std::this_thread::get_id());
            order.push_back(i);
        });
    ASSERT_TRUE(d.flush());
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(ConcurrencyDispatcher, ThrowingActionDoesNotStopIt) {
    dispatcher d(10);
    d.start();
    std::atomic<int> runs{0};
    d.invoke([](dispatcher::cancellable_timer) { throw std::runtime_error("action failed"); });
    // Something not derived from std::exception, so handling only that base class would not be
    // enough.
    d.invoke([](dispatcher::cancellable_timer) { throw 42; });
    d.invoke([&](dispatcher::cancellable_timer) { ++runs; });
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(runs, 1);
}

TEST(ConcurrencyDispatcher, TrySleepZeroIsTrueWhileRunning) {
    dispatcher d(10);
    d.start();
    std::promise<bool> slept;
    // With nothing to wait for, the result only tells whether the dispatcher is still running.
    d.invoke([&](dispatcher::cancellable_timer t) { slept.set_value(t.try_sleep(0)); });
    EXPECT_TRUE(slept.get_future().get());
}

TEST(ConcurrencyDispatcher, StopEndsALongSleepAndDropsPendingWork) {
    dispatcher d(10);
    d.start();
    gate sleeping;
    // Both begin as true, so a false can only come from a sleep that was cut short.
    std::atomic<bool> slept_fully{true}, second_sleep{true};
    std::atomic<int> later_runs{0};
    d.invoke([&](dispatcher::cancellable_timer t) {
        sleeping.open();
        slept_fully = t.try_sleep(static_cast<int>(hour_ms));
        second_sleep = t.try_sleep(static_cast<int>(hour_ms));  // stopped already: at once
    });
    // Queued behind the sleeper, so it is still pending when stop() comes.
    d.invoke([&](dispatcher::cancellable_timer) { ++later_runs; });
    // Makes sure that the action is already running; otherwise stop() could drop it before it
    // began.
    sleeping.wait();
    d.stop();  // returns only once the sleeping action has returned
    EXPECT_FALSE(slept_fully);
    EXPECT_FALSE(second_sleep);

    d.start();
    // The restart and flush give leftover work its chance to run, which makes the zero below
    // meaningful.
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(later_runs, 0) << "work queued before stop() is discarded";
}

TEST(ConcurrencyDispatcher, FlushResults) {
    {
        dispatcher idle(10);
        idle.start();
        EXPECT_TRUE(idle.flush());
    }
    {
        dispatcher stopped(10);
        EXPECT_TRUE(stopped.flush(std::chrono::hours(1))) << "a stopped dispatcher does not wait";
    }
    {
        dispatcher busy(10);
        busy.start();
        gate release;
        // The gate keeps the worker inside this action, so a flush queued behind it has to hit its
        // 20 ms limit.
        busy.invoke([&](dispatcher::cancellable_timer) { release.wait(); });
        EXPECT_FALSE(busy.flush(std::chrono::milliseconds(20))) << "behind an action that does not end";
        release.open();
        // A flush that timed out must leave the dispatcher usable for the next one.
        EXPECT_TRUE(busy.flush());
    }
}

TEST(ConcurrencyDispatcher, FlushReturnsWhenStopDropsItsMarker) {
    dispatcher d(10);
    d.start();
    gate running, release;
    // stop() ends the sleep, but the action then stays on release. The worker cannot get past it,
    // so the flush can only end because its marker was dropped, not because it was reached.
    d.invoke([&](dispatcher::cancellable_timer t) {
        running.open();
        t.try_sleep(static_cast<int>(hour_ms));
        release.wait();
    });
    running.wait();
    std::promise<bool> flushed;
    std::thread flusher([&] { flushed.set_value(d.flush(std::chrono::hours(1))); });
    std::thread stopper([&] { d.stop(); });
    auto result = flushed.get_future();
    // The marker is either dropped by stop() or never queued; the flush ends without the hour.
    EXPECT_TRUE(result.get());
    // Opened only after the flush has returned. stop() is waiting for the action, so joining the
    // stopper before this would hang.
    release.open();
    stopper.join();
    flusher.join();
}

TEST(ConcurrencyDispatcher, SelfStopAndSelfFlushNeverWaitForThemselves) {
    ox2_test::log_capture log;
    dispatcher d(10);
    d.start();
    std::atomic<bool> self_flush{true};
    std::atomic<int> later_runs{0};
    gate done;
    d.invoke([&](dispatcher::cancellable_timer) {
        // The flush marker would sit behind the very action that is waiting for it, so this has to
        // return false instead of using up its hour.
        self_flush = d.flush(std::chrono::hours(1));
        d.stop();
        // The dispatcher has just been stopped by this same action, so the new work must be
        // refused.
        d.invoke([&](dispatcher::cancellable_timer) { ++later_runs; });
        done.open();
    });
    done.wait();
    EXPECT_FALSE(self_flush);
    EXPECT_TRUE(d.flush()) << "stopped";
    // Restarting would run the nested action if it had been kept, so later_runs staying 0 proves
    // that it was dropped.
    d.start();
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(later_runs, 0);
    EXPECT_EQ(log.count("WARNING", "Dispatcher flushed from its own action; it cannot wait for itself"), 1u);
    EXPECT_EQ(log.count("WARNING", "Dispatcher stopped from its own action; not waiting for that action to end"), 1u);
}

TEST(ConcurrencyDispatcher, DestroyedByItsOwnAction) {
    auto d = std::make_unique<dispatcher>(10);
    d->start();
    gate handed_over, finished;
    // A shared_ptr made from null with a deleter still calls that deleter when its last copy goes.
    // The copy captured by the action thus opens the gate when the action object is destroyed.
    auto on_release = std::shared_ptr<void>(nullptr, [&](void*) { finished.open(); });
    d->invoke([&d, &handed_over, on_release](dispatcher::cancellable_timer t) {
        handed_over.wait();  // this thread is done calling into the dispatcher
        // Destroys the dispatcher on its own worker. A destructor that waited here for the action
        // to end would never return.
        d.reset();
        EXPECT_FALSE(t.try_sleep(static_cast<int>(hour_ms))) << "the timer still works, stopped";
    });
    // Drops the test's copy, so that the one held by the action is the last.
    on_release.reset();
    // Opened after invoke() has returned, because the action destroys the dispatcher as soon as it
    // gets through.
    handed_over.open();
    finished.wait();  // the action ran to its end and was released on the worker
    EXPECT_EQ(d, nullptr);
}

TEST(ConcurrencyDispatcher, ItsWorkerBeginsWithTheFirstStart) {
    // The baseline for the counts below, taken before any dispatcher of this test exists.
    const size_t before = ox2_test::thread_count_at_rest();
    {
        dispatcher never_started(10);
        never_started.invoke([](dispatcher::cancellable_timer) {});
        never_started.stop();  // nothing runs, nothing to wait for
        EXPECT_TRUE(never_started.flush(std::chrono::hours(1)));
        // Being constructed, invoked, stopped and flushed must not have created a thread.
        EXPECT_EQ(ox2_test::thread_count(), before);

        dispatcher started(10);
        started.start();
        started.stop();
        started.start();
        std::atomic<int> runs{0};
        started.invoke([&](dispatcher::cancellable_timer) { ++runs; });
        ASSERT_TRUE(started.flush());
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(ox2_test::thread_count(), before + 1) << "one worker for all its starts";
    }
    // Both dispatchers have left scope, so the count must return to the baseline.
    EXPECT_TRUE(ox2_test::threads_settle_at(before));
}

// stop() waits for the worker to finish a turn while other stop() calls, starts and work come and go.
TEST(ConcurrencyDispatcher, StopsAndStartsFromManyThreadsAtOnce) {
    dispatcher d(10);
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The number of runs in this loop is not predictable, since any thread's stop() may
            // drop work of the others. The test checks that it ends and that the dispatcher still
            // works.
            for (int i = 0; i < 300; ++i) {
                d.start();
                d.invoke([&](dispatcher::cancellable_timer timer) {
                    timer.try_sleep(0);
                    ++runs;
                });
                // Staggers the flushes: thread 0 flushes at i = 0, 3, 6 and thread 1 at i = 2, 5,
                // 8. The result is ignored because another thread may stop the dispatcher
                // meanwhile.
                if ((i + t) % 3 == 0) d.flush(std::chrono::hours(1));
                d.stop();
            }
        });
    for (auto& t : threads) t.join();
    d.start();
    // Each thread finished with stop(), so no earlier action is left to change the count after
    // this read.
    const int earlier = runs;
    d.invoke([&](dispatcher::cancellable_timer) { ++runs; });
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(runs, earlier + 1);
}

TEST(ConcurrencyDispatcher, InvokeFromManyThreads) {
    // Far more room than the 4 * 1000 actions need, so a missing run cannot be put down to
    // overflow.
    dispatcher d(100000);
    d.start();
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 4; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) d.invoke([&](dispatcher::cancellable_timer) { ++runs; });
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(d.flush());
    EXPECT_EQ(runs, 4000);
}

// ---- active_object ----------------------------------------------------------------------------

TEST(ConcurrencyActiveObject, RepeatsUntilStoppedAndRestarts) {
    // The mutex, condition and counter are declared before the poller, so they outlive the
    // operation that uses them.
    std::mutex m;
    std::condition_variable changed;
    int runs = 0;
    active_object<> poller([&](dispatcher::cancellable_timer) {
        std::lock_guard<std::mutex> lock(m);
        ++runs;
        changed.notify_all();
    });
    auto wait_for_runs = [&](int n) {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is tested before waiting, so a notification sent earlier is not lost.
        changed.wait(lock, [&] { return runs >= n; });
    };
    poller.start();
    wait_for_runs(3);
    poller.stop();
    int after_stop;
    {
        std::lock_guard<std::mutex> lock(m);
        after_stop = runs;
    }
    poller.start();
    // stop() has returned, so after_stop is final. Three more runs can only come from the second
    // start().
    wait_for_runs(after_stop + 3);
    poller.stop();
}

TEST(ConcurrencyActiveObject, StopWakesASleepingOperation) {
    gate sleeping;
    std::atomic<bool> first{true};
    std::atomic<int> full_sleeps{0}, cut_sleeps{0};
    active_object<> poller([&](dispatcher::cancellable_timer t) {
        // exchange() lets only the first run open the gate, as a second open() would throw.
        if (first.exchange(false)) sleeping.open();
        ++(t.try_sleep(static_cast<int>(hour_ms)) ? full_sleeps : cut_sleeps);
    });
    poller.start();
    sleeping.wait();
    poller.stop();  // returns once the sleep has been cut short
    EXPECT_EQ(full_sleeps, 0);
    // Exactly one: after the cut sleep the operation must not be repeated.
    EXPECT_EQ(cut_sleeps, 1);
}

TEST(ConcurrencyActiveObject, StartsAgainAfterItsOperationThrew) {
    std::mutex m;
    std::condition_variable changed;
    int runs = 0;
    active_object<> poller([&](dispatcher::cancellable_timer t) {
        {
            std::lock_guard<std::mutex> lock(m);
            ++runs;
        }
        changed.notify_all();
        // Only the first run throws; the second sleeps until stop(). Reading runs without the lock
        // is fine here because only the operation itself writes it.
        if (runs == 1) throw std::runtime_error("poll failed");
        t.try_sleep(static_cast<int>(hour_ms));
    });
    auto wait_for_runs = [&](int n) {
        std::unique_lock<std::mutex> lock(m);
        changed.wait(lock, [&] { return runs >= n; });
    };
    poller.start();
    wait_for_runs(1);
    // There is no stop() in between. The count reaches 1 just before the throw, so this call may
    // come while the first run is still ending, and a second run is expected either way.
    poller.start();
    wait_for_runs(2);
    poller.stop();
}

TEST(ConcurrencyActiveObject, DestroyedByItsOwnOperation) {
    std::unique_ptr<active_object<>> poller;
    gate handed_over, finished;
    auto on_release = std::shared_ptr<void>(nullptr, [&](void*) { finished.open(); });
    // Captures poller by reference because the pointer is assigned only after the lambda has been
    // built. The operation then destroys the object that is running it.
    poller = std::make_unique<active_object<>>([&poller, &handed_over, on_release](dispatcher::cancellable_timer) {
        handed_over.wait();  // this thread is done calling into the active object
        poller.reset();
    });
    on_release.reset();
    poller->start();
    // Comes after start() has returned, so the poller is not destroyed under that call.
    handed_over.open();
    finished.wait();
    EXPECT_EQ(poller, nullptr);
}

// ---- signal -----------------------------------------------------------------------------------

namespace {

template <class... Args>
struct signal_host {
    liborvix::signal<signal_host, Args...> event;
    // Arguments are taken by value and moved on, which lets a move-only type pass through.
    bool raise(Args... args) { return event.raise(std::move(args)...); }
};

}  // namespace

TEST(ConcurrencySignal, TokensAreTheLowestFree) {
    signal_host<int> host;
    auto nothing = [](int) {};
    EXPECT_EQ(host.event.subscribe(nothing), 0);
    EXPECT_EQ(host.event.subscribe(nothing), 1);
    EXPECT_EQ(host.event.subscribe(nothing), 2);
    // Tokens 0, 1 and 2 are in use here. Freeing 1 makes 1 the next token and freeing 0 makes it
    // 0; with all three taken again the next is 3. Freeing an unused token or -1 returns false.
    EXPECT_TRUE(host.event.unsubscribe(1));
    EXPECT_FALSE(host.event.unsubscribe(1));
    EXPECT_FALSE(host.event.unsubscribe(-1));
    EXPECT_EQ(host.event.subscribe(nothing), 1);
    EXPECT_TRUE(host.event.unsubscribe(0));
    EXPECT_EQ(host.event.subscribe(nothing), 0);
    EXPECT_EQ(host.event.subscribe(nothing), 3);
}

TEST(ConcurrencySignal, RaiseCallsEveryHandlerInTokenOrder) {
    signal_host<int, std::string> host;
    // With no subscriber, raise() reports false.
    EXPECT_FALSE(host.raise(1, "none"));

    std::vector<std::string> calls;
    for (int i = 0; i < 3; ++i)
        host.event.subscribe([&calls, i](int v, std::string s) { calls.push_back(std::to_string(i) + ":" + std::to_string(v) + s); });
    EXPECT_TRUE(host.raise(5, "x"));
    EXPECT_EQ(calls, (std::vector<std::string>{"0:5x", "1:5x", "2:5x"}));
}

TEST(ConcurrencySignal, HandlerMaySubscribeWhileRaised) {
    signal_host<int> host;
    int added_calls = 0;
    // Calls subscribe() from inside raise(), which must neither block nor disturb the round in
    // progress.
    host.event.subscribe([&](int) { host.event.subscribe([&](int) { ++added_calls; }); });
    EXPECT_TRUE(host.raise(1));
    EXPECT_EQ(added_calls, 0) << "a handler added during a raise is called from the next one";
    host.raise(1);
    // The second raise calls the handler added by the first and adds another that is not called
    // yet, hence 1 and not 2.
    EXPECT_EQ(added_calls, 1);
}

TEST(ConcurrencySignal, HandlerExceptionLeavesRaise) {
    signal_host<int> host;
    int later = 0;
    host.event.subscribe([](int) { throw std::runtime_error("handler failed"); });
    host.event.subscribe([&](int) { ++later; });
    EXPECT_THROW(host.raise(1), std::runtime_error);
    // The exception goes straight to the raiser, so handlers with later tokens are skipped in that
    // round.
    EXPECT_EQ(later, 0);
}

TEST(ConcurrencySignal, MoveOnlyArgumentReachesItsSubscriber) {
    signal_host<std::unique_ptr<int>> host;
    int received = 0;
    // A unique_ptr cannot be copied, so raise() has to move it all the way into the subscriber.
    host.event.subscribe([&](std::unique_ptr<int> p) { received = *p; });
    EXPECT_TRUE(host.raise(std::make_unique<int>(9)));
    EXPECT_EQ(received, 9);
}

TEST(ConcurrencySignal, SubscribeAndRaiseFromManyThreads) {
    signal_host<int> host;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const int token = host.event.subscribe([&](int) { ++calls; });
                ASSERT_GE(token, 0);
                host.raise(i);
                EXPECT_TRUE(host.event.unsubscribe(token));
            }
        });
    for (auto& t : threads) t.join();
    // Each raise reaches at least the handler its own thread has just added: 4 * 200 = 800.
    // Handlers of other threads may be subscribed at that moment and add more, so there is no
    // upper limit.
    EXPECT_GE(calls, 800);
}
