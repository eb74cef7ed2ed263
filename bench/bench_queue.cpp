// single_consumer_queue and dispatcher against the plain mutex + deque + condition variable
// that they would otherwise be written as, in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "concurrency.h"

namespace {

constexpr int items_per_iteration = 100000;

// The baseline: what a queue between threads looks like without the library.
template <class T>
class plain_queue {
public:
    void enqueue(T&& item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(item));
        }
        not_empty_.notify_one();
    }
    bool dequeue(T* item) {
        std::unique_lock<std::mutex> lock(mutex_);
        not_empty_.wait(lock, [this] { return !items_.empty(); });
        *item = std::move(items_.front());
        items_.pop_front();
        return true;
    }

private:
    std::deque<T> items_;
    std::mutex mutex_;
    std::condition_variable not_empty_;
};

struct library_queue : single_consumer_queue<int> {
    library_queue() : single_consumer_queue<int>(items_per_iteration) {}  // large enough to drop nothing
    bool dequeue(int* item) { return single_consumer_queue<int>::dequeue(item, 5000); }
};

// `producers` threads push items_per_iteration integers in all; this thread takes them out.
template <class Queue>
void enqueue_dequeue(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    const int per_producer = items_per_iteration / producers;
    for (auto _ : state) {
        Queue queue;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&queue, per_producer] {
                for (int i = 0; i < per_producer; ++i) queue.enqueue(int(i));
            });
        int item = 0;
        long long sum = 0;
        for (int i = 0; i < per_producer * producers; ++i) {
            queue.dequeue(&item);
            sum += item;
        }
        benchmark::DoNotOptimize(sum);
        for (auto& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * per_producer * producers);
}

BENCHMARK_TEMPLATE(enqueue_dequeue, library_queue)->Name("queue/single_consumer_queue")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK_TEMPLATE(enqueue_dequeue, plain_queue<int>)->Name("queue/mutex_deque_cv")->Arg(1)->Arg(4)->UseRealTime();

// Time from handing an action to an idle worker until it has run and said so.
void wait_for(const std::atomic<long>& done, long value) {
    while (done.load(std::memory_order_acquire) != value) {
    }
}

void dispatcher_invoke_to_run(benchmark::State& state) {
    dispatcher worker(10);
    worker.start();
    std::atomic<long> done{0};
    long expected = 0;
    for (auto _ : state) {
        worker.invoke([&done](dispatcher::cancellable_timer) { done.fetch_add(1, std::memory_order_release); });
        wait_for(done, ++expected);
    }
}
BENCHMARK(dispatcher_invoke_to_run)->Name("invoke_to_run/dispatcher")->UseRealTime();

// The baseline worker: a thread that runs std::function<void()> from a plain queue.
class plain_worker {
public:
    plain_worker() : thread_([this] { run(); }) {}
    ~plain_worker() {
        queue_.enqueue([this] { alive_ = false; });
        thread_.join();
    }
    void invoke(std::function<void()> action) { queue_.enqueue(std::move(action)); }

private:
    void run() {
        while (alive_) {
            std::function<void()> action;
            queue_.dequeue(&action);
            action();
        }
    }
    plain_queue<std::function<void()>> queue_;
    bool alive_ = true;
    std::thread thread_;
};

void plain_worker_invoke_to_run(benchmark::State& state) {
    plain_worker worker;
    std::atomic<long> done{0};
    long expected = 0;
    for (auto _ : state) {
        worker.invoke([&done] { done.fetch_add(1, std::memory_order_release); });
        wait_for(done, ++expected);
    }
}
BENCHMARK(plain_worker_invoke_to_run)->Name("invoke_to_run/mutex_deque_cv_thread")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
