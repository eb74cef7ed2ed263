// The lidar-type camera's frame path on the simulated platform: a camera built by enumeration
// streams turned 640x480 depth and split 640x480 confidence from the fake device's delivery
// threads, beside the bare unpackers of the same buffers in the same run. Process CPU time per
// frame of the path against the bare unpacker's is the path's own cost; every case reports heap
// allocations per frame in steady state (counting operator new).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "callback-adapters.h"
#include "frame-path-measure.h"
#include "context.h"
#include "environment.h"
#include "fake-backend.h"
#include "image.h"
#include "little-endian.h"
#include "p900/p900-device.h"
#include "unpack.h"
#include "vendor-id.h"

namespace {

using namespace liborvix;
using ox2_bench::allocations;
using ox2_bench::fastest;
namespace lp = liborvix::platform;

// Native modes: 480 wide, 640 tall (turned to 640x480); confidence 240 by 640 (split to 640x480).
const lp::stream_profile z16_native{480, 640, 30, make_fourcc("Z16 ")};
const lp::stream_profile confidence_native{240, 640, 30, 0x43202020};

// Answers the version block (and anything else) with its echo and a zeroed block.
class version_firmware : public lp::usb_device {
public:
    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data, int, bool) override {
        std::vector<uint8_t> reply(4 + 128, 0);
        std::memcpy(reply.data(), data.data() + 4, 4);
        return reply;
    }
};

struct lidar_rig {
    lidar_rig(ox2_stream stream, bool threaded)
        : backend(std::make_shared<ox2_test::fake_backend>()),
          uvc(std::make_shared<ox2_test::fake_uvc_device>(std::vector<lp::stream_profile>{z16_native, confidence_native})) {
        lp::uvc_device_info video;
        video.id = video.unique_id = "3-1";
        video.vid = orvix_vendor_id;
        video.pid = p900_pid;
        lp::usb_device_info command;
        command.id = command.unique_id = "3-1";
        command.vid = orvix_vendor_id;
        command.pid = p900_pid;
        command.mi = 4;
        backend->set_uvc_devices({video});
        backend->set_usb_devices({command});
        backend->attach(video, uvc);
        backend->set_factory(command, [] { return std::make_shared<version_firmware>(); });
        ctx = std::make_shared<context>(backend);
        camera = ctx->query_devices().at(0)->create_device();
        auto& sensor = camera->get_sensor(0);
        const auto& native = stream == OX2_STREAM_DEPTH ? z16_native : confidence_native;
        std::shared_ptr<stream_profile_interface> wanted;
        for (const auto& p : sensor.get_stream_profiles())
            if (p->get_stream_type() == stream && to_profile(*p).width == 640 && to_profile(*p).height == 480) wanted = p;
        content.assign(stream == OX2_STREAM_DEPTH ? 480 * 640 * 2 : 240 * 640, 0x5A);
        if (threaded) {
            uvc->set_threaded(true, false);
            uvc->set_frame_content(native, content);
        }
        sensor.open({wanted});
        sensor.start(counter.callback());
    }
    ~lidar_rig() {
        auto& sensor = camera->get_sensor(0);
        sensor.stop();
        sensor.close();
    }
    std::shared_ptr<ox2_test::fake_backend> backend;
    std::shared_ptr<ox2_test::fake_uvc_device> uvc;
    std::vector<uint8_t> content;
    std::shared_ptr<context> ctx;
    std::shared_ptr<device_interface> camera;
    ox2_bench::frame_counter counter;
};

void bare_unpack(benchmark::State& state, unpack_function unpack, lp::stream_profile native, size_t in_bytes) {
    std::vector<uint8_t> source(in_bytes, 0x5A), target(640 * 480 * 2);
    uint8_t* destinations[] = {target.data()};
    for (auto _ : state) {
        unpack(destinations, source.data(), static_cast<int>(native.width), static_cast<int>(native.height));
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The path on the calling thread, buffer by buffer.
void sync_frame_path(benchmark::State& state, ox2_stream stream) {
    lidar_rig rig(stream, false);
    const auto& native = stream == OX2_STREAM_DEPTH ? z16_native : confidence_native;
    ox2_bench::measure_sync_path(state, rig.counter,
                                 [&] { rig.uvc->emit(native, rig.content.data(), rig.content.size()); });
}

// The path as it runs live: the fake device's delivery thread, unpaced, recycling its buffers.
void threaded_frame_path(benchmark::State& state, ox2_stream stream) {
    lidar_rig rig(stream, true);
    ox2_bench::measure_threaded_path(state, rig.counter);
}

BENCHMARK_CAPTURE(bare_unpack, z16, rotate_270_degrees_clockwise<2>, z16_native, 480 * 640 * 2)
    ->Name("unpack_rotate_z16_640x480")
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(sync_frame_path, z16, OX2_STREAM_DEPTH)
    ->Name("sync_frame_path_lidar_z16_turned_640x480")
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(threaded_frame_path, z16, OX2_STREAM_DEPTH)
    ->Name("threaded_frame_path_lidar_z16_turned_640x480")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(bare_unpack, confidence, unpack_confidence, confidence_native, 240 * 640)
    ->Name("unpack_confidence_640x480")
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(sync_frame_path, confidence, OX2_STREAM_CONFIDENCE)
    ->Name("sync_frame_path_lidar_confidence_split_640x480")
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(threaded_frame_path, confidence, OX2_STREAM_CONFIDENCE)
    ->Name("threaded_frame_path_lidar_confidence_split_640x480")
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
