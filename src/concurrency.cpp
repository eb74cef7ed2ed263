#include "concurrency.h"

#include "log.h"

namespace {

// An idle worker wakes this often to look at its flags again.
constexpr unsigned int idle_wait_ms = 5000;

// What flush() and its marker action share; either side may outlive the other.
struct flush_wait {
    std::mutex mutex;
    std::condition_variable changed;
    bool invoked = false;         // the marker ran
    bool settled = false;         // the marker is gone, run or dropped
    bool caller_waiting = true;   // false once flush() has returned
};

// Travels inside the marker action. Its destruction tells the waiting flush() that the marker
// will never run, so a marker dropped by stop() or by a full queue ends the wait at once.
class flush_marker {
public:
    explicit flush_marker(std::shared_ptr<flush_wait> wait) : wait_(std::move(wait)) {}
    flush_marker(const flush_marker&) = delete;
    flush_marker& operator=(const flush_marker&) = delete;

    ~flush_marker() {
        {
            std::lock_guard<std::mutex> lock(wait_->mutex);
            wait_->settled = true;
        }
        wait_->changed.notify_all();
    }

    void reached() {
        {
            std::lock_guard<std::mutex> lock(wait_->mutex);
            if (!wait_->caller_waiting) return;
            wait_->invoked = true;
        }
        wait_->changed.notify_all();
    }

private:
    std::shared_ptr<flush_wait> wait_;
};

}  // namespace

bool dispatcher::cancellable_timer::try_sleep(int ms) const {
    std::unique_lock<std::mutex> lock(owner_->stopped_mutex);
    if (owner_->stopped.load()) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    owner_->stopped_changed.wait_until(lock, deadline, [this] { return owner_->stopped.load(); });
    return !owner_->stopped.load();
}

void dispatcher::state::run() {
    while (alive.load()) {
        {
            action item;
            // Work that slipped into the queue while the dispatcher was stopping is not run.
            if (queue.dequeue(&item, idle_wait_ms) && !stopped.load()) {
                try {
                    item(cancellable_timer(this));
                } catch (...) {
                    // An action's failure is its own business; the worker goes on.
                }
            }
        }
        // Only a waiting stop() needs to hear that a turn ended; a turn without one stays cheap.
        if (stoppers_waiting.load() > 0) report_turn_to_stoppers();
    }
}

// The queue that stop() cleared answers at once until stop() opens it again, so the worker waits
// for that here instead of turning round its loop at full speed while the stopping thread wakes.
// A stop() that begins meanwhile sets flushed back and wakes it for one more turn.
void dispatcher::state::report_turn_to_stoppers() {
    std::unique_lock<std::mutex> lock(flushed_mutex);
    flushed = true;
    flushed_changed.notify_all();
    flushed_changed.wait(lock, [this] { return stoppers_waiting.load() == 0 || !flushed; });
}

dispatcher::dispatcher(unsigned int capacity) : state_(std::make_shared<state>(capacity)) {}

dispatcher::~dispatcher() {
    stop();
    state_->alive.store(false);
    state_->queue.clear();
    if (!worker_.joinable()) return;
    // Destroyed by one of its own actions: the worker cannot join itself. It still holds the
    // shared state and leaves its loop once that action returns.
    if (on_worker_thread())
        worker_.detach();
    else
        worker_.join();
}

// The worker begins with the first start(): until then every action is dropped, so there is
// nothing for it to run, and a dispatcher that is never started costs no thread.
void dispatcher::start() {
    std::lock_guard<std::mutex> lock(state_->stopped_mutex);
    if (!worker_.joinable()) {
        worker_ = std::thread([s = state_] { s->run(); });
        worker_id_.store(worker_.get_id());
    }
    state_->stopped.store(false);
    state_->queue.start();
}

void dispatcher::stop() {
    {
        std::lock_guard<std::mutex> lock(state_->stopped_mutex);
        state_->stopped.store(true);
    }
    state_->stopped_changed.notify_all();
    state_->queue.clear();

    std::unique_lock<std::mutex> lock(state_->flushed_mutex);
    if (on_worker_thread()) {
        LOG_WARNING("Dispatcher stopped from its own action; not waiting for that action to end");
    } else if (worker_id_.load() != std::thread::id()) {
        state_->flushed = false;
        ++state_->stoppers_waiting;
        // Wakes a worker that waits for an earlier stop() to finish, so it reports a turn to this one.
        state_->flushed_changed.notify_all();
        state_->flushed_changed.wait(lock, [this] { return state_->flushed; });
        --state_->stoppers_waiting;
    }
    state_->queue.start();
    state_->flushed_changed.notify_all();
}

bool dispatcher::flush(std::chrono::milliseconds timeout) {
    if (state_->stopped.load()) return true;
    if (on_worker_thread()) {
        LOG_WARNING("Dispatcher flushed from its own action; it cannot wait for itself");
        return false;
    }
    auto wait = std::make_shared<flush_wait>();
    {
        auto marker = std::make_shared<flush_marker>(wait);
        state* s = state_.get();
        invoke([marker, s](cancellable_timer) {
            if (!s->stopped.load()) marker->reached();
        });
    }
    std::unique_lock<std::mutex> lock(wait->mutex);
    wait->changed.wait_for(lock, timeout, [&] { return wait->invoked || wait->settled; });
    wait->caller_waiting = false;
    return wait->invoked || state_->stopped.load();
}
