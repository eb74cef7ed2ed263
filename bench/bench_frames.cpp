// Frame allocation from the archives: the round trip of allocating and releasing a VGA depth frame
// (614,400 bytes) and a 1080p RGB frame (6,220,800 bytes) when a free frame of that size is
// recycled and when none is, beside a plain std::vector of the same size; the heap allocations
// per frame in steady state (counted by this program's operator new); and a 1 kHz producer with a
// consumer thread under the default cap of 16 frames.
// The replaced operator new and delete below pair malloc with free; GCC cannot see that through
// inlining and warns about every standard container.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "concurrency.h"
#include "frame-archive.h"
#include "frame.h"

namespace {
std::atomic<long long> heap_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace liborvix;

constexpr size_t vga_z16 = 640 * 480 * 2;
constexpr size_t full_hd_rgb = 1920 * 1080 * 3;

frame_additional_data stamped_at(double timestamp) {
    frame_additional_data data;
    data.timestamp = timestamp;
    return data;
}

std::shared_ptr<archive_interface> video_archive(std::atomic<uint32_t>& cap) {
    return make_archive(OX2_EXTENSION_VIDEO_FRAME, &cap, nullptr, nullptr);
}

void report_allocations(benchmark::State& state, long long before) {
    state.counters["allocs_per_frame"] = benchmark::Counter(
            static_cast<double>(heap_allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_archive_recycled(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    std::atomic<uint32_t> cap{16};
    auto archive = video_archive(cap);
    archive->alloc_and_track(size, {}, true)->release();  // warm: one free frame, one free slot
    const long long before = heap_allocations.load();
    for (auto _ : state) {
        auto f = archive->alloc_and_track(size, {}, true);
        benchmark::DoNotOptimize(f->get_frame_data());
        f->release();
    }
    report_allocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_archive_miss(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    std::atomic<uint32_t> cap{16};
    auto archive = video_archive(cap);
    archive->stop_recycling();  // every frame needs fresh, zeroed bytes
    const long long before = heap_allocations.load();
    for (auto _ : state) {
        auto f = archive->alloc_and_track(size, {}, true);
        benchmark::DoNotOptimize(f->get_frame_data());
        f->release();
    }
    report_allocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_vector_baseline(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    const long long before = heap_allocations.load();
    for (auto _ : state) {
        std::vector<uint8_t> bytes(size);
        benchmark::DoNotOptimize(bytes.data());
    }
    report_allocations(state, before);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// A producer paced at 1 kHz hands frames to a consumer thread, which releases them; each iteration
// is 200 frames (0.2 s). Reports frames refused at the cap and heap allocations per frame.
void BM_producer_consumer_1khz(benchmark::State& state) {
    std::atomic<uint32_t> cap{16};
    auto archive = video_archive(cap);
    single_consumer_queue<frame_holder> queue(64);
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        frame_holder f;
        while (!done.load())
            if (queue.dequeue(&f, 10)) f.reset();
    });
    constexpr int frames_per_iteration = 200;
    long long refused = 0, delivered = 0;
    double timestamp = 0;
    // Warm up so the free list and the queue have their capacity.
    for (int i = 0; i < 32; ++i) archive->alloc_and_track(vga_z16, {}, true)->release();
    const long long before = heap_allocations.load();
    for (auto _ : state) {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < frames_per_iteration; ++i) {
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
            frame_holder f(archive->alloc_and_track(vga_z16, stamped_at(timestamp += 1), true));
            if (!f) {
                ++refused;
                continue;
            }
            ++delivered;
            queue.enqueue(std::move(f));
        }
    }
    const long long allocations = heap_allocations.load() - before;
    done = true;
    consumer.join();
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused));
    state.counters["allocs_per_frame"] =
            benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(refused + delivered));
    state.SetItemsProcessed(delivered);
}

}  // namespace

BENCHMARK(BM_archive_recycled)->Arg(vga_z16)->Arg(full_hd_rgb);
BENCHMARK(BM_archive_miss)->Arg(vga_z16)->Arg(full_hd_rgb);
BENCHMARK(BM_vector_baseline)->Arg(vga_z16)->Arg(full_hd_rgb);
BENCHMARK(BM_producer_consumer_1khz)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
