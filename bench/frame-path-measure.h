// What the frame-path benchmarks share: a counter of delivered frames and the two ways of
// measuring a sensor's path (buffers emitted on the calling thread, or a delivery thread).
// Include it in one source file of a program, with count-allocations.h.
#pragma once
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "callback-adapters.h"
#include "count-allocations.h"
#include "frame-holder.h"

namespace ox2_bench {

// Counts the frames a sensor delivers, releasing each at once.
class frame_counter {
public:
    std::shared_ptr<ox2_frame_callback> callback() {
        return liborvix::make_frame_callback([this](ox2_frame* f) {
            liborvix::frame_holder release(liborvix::from_handle(f));
            std::lock_guard<std::mutex> lock(mutex_);
            ++frames_;
            arrived_.notify_one();
        });
    }
    void wait_for(long long count) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.wait(lock, [&] { return frames_ >= count; });
    }
    long long count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    long long frames_ = 0;
};

// The path on the calling thread, buffer by buffer (`emit` sends one): its cost without any
// thread hand-off, after the pools are warm.
template <class Emit>
void measure_sync_path(benchmark::State& state, frame_counter& counter, Emit emit) {
    for (int i = 0; i < 16; ++i) emit();
    const long long before = allocations.load();
    const long long frames_before = counter.count();
    for (auto _ : state) emit();
    report_frames(state, counter.count() - frames_before, allocations.load() - before);
}

// The path as it runs live, on the device's delivery thread: one iteration per delivered frame.
inline void measure_threaded_path(benchmark::State& state, frame_counter& counter) {
    counter.wait_for(16);
    const long long before = allocations.load();
    const long long frames_before = counter.count();
    long long target = frames_before;
    for (auto _ : state) counter.wait_for(++target);
    report_frames(state, target - frames_before, allocations.load() - before);
}

}  // namespace ox2_bench
