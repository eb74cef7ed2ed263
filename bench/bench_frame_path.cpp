// The UVC frame path on the simulated platform: 1280x720 YUY2 unpacked to RGB8 and passed
// through as YUYV, beside the bare unpack of the same buffer in the same run. The difference
// between "sync" frame-path time and the bare unpack is the path's own cost per frame. Every
// case reports heap allocations per frame in steady state (counting operator new).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "callback-adapters.h"
#include "frame-path-measure.h"
#include "device.h"
#include "environment.h"
#include "fake-backend.h"
#include "image.h"
#include "kt7/kt7-timestamp.h"
#include "uvc-sensor.h"

namespace {

using namespace liborvix;
using ox2_bench::allocations;
using ox2_bench::fastest;
namespace lp = liborvix::platform;

constexpr uint32_t width = 1280, height = 720;
const lp::stream_profile yuy2_720{width, height, 30, make_fourcc("YUY2")};

class bench_device : public device {
public:
    bench_device() : device(nullptr, {}) {}
};

// A UVC sensor over the fake device, started on one 1280x720 profile, releasing each frame at
// once and counting them.
struct frame_path_rig {
    explicit frame_path_rig(ox2_format format, bool threaded)
        : time(std::make_shared<ox2_test::fake_time_service>(0)),
          uvc(std::make_shared<ox2_test::fake_uvc_device>(std::vector<lp::stream_profile>{yuy2_720})),
          pixels(width * height * 2, 0x80) {
        // Two clock reads per frame (arrival and timestamp): frame times as at 30 fps, so the
        // archives keep as many recycled frames as they would behind a real camera.
        time->set_step_per_read(1000.0 / 30 / 2);
        environment::get_instance().set_time_service(time);
        sensor = std::make_shared<uvc_sensor>("Bench", uvc, std::make_unique<kt7_timestamp_reader>(time), &owner);
        sensor->register_pixel_format(pf_yuy2);
        std::shared_ptr<stream_profile_interface> wanted;
        for (const auto& p : sensor->get_stream_profiles())
            if (p->get_format() == format) wanted = p;
        if (threaded) {
            uvc->set_threaded(true, false);
            uvc->set_frame_content(yuy2_720, pixels);
        }
        sensor->open({wanted});
        sensor->start(counter.callback());
    }
    ~frame_path_rig() {
        sensor->stop();
        sensor->close();
        sensor.reset();
        environment::get_instance().set_time_service(std::make_shared<lp::os_time_service>());
    }
    bench_device owner;
    std::shared_ptr<ox2_test::fake_time_service> time;
    std::shared_ptr<ox2_test::fake_uvc_device> uvc;
    std::vector<uint8_t> pixels;
    std::shared_ptr<uvc_sensor> sensor;
    ox2_bench::frame_counter counter;
};

void bare_unpack(benchmark::State& state) {
    const auto& unpacker = pf_yuy2.unpackers.front();  // RGB8
    std::vector<uint8_t> source(width * height * 2, 0x80), target(width * height * 3);
    uint8_t* destinations[] = {target.data()};
    for (auto _ : state) {
        unpacker.unpack(destinations, source.data(), width, height);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void sync_frame_path(benchmark::State& state, ox2_format format) {
    frame_path_rig rig(format, false);
    ox2_bench::measure_sync_path(state, rig.counter, [&] { rig.uvc->emit(yuy2_720, rig.pixels.data(), rig.pixels.size()); });
}

// Unpaced, the fake device recycling four buffers.
void threaded_frame_path(benchmark::State& state, ox2_format format) {
    frame_path_rig rig(format, true);
    ox2_bench::measure_threaded_path(state, rig.counter);
}

BENCHMARK(bare_unpack)
    ->Name("unpack_yuy2_rgb8_1280x720")
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(sync_frame_path, rgb8, OX2_FORMAT_RGB8)
    ->Name("sync_frame_path_yuy2_rgb8_1280x720")
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(sync_frame_path, yuyv, OX2_FORMAT_YUYV)
    ->Name("sync_frame_path_yuyv_passthrough_1280x720")
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(threaded_frame_path, rgb8, OX2_FORMAT_RGB8)
    ->Name("threaded_frame_path_yuy2_rgb8_1280x720")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(threaded_frame_path, yuyv, OX2_FORMAT_YUYV)
    ->Name("threaded_frame_path_yuyv_passthrough_1280x720")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
