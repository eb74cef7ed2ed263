// single_consumer_queue and dispatcher against the plain mutex + deque + condition variable
// that they would otherwise be written as, in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// Seconds for `producers` threads to push items_per_iteration integers in all through the queue
// while this thread takes them out.
template <class Queue>
double transfer_seconds(int producers) {
    const int per_producer = items_per_iteration / producers;
    Queue queue;
    const auto start = std::chrono::steady_clock::now();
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
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two queues take turns within one benchmark so both see the same machine; each one's rate
// is reported in millions of items per second.
void enqueue_dequeue(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    double library_seconds = 0, plain_seconds = 0;
    bool library_first = true;
    for (auto _ : state) {
        if (library_first) {
            library_seconds += transfer_seconds<library_queue>(producers);
            plain_seconds += transfer_seconds<plain_queue<int>>(producers);
        } else {
            plain_seconds += transfer_seconds<plain_queue<int>>(producers);
            library_seconds += transfer_seconds<library_queue>(producers);
        }
        library_first = !library_first;
    }
    const double items = static_cast<double>(state.iterations()) * (items_per_iteration / producers) * producers;
    state.counters["single_consumer_queue_Mitems_per_s"] = items / library_seconds / 1e6;
    state.counters["mutex_deque_cv_Mitems_per_s"] = items / plain_seconds / 1e6;
}
BENCHMARK(enqueue_dequeue)->ArgName("producers")->Arg(1)->Arg(4)->UseRealTime();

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

// Nanoseconds from handing an action to an idle worker until it has run and said so.
template <class Invoke>
double round_trip_ns(Invoke&& invoke, std::atomic<long>& done) {
    const long expected = done.load() + 1;
    const auto start = std::chrono::steady_clock::now();
    invoke();
    while (done.load(std::memory_order_acquire) != expected) {
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

double percentile(std::vector<double>& samples, double p) {
    if (samples.empty()) return 0;
    const auto nth = samples.begin() + static_cast<std::ptrdiff_t>(p * (samples.size() - 1));
    std::nth_element(samples.begin(), nth, samples.end());
    return *nth;
}

// Wake-up latency depends on what else the machine does, so the two workers take turns within one
// benchmark and see the same conditions; their latency percentiles are reported side by side.
void invoke_to_run(benchmark::State& state) {
    dispatcher library(10);
    library.start();
    plain_worker plain;
    std::atomic<long> library_done{0}, plain_done{0};
    std::vector<double> library_ns, plain_ns;
    auto to_library = [&] {
        library.invoke([&](dispatcher::cancellable_timer) { library_done.fetch_add(1, std::memory_order_release); });
    };
    auto to_plain = [&] { plain.invoke([&] { plain_done.fetch_add(1, std::memory_order_release); }); };
    bool library_first = true;
    for (auto _ : state) {
        if (library_first) {
            library_ns.push_back(round_trip_ns(to_library, library_done));
            plain_ns.push_back(round_trip_ns(to_plain, plain_done));
        } else {
            plain_ns.push_back(round_trip_ns(to_plain, plain_done));
            library_ns.push_back(round_trip_ns(to_library, library_done));
        }
        library_first = !library_first;
    }
    state.counters["dispatcher_p50_ns"] = percentile(library_ns, 0.5);
    state.counters["dispatcher_p90_ns"] = percentile(library_ns, 0.9);
    state.counters["mutex_deque_cv_p50_ns"] = percentile(plain_ns, 0.5);
    state.counters["mutex_deque_cv_p90_ns"] = percentile(plain_ns, 0.9);
}
BENCHMARK(invoke_to_run)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
