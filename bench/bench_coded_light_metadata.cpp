// What the coded-light camera's frame path spends per depth frame on its own bytes: the
// timestamp reader's three calls (timestamp, domain, frame number) on a 144-byte header, and the
// four depth metadata values read back, beside one memcpy of a 640x480 Z16 frame in the same
// run. Logging is off; heap allocations per frame are counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bqcam/mq210-metadata.h"
#include "count-allocations.h"
#include "bqcam/mq210-timestamp.h"
#include "frame.h"
#include "image.h"
#include "little-endian.h"

namespace {

using namespace liborvix;
using ox2_bench::allocations;

// Two bytes for each pixel, 614400 in all.
constexpr size_t z16_vga_bytes = 640 * 480 * 2;

void memcpy_z16_vga(benchmark::State& state) {
    // Both buffers are filled before the loop, so no page is touched for the first time while the
    // copy is timed.
    std::vector<uint8_t> source(z16_vga_bytes, 0x5A), target(z16_vga_bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), z16_vga_bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void reader_and_metadata(benchmark::State& state) {
    std::vector<uint8_t> pixels(16, 0), md(mq210_md_full_size, 0);
    // The first byte carries the header's own length, which has to fit in eight bits, as does
    // metadata_size below.
    md[0] = static_cast<uint8_t>(mq210_md_full_size);
    native_pixel_format pf = pf_invz;
    request_mapping mode;
    // The mode keeps a pointer to the local pixel format, so pf must outlive each use of mode.
    mode.pf = &pf;
    mode.profile = {640, 480, 30, pf_invz.fourcc};
    mq210_timestamp_reader_from_metadata reader;
    const auto at = mq210_md_block_offset;
    const std::shared_ptr<md_attribute_parser_base> parsers[] = {
            make_uvc_header_parser(&platform::uvc_header::timestamp, mq210_ticks_to_ms),
            make_mq210_attribute_parser(&md_mq210_depth::frame_counter, at),
            make_mq210_attribute_parser(&md_mq210_depth::exposure_time, at,
                                        [](const long long& v) { return v * 100; }),
            make_mq210_attribute_parser(&md_mq210_depth::frame_rate, at),
    };
    frame f;
    f.additional_data.metadata_size = static_cast<uint32_t>(md.size());
    uint32_t pts = 0, counter = 0;
    // Taken after the buffers, reader and parsers exist, so their setup allocations stay out of
    // the per-frame count.
    const long long before = allocations.load();
    for (auto _ : state) {
        // An unsigned 32-bit value that passes its limit on the 1289th frame and wraps to a small
        // number, so longer runs also take the reader through a timestamp that goes backwards.
        pts += 3333333;
        write_le32(&md[2], pts);
        write_le32(&md[18], ++counter);
        platform::frame_object fo;
        fo.frame_size = pixels.size();
        fo.pixels = pixels.data();
        fo.metadata = md.data();
        fo.metadata_size = static_cast<uint8_t>(md.size());
        benchmark::DoNotOptimize(reader.get_frame_timestamp(mode, fo));
        benchmark::DoNotOptimize(reader.get_frame_timestamp_domain(mode, fo));
        benchmark::DoNotOptimize(reader.get_frame_counter(mode, fo));
        // The two writes above touch bytes 2 to 5 and 18 to 21, so the first 22 bytes hold
        // everything that differs from the previous frame.
        std::memcpy(f.additional_data.metadata_blob.data(), md.data(), 22);  // what changed per frame
        for (const auto& parser : parsers) benchmark::DoNotOptimize(parser->get(f));
    }
    state.SetItemsProcessed(state.iterations());
    // The maximum with 1 guards the division if no iteration ran.
    state.counters["allocs_per_frame"] =
            static_cast<double>(allocations.load() - before) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// Receives one time per repetition and needs at least one, because it dereferences the result of
// min_element. The minimum is the repetition least disturbed by other load.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(memcpy_z16_vga)->Name("memcpy_z16_640x480")->Unit(benchmark::kNanosecond)->ComputeStatistics("min", fastest);
BENCHMARK(reader_and_metadata)
    ->Name("mq210_reader_three_calls_and_four_depth_values")
    ->Unit(benchmark::kNanosecond)
    ->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
