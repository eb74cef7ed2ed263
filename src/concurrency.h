// Worker threads, bounded queues and events shared by the whole library.
//
// single_consumer_queue: many producers, one consumer; a full queue drops its oldest element.
// dispatcher:            one worker thread running queued actions one at a time.
// active_object:         an operation that re-queues itself on its own dispatcher until stopped.
// liborvix::signal:      an event with integer subscription tokens.
#pragma once
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// The elements of a single_consumer_queue, oldest first, in a ring of slots that grows as needed
// (the queue bounds it) and never shrinks: a queue in steady use allocates nothing per element.
template <class T>
class element_ring {
public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    T& front() { return *slots_[head_]; }

    void push_back(T&& item) {
        if (count_ == slots_.size()) grow();
        slots_[(head_ + count_) % slots_.size()].emplace(std::move(item));
        ++count_;
    }

    void pop_front() {
        slots_[head_].reset();
        head_ = (head_ + 1) % slots_.size();
        --count_;
    }

    void swap(element_ring& other) noexcept {
        slots_.swap(other.slots_);
        std::swap(head_, other.head_);
        std::swap(count_, other.count_);
    }

private:
    void grow() {
        std::vector<std::optional<T>> larger(slots_.empty() ? 4 : slots_.size() * 2);
        for (size_t i = 0; i < count_; ++i) larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_.swap(larger);
        head_ = 0;
    }

    std::vector<std::optional<T>> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
};

template <class T>
class single_consumer_queue {
public:
    static constexpr unsigned int default_capacity = 10;

    explicit single_consumer_queue(unsigned int capacity = default_capacity) : capacity_(capacity) {}

    single_consumer_queue(const single_consumer_queue&) = delete;
    single_consumer_queue& operator=(const single_consumer_queue&) = delete;

    // Appends while the queue accepts; otherwise `item` is left untouched with the caller. When
    // the queue then holds more than its capacity, the oldest element is dropped.
    void enqueue(T&& item) {
        std::optional<T> dropped;  // destroyed after the lock is released
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (accepting_) {
                items_.push_back(std::move(item));
                if (items_.size() > capacity_) {
                    dropped.emplace(std::move(items_.front()));
                    items_.pop_front();
                }
                has_items_.store(!items_.empty(), std::memory_order_relaxed);
            }
            // Woken under the lock: the element may make its consumer destroy this queue (an
            // action that deletes its own dispatcher's owner) as soon as it holds the lock again.
            if (waiting_consumers_ > 0) not_empty_.notify_one();
        }
    }

    // Takes the oldest element, waiting up to `timeout_ms` for one. Returns false at once on an
    // empty queue that has been cleared and not started again. Re-opens a cleared queue.
    bool dequeue(T* item, unsigned int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        accepting_ = true;
        if (flushed_.load(std::memory_order_relaxed)) flushed_.store(false);
        if (items_.empty() && !flush_requested_.load() && timeout_ms > 0) {
            // An element is often only a moment away; looking again briefly is far cheaper than
            // going to sleep and being woken.
            lock.unlock();
            for (int i = 0; i < spin_checks && !has_items_.load(std::memory_order_relaxed) &&
                            !flush_requested_.load(std::memory_order_relaxed);
                 ++i)
                pause();
            lock.lock();
        }
        if (items_.empty() && !flush_requested_.load()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
            ++waiting_consumers_;
            not_empty_.wait_until(lock, deadline, [this] { return !items_.empty() || flush_requested_.load(); });
            --waiting_consumers_;
        }
        return take_front(item);
    }

    // Takes the oldest element if there is one, never waiting. Re-opens a cleared queue.
    bool try_dequeue(T* item) {
        std::lock_guard<std::mutex> lock(mutex_);
        accepting_ = true;
        return take_front(item);
    }

    // Calls `visit(T&)` with the oldest element, under the queue's lock, leaving it queued.
    // The reference must not be kept past the call: a producer may drop the element afterwards.
    template <class Visitor>
    bool peek(Visitor&& visit) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        visit(items_.front());
        return true;
    }

    // Stops accepting, drops every element (oldest first) and wakes the consumer; until start(),
    // dequeue on an empty queue returns false at once.
    void clear() {
        element_ring<T> dropped;  // destroyed after the lock is released
        {
            std::lock_guard<std::mutex> lock(mutex_);
            accepting_ = false;
            flush_requested_.store(true);
            flushed_.store(true);
            dropped.swap(items_);
            has_items_.store(false, std::memory_order_relaxed);
        }
        not_empty_.notify_all();
    }

    // Accepts again and ends the flush request of clear().
    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        flush_requested_.store(false);
        accepting_ = true;
    }

    // True when clear() ran since the consumer last called dequeue: tells a dequeue that came
    // back empty because the queue was cleared from one that timed out.
    bool was_flushed() const { return flushed_.load(); }

private:
    bool take_front(T* item) {
        if (items_.empty()) return false;
        *item = std::move(items_.front());
        items_.pop_front();
        if (items_.empty()) has_items_.store(false, std::memory_order_relaxed);
        return true;
    }

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
    static constexpr int spin_checks = 100;

    element_ring<T> items_;
    std::mutex mutex_;
    std::condition_variable not_empty_;
    const unsigned int capacity_;
    bool accepting_ = true;
    int waiting_consumers_ = 0;  // producers skip the wake-up when nobody waits
    std::atomic<bool> has_items_{false};  // read without the lock by a consumer about to sleep
    std::atomic<bool> flush_requested_{false};
    std::atomic<bool> flushed_{false};
};

// One worker thread that runs queued actions one at a time, in queue order. A new dispatcher is
// stopped: it drops every action until start(), which also begins the worker. Exceptions thrown
// by actions are discarded.
class dispatcher {
    struct state;

public:
    // Handed to every action: lets it sleep in a way that stop() interrupts. Valid while the
    // action runs.
    class cancellable_timer {
    public:
        // Sleeps up to `ms`; true if the whole time passed while the dispatcher kept running,
        // false as soon as (or if already) it is stopped.
        bool try_sleep(int ms) const;

    private:
        friend class dispatcher;
        explicit cancellable_timer(state* owner) : owner_(owner) {}
        state* owner_;
    };

    using action = std::function<void(cancellable_timer)>;

    static constexpr std::chrono::milliseconds default_flush_timeout{10000};

    // A capacity under which invoke never drops an action.
    static constexpr unsigned int unbounded = UINT_MAX;

    explicit dispatcher(unsigned int capacity);
    ~dispatcher();

    dispatcher(const dispatcher&) = delete;
    dispatcher& operator=(const dispatcher&) = delete;

    // Queues the action unless the dispatcher is stopped (then it is dropped silently).
    template <class F>
    void invoke(F&& f);

    void start();

    // Stops: drops pending actions, wakes sleeping timers and waits for the action in progress.
    // Called from the dispatcher's own action it does not wait (that would be for itself).
    void stop();

    // Waits until every action queued before the call has run. True when they have, or when the
    // dispatcher is stopped; false after `timeout`, or at once when called from an own action.
    bool flush(std::chrono::milliseconds timeout = default_flush_timeout);

    // True inside one of its own actions.
    bool on_worker_thread() const { return std::this_thread::get_id() == worker_id_.load(); }

private:
    // Everything the worker touches, shared with it so that a dispatcher destroyed by one of its
    // own actions leaves the worker something valid to finish with.
    std::shared_ptr<state> state_;
    std::thread worker_;  // made by the first start(), under the stopped mutex
    std::atomic<std::thread::id> worker_id_{};  // read by stop() and flush() on other threads
};

struct dispatcher::state {
    explicit state(unsigned int capacity) : queue(capacity) {}

    // The worker's loop, from the dispatcher's first start() until its destruction.
    void run();
    // Tells the waiting stop() calls that a turn ended and waits until they have opened the queue.
    void report_turn_to_stoppers();

    single_consumer_queue<action> queue;

    std::mutex stopped_mutex;
    std::condition_variable stopped_changed;  // wakes sleeping timers
    std::atomic<bool> stopped{true};

    std::mutex flushed_mutex;
    std::condition_variable flushed_changed;
    bool flushed = false;  // set by the worker after every turn of its loop while a stop() waits
    std::atomic<int> stoppers_waiting{0};

    std::atomic<bool> alive{true};
};

template <class F>
void dispatcher::invoke(F&& f) {
    if (!state_->stopped.load()) state_->queue.enqueue(action(std::forward<F>(f)));
}

template <class T = std::function<void(dispatcher::cancellable_timer)>>
class active_object {
public:
    // The operation paces itself, as a rule by starting with timer.try_sleep(period).
    explicit active_object(T operation) : loop_(std::make_shared<loop>(std::move(operation), &dispatcher_)) {}

    ~active_object() { stop(); }

    active_object(const active_object&) = delete;
    active_object& operator=(const active_object&) = delete;

    void start() {
        loop_->stopped.store(false);
        dispatcher_.start();
        do_loop();
    }

    // Waits for a run in progress (unless called from the operation itself).
    void stop() {
        loop_->stopped.store(true);
        dispatcher_.stop();
    }

private:
    struct loop {
        loop(T op, dispatcher* d) : operation(std::move(op)), owner(d) {}
        T operation;
        std::atomic<bool> stopped{true};
        dispatcher* owner;  // only used while not stopped, so while the active object lives
    };

    void do_loop() { schedule(loop_); }

    static void schedule(const std::shared_ptr<loop>& l) {
        l->owner->invoke([l](dispatcher::cancellable_timer timer) { run_once(l, timer); });
    }

    // An operation that throws ends the loop: the exception leaves before the next run is queued.
    static void run_once(const std::shared_ptr<loop>& l, dispatcher::cancellable_timer timer) {
        l->operation(timer);
        if (!l->stopped.load()) schedule(l);
    }

    // Shared with the queued run, so a run whose operation destroyed this object finishes on
    // state that is still there.
    std::shared_ptr<loop> loop_;
    dispatcher dispatcher_{1};
};

namespace liborvix {

// An event with integer subscription tokens. Only the Host raises it.
template <class Host, class... Args>
class signal {
public:
    using handler = std::function<void(Args...)>;

    signal() = default;
    signal(const signal&) = delete;
    signal& operator=(const signal&) = delete;

    // Stores the handler under the lowest free token >= 0 and returns it; -1 when none is free.
    int subscribe(const handler& h) {
        std::lock_guard<std::mutex> lock(mutex_);
        int token = 0;
        for (const auto& entry : handlers_) {
            if (entry.first != token) break;
            ++token;
        }
        if (token == INT_MAX) return -1;
        handlers_.emplace(token, h);
        return token;
    }

    // False when no handler has that token.
    bool unsubscribe(int token) {
        std::lock_guard<std::mutex> lock(mutex_);
        return handlers_.erase(token) > 0;
    }

private:
    friend Host;

    // Calls every handler in token order on this thread, outside the lock (so a handler may
    // subscribe). Each gets the same values; an argument that cannot be copied (a single-owner
    // frame holder) is moved to the first handler. A handler's exception leaves raise.
    bool raise(Args... args) {
        std::vector<handler> copies;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            copies.reserve(handlers_.size());
            for (const auto& entry : handlers_) copies.push_back(entry.second);
        }
        for (const auto& h : copies) h(hand_on(args)...);
        return !copies.empty();
    }

    template <class A>
    static decltype(auto) hand_on(A& value) {
        if constexpr (std::is_copy_constructible_v<A>)
            return (value);
        else
            return std::move(value);
    }

    std::mutex mutex_;
    std::map<int, handler> handlers_;
};

}  // namespace liborvix
