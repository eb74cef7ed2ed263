// The UVC payload path without USB: synthetic bulk payloads (12-byte headers) fed to the payload
// parser, hand-over to the hold buffer, population of the frame record and the live backend's
// take-over of the record's buffer for the delivered frame, for VGA, 720p and 1080p YUYV frames
// (614,400, 1,843,200 and 4,147,200 bytes) sent in one payload, in 16 KiB and in 512 KiB payloads;
// whole frames once more with each released only after the next has arrived.
// The path copies each frame exactly twice (payload into the assembly buffer, hold buffer into the
// frame record; the frame keeps the record's buffer), so its peer in the same run is two plain
// memcpy of the frame. Also: heap allocations and page faults per frame in steady state (every
// malloc-family call of this program is counted; buffers must be reused, not mapped afresh) and
// the memory of one open stream, reserved and resident.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libuvc/lent_frame_buffers.h"
#include "libuvc/uvc_payload.h"
#include "libuvc/uvc_stream.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}

namespace {
std::atomic<long long> heap_allocations{0};
}  // namespace

extern "C" void* malloc(size_t size) noexcept {
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) noexcept {
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) noexcept {
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
extern "C" void free(void* p) noexcept { __libc_free(p); }

namespace {

using namespace liborvix::libuvc;

constexpr size_t HEADER = 12;
constexpr int64_t WHOLE_FRAME = 0;

struct frame_size {
    int64_t bytes;
    uint16_t width, height;
};
const frame_size sizes[] = {{614400, 640, 480}, {1843200, 1280, 720}, {4147200, 1920, 1080}};

// One frame as the camera sends it: payloads of `payload_size` bytes (header included), the last
// with end of frame. The frame id is toggled in place for every frame.
struct wire_frame {
    std::vector<std::vector<uint8_t>> payloads;

    wire_frame(size_t frame_bytes, size_t payload_size) {
        size_t per_payload = payload_size ? payload_size - HEADER : frame_bytes;
        for (size_t done = 0; done < frame_bytes; done += per_payload) {
            size_t n = std::min(per_payload, frame_bytes - done);
            std::vector<uint8_t> p(HEADER + n, static_cast<uint8_t>(done));
            p[0] = HEADER;
            p[1] = static_cast<uint8_t>(0x8C | (done + n == frame_bytes ? UVC_PAYLOAD_EOF : 0));
            payloads.push_back(std::move(p));
        }
    }
    void toggle_frame_id() {
        for (auto& p : payloads) p[1] ^= UVC_PAYLOAD_FID;
    }
};

struct payload_bench {
    uvc_frame_descriptor frame;
    uvc_stream_handle stream;
    std::shared_ptr<liborvix::platform::lent_frame_buffers> taken_frames = liborvix::platform::lent_frame_buffers::create();

    explicit payload_bench(const frame_size& size) {
        frame.wWidth = size.width;
        frame.wHeight = size.height;
        stream.frame_descriptor = &frame;
        stream.frame_format = UVC_FRAME_FORMAT_YUYV;
        stream.frame.owns_data = 1;
        stream.frame_buffers = taken_frames.get();
        if (!_uvc_allocate_stream_buffers(&stream)) std::abort();
        _uvc_reset_stream_run(&stream);
    }
    ~payload_bench() { std::free(stream.frame.metadata); }  // the data go with the stream

    // What the event thread, the delivery thread and the backend's frame callback do for one
    // frame. The frame that took the record's buffer is released at once, or, given `held`, kept
    // there until the next frame has taken its own, as a consumer one frame behind would.
    size_t deliver(wire_frame& wire, liborvix::platform::lent_frame_buffers::lent* held = nullptr) {
        wire.toggle_frame_id();
        for (const auto& p : wire.payloads) _uvc_process_payload(&stream, p.data(), p.size());
        {
            std::lock_guard<std::mutex> lock(stream.delivery_mutex);
            _uvc_populate_frame(&stream);
        }
        const size_t bytes = stream.frame.data_bytes;
        auto taken = taken_frames->take_delivered(&stream);
        benchmark::DoNotOptimize(taken.bytes);
        const size_t delivered = taken.bytes ? bytes : 0;
        if (held) std::swap(*held, taken);  // the frame before is the one released now
        if (taken.give_back) taken.give_back();
        return delivered;
    }
};

long minor_page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_uvc_payload_path(benchmark::State& state, int size_index, int64_t payload_size, bool hold_one) {
    const frame_size& size = sizes[size_index];
    wire_frame wire(static_cast<size_t>(size.bytes), static_cast<size_t>(payload_size));
    payload_bench bench(size);
    liborvix::platform::lent_frame_buffers::lent kept;
    auto* held = hold_one ? &kept : nullptr;
    for (int i = 0; i < 3; ++i) bench.deliver(wire, held);  // warm: buffers touched, frame record grown
    const long long before = heap_allocations.load();
    const long faults_before = minor_page_faults();
    size_t delivered = 0;
    for (auto _ : state) delivered = bench.deliver(wire, held);
    const auto frames = static_cast<double>(state.iterations());
    state.counters["allocs_per_frame"] = static_cast<double>(heap_allocations.load() - before) / frames;
    state.counters["faults_per_frame"] = static_cast<double>(minor_page_faults() - faults_before) / frames;
    state.counters["payloads"] = static_cast<double>(wire.payloads.size());
    if (delivered != static_cast<size_t>(size.bytes)) state.SkipWithError("frame not whole");
    state.SetBytesProcessed(state.iterations() * size.bytes);
}

void BM_two_memcpy_baseline(benchmark::State& state, int size_index) {
    const frame_size& size = sizes[size_index];
    const auto n = static_cast<size_t>(size.bytes);
    std::vector<uint8_t> source(n, 1), middle(n, 2), target(n, 3);
    for (auto _ : state) {
        std::memcpy(middle.data(), source.data(), n);
        benchmark::ClobberMemory();
        std::memcpy(target.data(), middle.data(), n);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size.bytes);
}

long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// One open stream of a 1080p YUYV camera sending whole frames: what it reserves (hold, assembly
// and frame-record buffers, headers, the transfer buffer of dwMaxPayloadTransferSize) and what is
// resident once frames flow (the backend's copy of the frame included).
void BM_uvc_stream_memory(benchmark::State& state, int size_index) {
    const frame_size& size = sizes[size_index];
    uvc_stream_ctrl ctrl;
    ctrl.dwMaxPayloadTransferSize = static_cast<uint32_t>(size.bytes + HEADER);
    wire_frame wire(static_cast<size_t>(size.bytes), WHOLE_FRAME);
    double reserved = 0, resident = 0;
    for (auto _ : state) {
        long before = resident_bytes();
        auto bench = std::make_unique<payload_bench>(size);
        const size_t transfer = uvc_stream_transfer_size(ctrl, &bench->frame);
        std::unique_ptr<uint8_t[]> transfer_buffer(new uint8_t[transfer]);
        std::memset(transfer_buffer.get(), 0, transfer);  // the device fills it with every payload
        for (int i = 0; i < 4; ++i) bench->deliver(wire);
        resident = static_cast<double>(resident_bytes() - before);
        reserved = static_cast<double>(sizeof(uvc_stream_handle) + 2 * UVC_FRAME_BUFFER_SIZE +
                                       2 * UVC_METADATA_CAPACITY + transfer + static_cast<size_t>(size.bytes) +
                                       bench->stream.frame_metadata_capacity);
    }
    state.counters["reserved_MiB"] = reserved / (1024.0 * 1024.0);
    state.counters["resident_MiB"] = resident / (1024.0 * 1024.0);
}

const int64_t payload_sizes[] = {WHOLE_FRAME, 16 * 1024, 512 * 1024};

// Each frame size's baseline runs right before its payload-path runs, so the pair sees the same
// machine state.
void register_benchmarks() {
    for (int size = 0; size < 3; ++size) {
        std::string frame = "/frame:" + std::to_string(size);
        benchmark::RegisterBenchmark(("BM_two_memcpy_baseline" + frame).c_str(), BM_two_memcpy_baseline, size);
        for (int64_t payload : payload_sizes)
            benchmark::RegisterBenchmark(("BM_uvc_payload_path" + frame + "/payload:" + std::to_string(payload)).c_str(),
                                         BM_uvc_payload_path, size, payload, false);
        // Each frame released only once the next has arrived: two record buffers take turns.
        benchmark::RegisterBenchmark(("BM_uvc_payload_path" + frame + "/payload:0/one_held").c_str(),
                                     BM_uvc_payload_path, size, WHOLE_FRAME, true);
    }
    for (int size = 0; size < 3; ++size)
        benchmark::RegisterBenchmark(("BM_uvc_stream_memory/frame:" + std::to_string(size)).c_str(), BM_uvc_stream_memory,
                                     size)
                ->Iterations(1);
}

// Prints each payload-path run as a share of the two-memcpy baseline of its frame size.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            bool aggregate = run.run_type == Run::RT_Aggregate;
            if (run.error_occurred || (aggregate && run.aggregate_name != "median")) continue;
            auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            std::string name = run.run_name.str();
            // With repetitions, the median replaces the single runs seen before it.
            if (name.rfind("BM_two_memcpy_baseline", 0) == 0)
                baseline_[frame_of(name)] = rate->second;
            else if (name.rfind("BM_uvc_payload_path", 0) == 0)
                path_[name] = rate->second;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\npayload path throughput as a share of two memcpy of the frame:\n");
        for (const auto& [name, rate] : path_) {
            auto base = baseline_.find(frame_of(name));
            if (base != baseline_.end() && base->second > 0)
                std::printf("  %-52s %6.1f %%\n", name.c_str(), 100.0 * rate / base->second);
        }
    }

private:
    static std::string frame_of(const std::string& name) {
        size_t at = name.find("frame:");
        return at == std::string::npos ? "" : name.substr(at, 7);
    }
    std::map<std::string, double> baseline_;
    std::map<std::string, double> path_;
};

}  // namespace

int main(int argc, char** argv) {
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
