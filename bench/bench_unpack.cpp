// The pixel unpackers against the best public converters and against memcpy, on the same
// buffers in the same run. Peers are compiled in only when the build found them
// (-DOX2_BENCH_PEERS=ON, see ./scripts/bench); a missing peer is reported and skipped.
//
// Besides Google Benchmark's own output, a table closes the run: routine, size, our time on the
// widest path, on the narrow path, each peer's time and the ratio ours / peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "simd.h"
#include "unpack.h"

#ifdef OX2_HAVE_LIBYUV
#include <libyuv.h>
#endif
#ifdef OX2_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using liborvix::simd_path;

struct frame_size {
    int width, height;
    // Doubles as the last part of a benchmark name and as the table's size key.
    std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
    // Widened before multiplying, so the product is computed in size_t rather than int.
    size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

const std::vector<frame_size> colour_sizes{{640, 480}, {1280, 720}, {1920, 1080}};
const std::vector<frame_size> depth_sizes{{848, 480}, {1280, 720}};
// The lidar-type camera's confidence images, against a plain quarter turn of the same bytes.
const std::vector<frame_size> confidence_sizes{{640, 480}, {1024, 768}};

// One random source and two destinations per size, shared by every contender at that size.
struct buffers {
    // The second destination is there for layouts that split into two images; memcpy and the peers
    // write only to the first.
    std::vector<uint8_t> source, first, second;
};

// Keyed by pixel count, not by shape, which suffices because every length below depends on the
// count alone. Later insertions leave earlier references valid, as std::map never moves its nodes.
buffers& buffers_for(const frame_size& size) {
    static std::map<size_t, buffers> cache;
    auto& b = cache[size.pixels()];
    // An empty source marks an entry that operator[] has just created, so filling happens once per
    // size.
    if (b.source.empty()) {
        // The seed is derived from the size, so every run of the program converts the same bytes.
        std::mt19937 generator(static_cast<uint32_t>(size.pixels()));
        // Four bytes per pixel cover the widest case, such as RGBA8 output or a memcpy floor of 8
        // / 2 bytes: 1280x720 gives 3,686,400 bytes per buffer. A layout needing more would
        // overrun them.
        b.source.resize(4 * size.pixels());
        for (auto& byte : b.source) byte = static_cast<uint8_t>(generator());
        b.first.resize(4 * size.pixels());
        b.second.resize(4 * size.pixels());
    }
    return b;
}

using kernel = std::function<void(buffers&, const frame_size&)>;

// routine -> size -> contender -> seconds per frame, filled by the reporter.
std::map<std::string, std::map<std::string, std::map<std::string, double>>> results;

// Registers one contender under "routine/contender/size". The reporter splits that name at its
// first two slashes, so neither routine nor contender may contain one.
void add(const std::string& routine, const std::string& contender, const frame_size& size, kernel run,
         simd_path path = simd_path::avx2) {
    const std::string name = routine + "/" + contender + "/" + size.name();
    benchmark::RegisterBenchmark(name.c_str(),
                                 [run, size, path](benchmark::State& state) {
                                     // Fetched ahead of the timed loop, so the first use of a size
                                     // does not count allocation and random filling as conversion
                                     // time.
                                     buffers& b = buffers_for(size);
                                     liborvix::limit_simd_path(path);
                                     for (auto _ : state) {
                                         run(b, size);
                                         // Together with the clobber below, this makes the output
                                         // count as observed, so the compiler cannot drop the
                                         // writes of an iteration whose result nobody reads.
                                         benchmark::DoNotOptimize(b.first.data());
                                         benchmark::ClobberMemory();
                                     }
                                     // Lifts the cap again, so a narrow run does not slow
                                     // whichever contender is interleaved after it.
                                     liborvix::limit_simd_path(simd_path::avx2);
                                 })
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics(
            "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// Adapts an unpacker to the common kernel signature. The pointer array is rebuilt on each call, so
// each iteration starts at the beginning of both destinations.
kernel ours(liborvix::unpack_function unpack) {
    return [unpack](buffers& b, const frame_size& s) {
        uint8_t* dest[] = {b.first.data(), b.second.data()};
        unpack(dest, b.source.data(), s.width, s.height);
    };
}

// The size is given in half bytes per pixel, which allows fractions such as 1.5. It multiplies
// before halving: 640x480 with 6 copies 307,200 * 6 / 2 = 921,600 bytes. Values above 8 would read
// past the source buffer.
kernel memcpy_of(size_t bytes_per_pixel_x2) {
    return [bytes_per_pixel_x2](buffers& b, const frame_size& s) {
        std::memcpy(b.first.data(), b.source.data(), s.pixels() * bytes_per_pixel_x2 / 2);
    };
}

// Our routine on the widest and the narrow path, with memcpy of `floor_bytes_x2` / 2 bytes per
// pixel as the floor.
void add_ours(const std::string& routine, liborvix::unpack_function unpack, const frame_size& size,
              size_t floor_bytes_x2) {
    add(routine, "ours", size, ours(unpack));
    // Without AVX2 the unrestricted run already takes the narrow path, so no second entry is
    // registered and its column shows "-".
    if (liborvix::has_avx()) add(routine, "narrow", size, ours(unpack), simd_path::sse41);
    add(routine, "memcpy", size, memcpy_of(floor_bytes_x2));
}

void register_colour_conversions() {
    struct conversion {
        const char* name;
        liborvix::unpack_function unpack;
        // Output bytes per pixel: doubled for the memcpy floor, and 3 or 4 selects the OpenCV
        // destination type.
        size_t out_bytes;
        int opencv_code;  // -1: none
        bool libyuv;      // compared with the ARGB (B, G, R, A in memory) converter
        bool uyvy;
    };
#ifdef OX2_HAVE_OPENCV
    const int yuy2_rgb = cv::COLOR_YUV2RGB_YUY2, yuy2_bgr = cv::COLOR_YUV2BGR_YUY2,
              yuy2_rgba = cv::COLOR_YUV2RGBA_YUY2, yuy2_bgra = cv::COLOR_YUV2BGRA_YUY2,
              uyvy_rgb = cv::COLOR_YUV2RGB_UYVY, uyvy_bgr = cv::COLOR_YUV2BGR_UYVY,
              uyvy_rgba = cv::COLOR_YUV2RGBA_UYVY, uyvy_bgra = cv::COLOR_YUV2BGRA_UYVY;
#else
    // Same names as in the OpenCV branch, so the table below compiles either way; -1 is the "none"
    // value of opencv_code.
    const int yuy2_rgb = -1, yuy2_bgr = -1, yuy2_rgba = -1, yuy2_bgra = -1, uyvy_rgb = -1, uyvy_bgr = -1,
              uyvy_rgba = -1, uyvy_bgra = -1;
#endif
    const std::vector<conversion> conversions{
        {"yuy2_to_rgb8", liborvix::unpack_yuy2<OX2_FORMAT_RGB8>, 3, yuy2_rgb, false, false},
        {"yuy2_to_bgr8", liborvix::unpack_yuy2<OX2_FORMAT_BGR8>, 3, yuy2_bgr, false, false},
        {"yuy2_to_rgba8", liborvix::unpack_yuy2<OX2_FORMAT_RGBA8>, 4, yuy2_rgba, true, false},
        {"yuy2_to_bgra8", liborvix::unpack_yuy2<OX2_FORMAT_BGRA8>, 4, yuy2_bgra, true, false},
        {"yuy2_to_y16", liborvix::unpack_yuy2<OX2_FORMAT_Y16>, 2, -1, false, false},
        {"uyvy_to_rgb8", liborvix::unpack_uyvy<OX2_FORMAT_RGB8>, 3, uyvy_rgb, false, true},
        {"uyvy_to_bgr8", liborvix::unpack_uyvy<OX2_FORMAT_BGR8>, 3, uyvy_bgr, false, true},
        {"uyvy_to_rgba8", liborvix::unpack_uyvy<OX2_FORMAT_RGBA8>, 4, uyvy_rgba, true, true},
        {"uyvy_to_bgra8", liborvix::unpack_uyvy<OX2_FORMAT_BGRA8>, 4, uyvy_bgra, true, true},
    };
    for (const auto& size : colour_sizes) {
        for (const auto& c : conversions) {
            // RGB8, for example, passes 2 * 3 = 6, a floor of 3 output bytes per pixel.
            add_ours(c.name, c.unpack, size, 2 * c.out_bytes);
#ifdef OX2_HAVE_LIBYUV
            if (c.libyuv) {
                // Copied out of the table because the kernel runs long after this function has
                // returned and its local vector is gone; the OpenCV code and type are copied for
                // the same reason.
                const bool uyvy = c.uyvy;
                add(c.name, "libyuv", size, [uyvy](buffers& b, const frame_size& s) {
                    (uyvy ? libyuv::UYVYToARGB : libyuv::YUY2ToARGB)(
                        b.source.data(), 2 * s.width, b.first.data(), 4 * s.width, s.width, s.height);
                });
            }
#endif
#ifdef OX2_HAVE_OPENCV
            if (c.opencv_code >= 0) {
                const int code = c.opencv_code;
                const int type = c.out_bytes == 3 ? CV_8UC3 : CV_8UC4;
                add(c.name, "opencv", size, [code, type](buffers& b, const frame_size& s) {
                    // Both Mats wrap the shared buffers without copying. The destination already
                    // has the size and type cvtColor will ask for, so OpenCV writes into it rather
                    // than allocating inside the timed loop.
                    const cv::Mat src(s.height, s.width, CV_8UC2, b.source.data());
                    cv::Mat dst(s.height, s.width, type, b.first.data());
                    cv::cvtColor(src, dst, code);
                });
            }
#else
            (void)c.opencv_code;
#endif
        }
    }
}

void register_confidence_split() {
    for (const auto& size : confidence_sizes) {
        add_ours("confidence_split", liborvix::unpack_confidence, size, 2);
#ifdef OX2_HAVE_OPENCV
        add("confidence_split", "opencv", size, [](buffers& b, const frame_size& s) {
            const cv::Mat src(s.height, s.width, CV_8UC1, b.source.data());
            // Mat takes rows first, so a quarter turn of 640x480 needs 640 rows of 480 columns.
            // With unswapped dimensions rotate would allocate its own output.
            cv::Mat dst(s.width, s.height, CV_8UC1, b.first.data());
            cv::rotate(src, dst, cv::ROTATE_90_COUNTERCLOCKWISE);
        });
#endif
    }
}

void register_depth_layouts() {
    for (const auto& size : depth_sizes) {
        // The floor is memcpy of the source bytes.
        add_ours("y8i_split", liborvix::unpack_y8_y8_from_y8i, size, 4);
        // These floors are doubled too: 6 here means 3 source bytes per pixel, and the 8 further
        // down means 4, the whole source buffer.
        add_ours("y12i_to_y16_y16", liborvix::unpack_y16_y16_from_y12i_10, size, 6);
        add_ours("raw10_to_y8", liborvix::unpack_y8_from_rw10, size, 5 * 2 / 4);
        add_ours("mq210_inzi_to_z16_y8", liborvix::unpack_z16_y8_from_mq210_inzi, size, 8);
        add_ours("mq210_inzi_to_z16_y16", liborvix::unpack_z16_y16_from_mq210_inzi, size, 8);
        add_ours("mq210_invi_to_y8", liborvix::unpack_y8_from_y16_10, size, 4);
        add_ours("mq110_inzi_to_z16_y8", liborvix::unpack_z16_y8_from_mq110_inzi, size, 6);
        add_ours("rotate_z16", liborvix::rotate_270_degrees_clockwise<2>, size, 4);
        add_ours("rotate_y8", liborvix::rotate_270_degrees_clockwise<1>, size, 2);
        add_ours("confidence", liborvix::unpack_confidence, size, 2);
#ifdef OX2_HAVE_OPENCV
        for (int bytes : {1, 2}) {
            // The routine name must match the one registered above exactly, or the peer's time
            // lands in a separate row and no ratio is formed.
            add(bytes == 2 ? "rotate_z16" : "rotate_y8", "opencv", size,
                [bytes](buffers& b, const frame_size& s) {
                    const int type = bytes == 2 ? CV_16UC1 : CV_8UC1;
                    const cv::Mat src(s.height, s.width, type, b.source.data());
                    cv::Mat dst(s.width, s.height, type, b.first.data());
                    // 90 degrees counterclockwise is the same turn as our 270 degrees clockwise.
                    cv::rotate(src, dst, cv::ROTATE_90_COUNTERCLOCKWISE);
                });
        }
#endif
    }
}

// Forwards to the console and keeps each run's time per frame for the closing table.
class table_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // The fastest repetition (its "min" statistic, or a single run) stands for the contender.
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            // With the default seven repetitions only this aggregate is kept; mean, median and the
            // rest are passed over, as are runs that ended in an error.
            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (run.error_occurred || !(single || fastest)) continue;
            const std::string name = run.run_name.str();
            // For "yuy2_to_rgb8/ours/640x480" the slashes are at 12 and 17, giving the routine
            // from 0, the contender "ours" from 13 and the size from 18.
            const size_t a = name.find('/'), b = name.find('/', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            // The factor relies on every benchmark being registered with the microsecond unit;
            // changing the unit there means changing it here.
            const double seconds = run.GetAdjustedRealTime() * 1e-6;  // reported in microseconds
            results[name.substr(0, a)][name.substr(b + 1)][name.substr(a + 1, b - a - 1)] = seconds;
        }
    }
};

// Gives "-" for a contender that has no result, because it was not built in, not registered or
// filtered out. Otherwise seconds become microseconds with one decimal: 0.0001234 prints as 123.4.
std::string cell(const std::map<std::string, double>& times, const std::string& who) {
    const auto it = times.find(who);
    if (it == times.end()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", it->second * 1e6);
    return text;
}

// Needs both times, else "-". Ours at 50 us against a peer at 100 us gives 0.50.
std::string ratio(const std::map<std::string, double>& times, const std::string& who) {
    const auto ours = times.find("ours"), peer = times.find(who);
    if (ours == times.end() || peer == times.end()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ours->second / peer->second);
    return text;
}

// Reads what the reporter collected, so it is useful only after the run. Rows follow the maps'
// text order, which puts 1280x720 before 640x480.
void print_table() {
    std::printf("\n%-24s %-10s %10s %10s %10s %6s %10s %6s %10s %6s\n", "routine", "size", "ours us",
                "narrow us", "libyuv us", "ratio", "opencv us", "ratio", "memcpy us", "ratio");
    for (const auto& [routine, sizes] : results)
        for (const auto& [size, times] : sizes)
            std::printf("%-24s %-10s %10s %10s %10s %6s %10s %6s %10s %6s\n", routine.c_str(), size.c_str(),
                        cell(times, "ours").c_str(), cell(times, "narrow").c_str(),
                        cell(times, "libyuv").c_str(), ratio(times, "libyuv").c_str(),
                        cell(times, "opencv").c_str(), ratio(times, "opencv").c_str(),
                        cell(times, "memcpy").c_str(), ratio(times, "memcpy").c_str());
    std::printf(
        "ratio = ours / peer (below 1: ours is faster); memcpy copies the output bytes of the colour\n"
        "conversions and the source bytes of the other layouts.\n");
}

}  // namespace

int main(int argc, char** argv) {
#ifndef OX2_HAVE_LIBYUV
    std::printf("libyuv was not found when this benchmark was built: its comparisons are skipped\n");
#endif
#ifdef OX2_HAVE_OPENCV
    // Keeps OpenCV from spreading a conversion over its worker threads, so its times are those of
    // a single thread.
    cv::setNumThreads(1);
#else
    std::printf("OpenCV was not found when this benchmark was built: its comparisons are skipped\n");
#endif
    if (!liborvix::has_avx()) std::printf("no AVX2 on this processor: 'ours' is the narrow path\n");
    register_colour_conversions();
    register_depth_layouts();
    register_confidence_split();
    // Contenders run interleaved, several times each, and the fastest run counts, so a slow
    // moment of a shared machine does not decide a ratio. Arguments given later override these.
    std::vector<char*> args{argv[0]};
    // Held as strings because Initialize wants writable char pointers. The array must outlive
    // args, which points into it.
    std::string defaults[] = {"--benchmark_repetitions=7", "--benchmark_enable_random_interleaving=true",
                              "--benchmark_min_time=0.05", "--benchmark_display_aggregates_only=true"};
    for (auto& d : defaults) args.push_back(d.data());
    // The user's arguments go after the defaults, since the last occurrence of a flag wins.
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Initialize has removed the flags it recognised and lowered the count, so argc and argv now
    // describe only what is left; anything beyond the program name ends the run with 1 before any
    // measuring.
    argc = count;
    argv = args.data();
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    table_reporter reporter;
    // A reporter passed here replaces the default console one, which is why table_reporter
    // forwards to ConsoleReporter itself.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_table();
    return 0;
}
