// The simulated stereo camera's threaded depth stream (1280x720 Z16, unpaced) with its per-frame
// metadata writer, beside the same fake device handing out static content, in one run: the
// writer must keep at least 95% of the static frame rate. Both report heap allocations per frame
// in steady state (counting operator new); the writer's must be zero.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <new>

#include "platform-mount.h"

namespace {
std::atomic<long long> allocations{0};
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

namespace lp = liborvix::platform;
using namespace ox2_cameras;

const lp::stream_profile depth_720 = mode(1280, 720, 30, "Z16 ");

// Streams `device` while the benchmark's iterations run; one iteration is 20 ms of streaming,
// the frame rate the count of frames delivered meanwhile (the benchmark thread does not wait on
// each frame, so it adds no contention of its own).
void stream_frames(benchmark::State& state, lp::uvc_device& device, ox2_test::fake_uvc_device& fake) {
    std::atomic<uint32_t> last_counter{0};
    device.set_power_state(lp::D0);
    device.probe_and_commit(depth_720, [&](lp::stream_profile, lp::frame_object fo, std::function<void()> done) {
        if (fo.metadata_size >= 32) last_counter.store(get_u32(fo.metadata + 28), std::memory_order_relaxed);
        done();
    });
    device.stream_on();
    device.start_callbacks();
    fake.wait_for_emitted(30);  // past start-up
    const int frames_before = fake.buffers_emitted();
    const long long allocations_before = allocations.load();
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long allocated = allocations.load() - allocations_before;
    const double frames = fake.buffers_emitted() - frames_before;
    device.stop_callbacks();
    device.close(depth_720);
    device.set_power_state(lp::D3);
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["allocs_per_frame"] = static_cast<double>(allocated) / frames;
    benchmark::DoNotOptimize(last_counter.load());
}

void BM_StaticContent(benchmark::State& state) {
    ox2_test::fake_uvc_device fake({depth_720});
    fake.set_threaded(true, false);
    bytes metadata(stereo_depth_metadata_size);
    write_stereo_depth_metadata(metadata.data(), frame_facts{});
    fake.set_frame_content(depth_720, bytes(frame_size(depth_720)), metadata);
    stream_frames(state, fake, fake);
}
BENCHMARK(BM_StaticContent)->UseRealTime();

void BM_MetadataWriter(benchmark::State& state) {
    auto backend = std::make_shared<ox2_test::fake_backend>();
    auto model = std::make_shared<camera_model>(0x0AD1);
    auto mounted = mount(backend, model);
    mounted->set_threaded(true, false);
    auto device = backend->create_uvc_device(mounted->records().uvc.at(0).info);
    stream_frames(state, *device, *mounted->handles(0).at(0));
}
BENCHMARK(BM_MetadataWriter)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
