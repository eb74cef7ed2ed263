// The pipeline's frame sets from the simulated stereo camera with colour on the threaded fake
// device (depth 640x480 Z16 at 15 fps, colour 640x480 YUYV at 30 fps, paced as a camera), beside
// the same frames through the synchronising block into a one-slot frame queue, in one run. Per
// frame set: process CPU time, latency from the delivery of the set's newest frame to the
// application's wait returning (median and 99th percentile), and heap allocations.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "byte-builders.h"
#include "context.h"
#include "count-allocations.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "platform-mount.h"
#include "support/stream_profile_lookup.h"

namespace {

namespace lp = liborvix::platform;
using namespace ox2_cameras;
using ox2_bench::allocations;

constexpr uint16_t depth_mi = 0, colour_mi = 3;
const lp::stream_profile depth_mode = mode(640, 480, 15, "Z16 ");
const lp::stream_profile colour_mode = mode(640, 480, 30, "YUYV");
constexpr unsigned int wait_ms = 5000;

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// The camera on the simulated platform with a context over it. Each frame carries, in its first
// pixel bytes (both formats reach the application unconverted), the time it was handed out.
struct camera_bench {
    camera_bench() {
        mounted->set_threaded(true, true);
        handle = new ox2_context{ctx};
    }
    ~camera_bench() { ox2_delete_context(handle); }

    // On every handle made so far (before any of them streams).
    void stamp_delivery_times() {
        for (auto [mi, m] : {std::pair{depth_mi, depth_mode}, std::pair{colour_mi, colour_mode}}) {
            for (const auto& h : mounted->handles(mi)) {
                auto model_writer = camera_model::writer_for(model, mi, m);
                h->set_frame_writer(m, frame_size(m), max_metadata_size,
                                    [model_writer](uint64_t n, uint8_t* pixels, size_t size, uint8_t* md, size_t cap) {
                                        const size_t md_size = model_writer(n, pixels, size, md, cap);
                                        const int64_t now = steady_now_ns();
                                        std::memcpy(pixels, &now, sizeof now);
                                        return md_size;
                                    });
            }
        }
    }

    std::shared_ptr<ox2_test::fake_backend> backend = std::make_shared<ox2_test::fake_backend>();
    std::shared_ptr<camera_model> model = std::make_shared<camera_model>(0x0B07);
    std::shared_ptr<platform_mount> mounted = mount(backend, model);
    std::shared_ptr<liborvix::context> ctx = std::make_shared<liborvix::context>(backend);
    ox2_context* handle = nullptr;
};

// The set's latency: now less the delivery time of its newest frame.
double latency_us(ox2_frame* set) {
    int64_t newest = 0;
    for (int i = 0; i < ox2_embedded_frames_count(set, nullptr); ++i) {
        ox2_frame* part = ox2_extract_frame(set, i, nullptr);
        int64_t delivered;
        std::memcpy(&delivered, ox2_get_frame_data(part, nullptr), sizeof delivered);
        newest = std::max(newest, delivered);
        ox2_release_frame(part);
    }
    return static_cast<double>(steady_now_ns() - newest) / 1000.0;
}

// Takes `take()` sets (null for none) one per iteration after a warm-up; reports latency
// percentiles and allocations per set.
template <class Take>
void measure_sets(benchmark::State& state, Take take) {
    for (int i = 0; i < 30; ++i) ox2_release_frame(take());
    std::vector<double> latencies;
    latencies.reserve(static_cast<size_t>(state.max_iterations));
    const long long before = allocations.load();
    for (auto _ : state) {
        ox2_frame* set = take();
        if (!set) {
            state.SkipWithError("no frame set");
            break;
        }
        latencies.push_back(latency_us(set));
        ox2_release_frame(set);
    }
    const long long allocated = allocations.load() - before;
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["allocs_per_set"] = static_cast<double>(allocated) / static_cast<double>(latencies.size());
}

void BM_PipelineWaitForFrames(benchmark::State& state) {
    camera_bench bench;
    ox2_pipeline* pipe = ox2_create_pipeline(bench.handle, nullptr);
    ox2_config* config = ox2_create_config(nullptr);
    ox2_config_enable_stream(config, OX2_STREAM_DEPTH, 0, 640, 480, OX2_FORMAT_Z16, 15, nullptr);
    ox2_config_enable_stream(config, OX2_STREAM_COLOR, 0, 640, 480, OX2_FORMAT_YUYV, 30, nullptr);
    // Resolved first, so that the device's handles exist; the start takes that resolution.
    ox2_pipeline_profile* resolved = ox2_config_resolve(config, pipe, nullptr);
    bench.stamp_delivery_times();
    ox2_pipeline_profile* profile = ox2_pipeline_start_with_config(pipe, config, nullptr);
    if (!resolved || !profile) {
        state.SkipWithError("the pipeline did not start");
    } else {
        measure_sets(state, [&] { return ox2_pipeline_wait_for_frames(pipe, wait_ms, nullptr); });
        ox2_pipeline_stop(pipe, nullptr);
    }
    if (profile) ox2_delete_pipeline_profile(profile);
    if (resolved) ox2_delete_pipeline_profile(resolved);
    ox2_delete_config(config);
    ox2_delete_pipeline(pipe);
}
// 300 sets (ten seconds at the camera's pace) give the 99th percentile some ground.
BENCHMARK(BM_PipelineWaitForFrames)
        ->Iterations(300)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);

void into_sync_block(ox2_frame* frame, void* block) {
    ox2_process_frame(static_cast<ox2_processing_block*>(block), frame, nullptr);
}

void BM_SyncBlockIntoFrameQueue(benchmark::State& state) {
    camera_bench bench;
    ox2_device_list* list = ox2_query_devices(bench.handle, nullptr);
    ox2_device* dev = ox2_create_device(list, 0, nullptr);
    bench.stamp_delivery_times();
    ox2_sensor_list* sensors = ox2_query_sensors(dev, nullptr);
    ox2_sensor* depth = ox2_create_sensor(sensors, 0, nullptr);
    ox2_sensor* colour = ox2_create_sensor(sensors, 1, nullptr);
    ox2_stream_profile_list* depth_profiles = ox2_get_stream_profiles(depth, nullptr);
    ox2_stream_profile_list* colour_profiles = ox2_get_stream_profiles(colour, nullptr);
    ox2_processing_block* sync = ox2_create_sync_processing_block(nullptr);
    ox2_frame_queue* queue = ox2_create_frame_queue(1, nullptr);
    ox2_start_processing_queue(sync, queue, nullptr);

    ox2_error* error = nullptr;
    using ox2_test::find_video_profile;
    ox2_open(depth, find_video_profile(depth_profiles, OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 640, 480, 15), &error);
    if (!error)
        ox2_open(colour, find_video_profile(colour_profiles, OX2_STREAM_COLOR, OX2_FORMAT_YUYV, 640, 480, 30), &error);
    if (!error) ox2_start(depth, into_sync_block, sync, &error);
    if (!error) ox2_start(colour, into_sync_block, sync, &error);
    if (error) {
        state.SkipWithError(ox2_get_error_message(error));
        ox2_free_error(error);
    } else {
        measure_sets(state, [&] { return ox2_wait_for_frame(queue, wait_ms, nullptr); });
    }
    for (auto* s : {depth, colour}) {
        ox2_stop(s, nullptr);
        ox2_close(s, nullptr);
    }
    ox2_delete_processing_block(sync);
    ox2_delete_frame_queue(queue);
    ox2_delete_stream_profiles_list(depth_profiles);
    ox2_delete_stream_profiles_list(colour_profiles);
    ox2_delete_sensor(depth);
    ox2_delete_sensor(colour);
    ox2_delete_sensor_list(sensors);
    ox2_delete_device(dev);
    ox2_delete_device_list(list);
}
BENCHMARK(BM_SyncBlockIntoFrameQueue)
        ->Iterations(300)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
