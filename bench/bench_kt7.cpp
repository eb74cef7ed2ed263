// The stereo family's per-frame costs beside their plain counterparts, in one run:
// - the depth frame path of the stereo depth sensor (1280x720 Z16 with the camera's 232 bytes of
//   metadata) beside a plain UVC sensor with the plain timestamp reader on the same mode, on the
//   calling thread and on the simulated camera's delivery thread (process CPU time per frame);
// - the metadata timestamp reader, with metadata and falling back, beside the plain reader;
// - metadata reads (supports, get) beside a direct read of the same field.
// Every case reports heap allocations per frame or read (counting operator new).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "callback-adapters.h"
#include "environment.h"
#include "frame.h"
#include "kt7/kt7-depth-sensor.h"
#include "kt7/kt7-metadata-timestamp.h"
#include "kt7/kt7-timestamp.h"
#include "log.h"
#include "metadata-parsers.h"
#include "unit/kt7-test-support.h"

#include "frame-path-measure.h"

namespace {

using ox2_bench::allocations;

using namespace liborvix;
namespace lp = liborvix::platform;
namespace k = ox2_test::kt7;

constexpr uint32_t width = 1280, height = 720;
const lp::stream_profile z16_720{width, height, 30, make_fourcc("Z16 ")};

class bench_device : public device {
public:
    bench_device() : device(nullptr, {}) {}
};

// A depth sensor streaming 1280x720 Z16: the stereo one of a simulated camera, or a plain UVC
// sensor with the plain reader, both over the simulated platform's device.
struct depth_rig {
    depth_rig(bool stereo, bool threaded) : pixels(width * height * 2, 0), metadata(k::stereo_metadata()) {
        k::camera_setup setup;
        setup.modes = {z16_720};
        setup.advanced_mode = false;
        camera = std::make_unique<k::stereo_camera>(setup);
        camera->backend->time()->set_step_per_read(1000.0 / 30 / 2);
        std::shared_ptr<uvc_sensor> chosen;
        if (stereo) {
            device_ = camera->make<kt7_device>();
            chosen = std::dynamic_pointer_cast<uvc_sensor>(
                    std::static_pointer_cast<sensor_base>(dynamic_cast<sensor_base&>(device_->get_sensor(0)).shared_from_this()));
        } else {
            chosen = std::make_shared<uvc_sensor>("Plain", camera->depth_pin,
                                                  std::make_unique<kt7_timestamp_reader>(camera->backend->time()), &owner);
            chosen->register_pixel_format(pf_z16);
        }
        sensor = chosen;
        std::shared_ptr<stream_profile_interface> wanted;
        for (const auto& p : sensor->get_stream_profiles())
            if (p->get_format() == OX2_FORMAT_Z16) wanted = p;
        if (threaded) {
            camera->depth_pin->set_threaded(true, false);
            camera->depth_pin->set_frame_content(z16_720, pixels, metadata);
        }
        sensor->open({wanted});
        sensor->start(counter.callback());
    }
    ~depth_rig() {
        sensor->stop();
        sensor->close();
    }
    void emit() {
        camera->depth_pin->emit(z16_720, pixels.data(), pixels.size(), metadata.data(),
                                static_cast<uint8_t>(metadata.size()));
    }

    bench_device owner;
    std::unique_ptr<k::stereo_camera> camera;
    std::shared_ptr<device_interface> device_;
    std::shared_ptr<uvc_sensor> sensor;
    std::vector<uint8_t> pixels, metadata;
    ox2_bench::frame_counter counter;
};

void report(benchmark::State& state, long long items, long long allocated) {
    state.SetItemsProcessed(items);
    state.counters["allocs_per_item"] = items ? static_cast<double>(allocated) / static_cast<double>(items) : 0;
}

void sync_depth_path(benchmark::State& state, bool stereo) {
    depth_rig rig(stereo, false);
    ox2_bench::measure_sync_path(state, rig.counter, [&] { rig.emit(); });
}

void threaded_depth_path(benchmark::State& state, bool stereo) {
    depth_rig rig(stereo, true);
    ox2_bench::measure_threaded_path(state, rig.counter);
}

// One frame's questions to a reader: timestamp, domain, number, in the sensor's order.
void timestamp_reader(benchmark::State& state, int kind) {
    auto clock = std::make_shared<ox2_test::fake_time_service>(0);
    std::unique_ptr<frame_timestamp_reader> reader;
    if (kind == 0)
        reader = std::make_unique<kt7_timestamp_reader>(clock);
    else
        reader = std::make_unique<kt7_timestamp_reader_from_metadata>(std::make_unique<kt7_timestamp_reader>(clock));
    native_pixel_format z16 = pf_z16;
    request_mapping mapping;
    mapping.pf = &z16;
    const auto metadata = k::stereo_metadata();
    lp::frame_object fo;
    if (kind == 1) {
        fo.metadata = metadata.data();
        fo.metadata_size = static_cast<uint8_t>(metadata.size());
    }
    const long long before = allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader->get_frame_timestamp(mapping, fo));
        benchmark::DoNotOptimize(reader->get_frame_timestamp_domain(mapping, fo));
        benchmark::DoNotOptimize(reader->get_frame_counter(mapping, fo));
    }
    report(state, state.iterations(), allocations.load() - before);
}

// The frame-counter field of a frame carrying the camera's metadata.
struct metadata_frame {
    metadata_frame() {
        const auto bytes = k::stereo_metadata();
        f.additional_data = frame_additional_data(0, 1, 0, static_cast<uint32_t>(bytes.size()), bytes.data(), 0, 0, 0);
    }
    frame f;
    std::shared_ptr<md_attribute_parser_base> parser =
            make_attribute_parser(&md_capture_timing::frame_counter, frame_counter_attribute, 12);
};

void metadata_read(benchmark::State& state, int kind) {
    metadata_frame m;
    const long long before = allocations.load();
    for (auto _ : state) {
        if (kind == 0) {
            uint32_t value;
            std::memcpy(&value, m.f.additional_data.metadata_blob.data() + 28, sizeof(value));
            benchmark::DoNotOptimize(value);
        } else if (kind == 1) {
            benchmark::DoNotOptimize(m.parser->supports(m.f));
        } else {
            benchmark::DoNotOptimize(m.parser->get(m.f));
        }
    }
    report(state, state.iterations(), allocations.load() - before);
}

double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK_CAPTURE(sync_depth_path, plain, false)->Name("sync_depth_path_plain_uvc_sensor")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(sync_depth_path, stereo, true)->Name("sync_depth_path_stereo_depth_sensor")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(threaded_depth_path, plain, false)
        ->Name("threaded_depth_path_plain_uvc_sensor")
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(threaded_depth_path, stereo, true)
        ->Name("threaded_depth_path_stereo_depth_sensor")
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(timestamp_reader, plain, 0)->Name("timestamp_reader_plain")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(timestamp_reader, metadata, 1)->Name("timestamp_reader_metadata")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(timestamp_reader, fallback, 2)->Name("timestamp_reader_metadata_fallback")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(metadata_read, direct, 0)->Name("metadata_direct_field_read")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(metadata_read, supports, 1)->Name("metadata_parser_supports")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(metadata_read, get, 2)->Name("metadata_parser_get")->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
