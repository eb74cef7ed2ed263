// The fisheye software auto-exposure: the controller's image analysis beside OpenCV's calcHist
// on the same bytes (one thread), the sensor's frame hook beside a bare frame add-ref and
// release with one in-flight marker, and the delivery thread of a streaming fisheye sensor with
// the auto-exposure on and off. Heap allocations are counted where the path must make none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <utility>

#include <time.h>

#include "callback-adapters.h"
#include "count-allocations.h"
#include "device.h"
#include "environment.h"
#include "fake-backend.h"
#include "frame.h"
#include "image.h"
#include "kt7/auto-exposure-options.h"
#include "kt7/kt7-timestamp.h"
#include "option.h"
#include "source.h"
#include "uvc-sensor.h"

#ifdef OX2_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using ox2_bench::allocations;

using namespace liborvix;
namespace lp = liborvix::platform;

enum content { black, noise };

std::vector<uint8_t> image_bytes(int width, int height, content c) {
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height, 0);
    if (c == noise) {
        std::mt19937 random(7);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
    }
    return bytes;
}

// One 8-bit video frame holding `bytes`, from a frame source of its own.
struct image_frame {
    image_frame(int width, int height, content c) : source(16) {
        source.init(std::make_shared<md_parser_map>());
        const auto bytes = image_bytes(width, height, c);
        frame.frame = source.alloc_frame(OX2_EXTENSION_VIDEO_FRAME, bytes.size(), {}, true);
        auto* video = static_cast<video_frame*>(frame.frame);
        video->assign(width, height, width, 8);
        std::memcpy(video->data.data(), bytes.data(), bytes.size());
    }
    const uint8_t* data() const { return frame->get_frame_data(); }

    frame_source source;
    frame_holder frame;
};

constexpr int region_size = 64;

void analyze_image(benchmark::State& state, int width, int height, content c, bool region) {
    image_frame image(width, height, c);
    auto_exposure_algorithm algorithm{auto_exposure_state{}};
    if (region) algorithm.update_roi({width / 2, height / 2, width / 2 + region_size - 1, height / 2 + region_size - 1});
    for (auto _ : state) benchmark::DoNotOptimize(algorithm.analyze_image(image.frame.frame));
    state.SetBytesProcessed(state.iterations() * (region ? region_size * region_size : width * height));
}

#ifdef OX2_HAVE_OPENCV
void cv_calc_hist(benchmark::State& state, int width, int height, content c, bool region) {
    cv::setNumThreads(1);
    image_frame image(width, height, c);
    cv::Mat whole(height, width, CV_8UC1, const_cast<uint8_t*>(image.data()));
    cv::Mat source = region ? whole(cv::Rect(width / 2, height / 2, region_size, region_size)) : whole;
    const int channels[] = {0};
    const int bins[] = {256};
    const float range[] = {0, 256};
    const float* ranges[] = {range};
    cv::Mat histogram;
    for (auto _ : state) {
        cv::calcHist(&source, 1, channels, cv::Mat(), histogram, 1, bins, ranges);
        benchmark::DoNotOptimize(histogram.data);
    }
    state.SetBytesProcessed(state.iterations() * (region ? region_size * region_size : width * height));
}
#endif

// A camera control that keeps its value and does nothing else.
class idle_control : public option_base {
public:
    explicit idle_control(float value) : option_base({0, 65535, 1, 0}), value_(value) {}
    void set(float value) override { value_ = value; }
    float query() const override { return value_; }
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "bench control"; }

private:
    std::atomic<float> value_;
};

class bench_device : public device {
public:
    bench_device() : device(nullptr, {}) {}
};

// Paced at 1000 frames a second: fast enough to measure, slow enough for the worker to keep up
// with one frame in three, as it does behind a real camera.
const lp::stream_profile grey_vga{640, 480, 1000, make_fourcc("GREY")};

// A fisheye UVC sensor over the fake device with the software auto-exposure on stand-in
// controls; optionally streaming from the fake device's delivery thread.
struct fisheye_rig {
    explicit fisheye_rig(bool threaded, bool auto_exposure)
        : uvc(std::make_shared<ox2_test::fake_uvc_device>(std::vector<lp::stream_profile>{grey_vga})) {
        sensor = std::make_shared<uvc_sensor>(
                "Bench", uvc, std::make_unique<kt7_timestamp_reader>(environment::get_instance().get_time_service()),
                &owner);
        sensor->register_pixel_format(pf_raw8);
        runner = register_software_auto_exposure(*sensor, std::make_shared<idle_control>(15.f),
                                                 std::make_shared<idle_control>(10000.f));
        sensor->get_option(OX2_OPTION_ENABLE_AUTO_EXPOSURE).set(auto_exposure ? 1.f : 0.f);
        if (!threaded) return;
        uvc->set_threaded(true, true);
        uvc->set_frame_content(grey_vga, image_bytes(640, 480, noise));
        sensor->open(sensor->get_stream_profiles());
        sensor->start(make_frame_callback([this](ox2_frame* f) {
            frame_holder release(from_handle(f));
            std::lock_guard<std::mutex> lock(mutex);
            ++frames;
            delivery_cpu_ns = thread_cpu_ns();
            arrived.notify_one();
        }));
    }
    ~fisheye_rig() {
        if (sensor->is_streaming()) {
            sensor->stop();
            sensor->close();
        }
        runner->stop();
    }
    long long wait_for(long long count) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [&] { return frames >= count; });
        return frames;
    }
    // Frames delivered and the delivery thread's processor time when the last one was.
    std::pair<long long, double> delivered() {
        std::lock_guard<std::mutex> lock(mutex);
        return {frames, delivery_cpu_ns};
    }
    static double thread_cpu_ns() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
    }

    bench_device owner;
    std::shared_ptr<ox2_test::fake_uvc_device> uvc;
    std::shared_ptr<uvc_sensor> sensor;
    std::shared_ptr<auto_exposure_mechanism> runner;
    std::mutex mutex;
    std::condition_variable arrived;
    long long frames = 0;
    double delivery_cpu_ns = 0;
};

using bench_clock = std::chrono::steady_clock;

// The cost of the clock reads around a timed call, taken off every measurement alike.
double clock_overhead_ns() {
    double best = 1e9;
    for (int i = 0; i < 1000; ++i) {
        const auto t0 = bench_clock::now();
        const auto t1 = bench_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return best;
}

// Rounds of three frames: the first two timed together (per frame) or the third alone. Back to
// back ("busy"), the worker is always analysing and never needs waking; with a pause between
// rounds ("paced", as behind a camera) it sleeps and the third frame has to wake it. The
// reference runs the same rounds, so both meet the same caches.
template <class Offer>
void rounds_of_three(benchmark::State& state, bool third, bool paced, Offer offer) {
    const double overhead = clock_overhead_ns();
    long long first_two_allocations = 0, first_two = 0;
    for (auto _ : state) {
        const long long before = allocations.load();
        const auto t0 = bench_clock::now();
        offer();
        offer();
        const auto t1 = bench_clock::now();
        first_two_allocations += allocations.load() - before;
        first_two += 2;
        offer();
        const auto t2 = bench_clock::now();
        const double ns = third ? std::chrono::duration<double, std::nano>(t2 - t1).count() - overhead
                                : (std::chrono::duration<double, std::nano>(t1 - t0).count() - overhead) / 2;
        state.SetIterationTime(std::max(0.0, ns) * 1e-9);
        if (paced) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.counters["allocs_per_skipped_frame"] =
            first_two ? static_cast<double>(first_two_allocations) / static_cast<double>(first_two) : 0;
}

// What the hook is measured against: the frame's add-ref and release with one in-flight marker.
void bare_reference(benchmark::State& state, bool third, bool paced) {
    image_frame image(640, 480, noise);
    rounds_of_three(state, third, paced, [&] {
        auto marker = image.source.begin_callback();
        image.frame->acquire();
        image.frame->release();
    });
}

// The hook: two frames counted and let go, the third queued for the worker.
void frame_hook(benchmark::State& state, bool third, bool paced) {
    fisheye_rig rig(false, true);
    image_frame image(640, 480, noise);
    rounds_of_three(state, third, paced, [&] {
        rig.sensor->frame_hook(OX2_STREAM_FISHEYE, image.frame.frame, image.source.begin_callback());
    });
}

// A streaming fisheye sensor: the processor time its delivery thread spends per frame (the frame
// path, the hook and the hand-over to the worker), beside the same sensor with the auto-exposure
// off.
void delivery_thread(benchmark::State& state, bool auto_exposure) {
    fisheye_rig rig(true, auto_exposure);
    rig.wait_for(16);
    const auto first = rig.delivered();
    long long target = first.first;
    for (auto _ : state) target = rig.wait_for(target + 1);
    const auto last = rig.delivered();
    state.SetItemsProcessed(last.first - first.first);
    state.counters["delivery_cpu_ns_per_frame"] =
            last.first > first.first ? (last.second - first.second) / static_cast<double>(last.first - first.first) : 0;
}

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

#define OX2_ANALYZE(NAME, ...)                                                                        \
    BENCHMARK_CAPTURE(analyze_image, NAME, __VA_ARGS__)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest)
#ifdef OX2_HAVE_OPENCV
#define OX2_PEER(NAME, ...)                                                                           \
    BENCHMARK_CAPTURE(cv_calc_hist, NAME, __VA_ARGS__)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest)
#else
#define OX2_PEER(NAME, ...)
#endif
#define OX2_ANALYZE_AND_PEER(NAME, ...) \
    OX2_ANALYZE(NAME, __VA_ARGS__);     \
    OX2_PEER(NAME, __VA_ARGS__)

OX2_ANALYZE_AND_PEER(vga_black_whole, 640, 480, black, false);
OX2_ANALYZE_AND_PEER(vga_noise_whole, 640, 480, noise, false);
OX2_ANALYZE_AND_PEER(vga_black_64x64, 640, 480, black, true);
OX2_ANALYZE_AND_PEER(vga_noise_64x64, 640, 480, noise, true);
OX2_ANALYZE_AND_PEER(1280x800_black_whole, 1280, 800, black, false);
OX2_ANALYZE_AND_PEER(1280x800_noise_whole, 1280, 800, noise, false);
OX2_ANALYZE_AND_PEER(1280x800_black_64x64, 1280, 800, black, true);
OX2_ANALYZE_AND_PEER(1280x800_noise_64x64, 1280, 800, noise, true);

#define OX2_ROUNDS(FUNCTION, NAME, THIRD, PACED, ITERATIONS)                                          \
    BENCHMARK_CAPTURE(FUNCTION, NAME, THIRD, PACED)                                                   \
            ->Iterations(ITERATIONS)                                                                 \
            ->UseManualTime()                                                                        \
            ->Unit(benchmark::kNanosecond)                                                           \
            ->ComputeStatistics("min", fastest)
OX2_ROUNDS(bare_reference, first_two_busy, false, false, 200000);
OX2_ROUNDS(frame_hook, skipped_busy, false, false, 200000);
OX2_ROUNDS(bare_reference, third_busy, true, false, 200000);
OX2_ROUNDS(frame_hook, queued_busy, true, false, 200000);
OX2_ROUNDS(bare_reference, first_two_paced, false, true, 3000);
OX2_ROUNDS(frame_hook, skipped_paced, false, true, 3000);
OX2_ROUNDS(bare_reference, third_paced, true, true, 3000);
OX2_ROUNDS(frame_hook, queued_paced, true, true, 3000);
BENCHMARK_CAPTURE(delivery_thread, auto_exposure_off, false)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(delivery_thread, auto_exposure_on, true)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
