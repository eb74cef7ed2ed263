// The processing blocks against their floors and against the closest public peers, on the same
// images in the same run, one CPU and one thread for everybody. Peers are compiled in only when
// the build found them (-DOX2_BENCH_PEERS=ON, see ./scripts/bench); a missing peer is skipped.
//
// "warm" runs one input again and again (it stays in cache); "cold" cycles through inputs whose
// total passes 32 MiB, so every frame comes from memory. Sizes are 1280x720 unless named.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "environment.h"
#include "frame.h"
#include "liborvix2/hpp/ox2_kernels.hpp"
#include "liborvix2/ox2.h"
#include "option.h"
#include "points.h"
#include "proc/camera-model.h"
#include "simd.h"
#include "software-device.h"
#include "source.h"
#include "stream.h"

#ifdef OX2_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef OX2_HAVE_OPENCV_CONTRIB
#include <opencv2/rgbd.hpp>
#include <opencv2/ximgproc.hpp>
#endif
#ifdef OX2_HAVE_OPEN3D
#include <open3d/camera/PinholeCameraIntrinsic.h>
#include <open3d/geometry/Image.h>
#include <open3d/geometry/PointCloud.h>
#endif

namespace {

using namespace liborvix;

// Bytes a cold run has to get through before an input comes round again. copies_for divides this
// by the bytes one input accounts for and adds one, so the total lands above it: at 5 bytes a
// pixel a 1280x720 input counts 4,608,000 bytes, 33,554,432 / 4,608,000 gives 7, and the run
// cycles through 8 inputs. A warm run gets 1.
constexpr size_t cold_bytes = 32u << 20;

// ---- a synthetic scene ---------------------------------------------------------------------------

ox2_intrinsics lens(int width, int height, ox2_distortion model = OX2_DISTORTION_NONE) {
    // Value initialisation leaves the five coefficients at 0, so a model other than the modified
    // Brown-Conrady one is described without distortion. The focal length follows the width: 1280
    // gives 1024 pixels and 1920 gives 1536. The principal point sits slightly off the middle, at
    // (639.5, 360.25) for 1280x720.
    ox2_intrinsics in{};
    in.width = width;
    in.height = height;
    in.fx = in.fy = 0.8f * static_cast<float>(width);
    in.ppx = width / 2.0f - 0.5f;
    in.ppy = height / 2.0f + 0.25f;
    in.model = model;
    if (model == OX2_DISTORTION_MODIFIED_BROWN_CONRADY) {
        const float c[5] = {0.12f, -0.25f, 0.001f, -0.002f, 0.05f};
        std::memcpy(in.coeffs, c, sizeof c);
    }
    return in;
}

// Taken as columns, the nine values are a turn of 0.05 rad about the y axis. The cv::projectPoints
// peer states the same pose as a rotation vector (0, 0.05, 0) and the same translation, so a
// change here has to be made there too.
ox2_extrinsics rotated() {
    const float c = std::cos(0.05f), s = std::sin(0.05f);
    return {{c, 0, -s, 0, 1, 0, s, 0, c}, {0.015f, -0.002f, 0.001f}};
}

// A wall with a ramp and `holes` of its pixels at 0, in millimetres.
std::vector<uint16_t> depth_image(int width, int height, double holes = 0.02, uint32_t seed = 1) {
    // The generator is seeded per image, so one seed gives the same image to each contender in the
    // run, while the cold and 30-frame feeds pass their index as the seed to get images that
    // differ in noise and in the places of their holes.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> chance(0, 1);
    std::vector<uint16_t> depth(static_cast<size_t>(width) * height);
    // A pixel that is not a hole lies between 1500 and 2206: the base of 1500, a ramp of 0 to 699
    // that repeats along x + y, and noise of 0 to 7. The noise is drawn only for such pixels, so
    // changing the share of holes also changes the noise of the pixels that follow.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            depth[static_cast<size_t>(y) * width + x] =
                    chance(random) < holes ? 0 : static_cast<uint16_t>(1500 + (x + y) % 700 + (random() & 7));
    return depth;
}

// Disparities of a depth image, in the units the disparity transform gives for the bench sensor.
std::vector<float> as_disparity(const std::vector<uint16_t>& depth) {
    // Holes stay 0 instead of becoming an infinite disparity through a division by zero. A depth
    // of 2048 becomes 20.0, and nearer pixels get larger values: 1500 gives about 27.3.
    std::vector<float> d(depth.size());
    for (size_t i = 0; i < d.size(); ++i) d[i] = depth[i] ? 40960.0f / depth[i] : 0.0f;
    return d;
}

// Each call takes a fresh stream id, so two profiles with the same size and format still count as
// different streams. The intrinsics are captured by value, which lets callers pass a temporary
// lens().
std::shared_ptr<video_stream_profile> profile_of(ox2_stream type, ox2_format format, const ox2_intrinsics& in) {
    auto p = std::make_shared<video_stream_profile>();
    p->set_stream_type(type);
    p->set_format(format);
    p->set_stream_index(0);
    p->set_dims(static_cast<uint32_t>(in.width), static_cast<uint32_t>(in.height));
    p->set_unique_id(environment::get_instance().next_stream_id());
    p->set_intrinsics([in] { return in; });
    return p;
}

// Input frames made once; each feed hands the block one more reference.
struct inputs {
    // The destructor body releases the frames before the members are destroyed, so the source that
    // allocated them is still there at that moment. Keep the release in the destructor body if the
    // members are rearranged.
    std::unique_ptr<frame_source> source = [] {
        auto s = std::make_unique<frame_source>(0);
        s->init(std::make_shared<md_parser_map>());
        return s;
    }();
    // A software sensor stating its depth units (and, for the disparity transform, its baseline).
    std::shared_ptr<software_device> device = std::make_shared<software_device>();
    // Members are initialised in the order they are declared, and this initialiser uses `device`,
    // so it has to stay below it. Depth units of 0.001 make a raw 1500 mean 1.5 m, the same scale
    // the kernel benchmarks pass directly as 0.001f.
    std::shared_ptr<sensor_interface> sensor = [this] {
        auto& s = device->add_software_sensor("Depth");
        s.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.001f);
        s.add_read_only_option(OX2_OPTION_STEREO_BASELINE, 0.05f);
        return s.shared_from_this();
    }();
    // Holds one reference to each frame made here. The feed vectors of the benchmarks copy these
    // pointers without a reference of their own, so the inputs object has to outlive the feed and
    // the block run on it.
    std::vector<frame_interface*> frames;

    // Copies the pixels into a newly allocated frame, so the caller's image may go away right
    // after the call. The casts are unchecked: `kind` has to be an extension whose frame class
    // derives from video_frame, as the depth, disparity and video kinds passed here are meant to
    // be.
    frame_interface* make(const std::shared_ptr<stream_profile_interface>& profile, const void* pixels, int width,
                          int height, int bytes_per_pixel, ox2_extension kind) {
        const size_t bytes = static_cast<size_t>(width) * height * bytes_per_pixel;
        auto f = source->alloc_frame(kind, bytes, frame_additional_data(), true);
        std::memcpy(static_cast<frame*>(f)->data.data(), pixels, bytes);
        // Rows are packed with no padding, so the stride is the width times the bytes per pixel,
        // while the last argument is in bits: a 1280-wide Z16 image gets a stride of 2560 and 16
        // bits per pixel.
        static_cast<video_frame*>(f)->assign(width, height, width * bytes_per_pixel, 8 * bytes_per_pixel);
        f->set_stream(profile);
        f->set_sensor(sensor);
        frames.push_back(f);
        return f;
    }
    frame_interface* set_of(std::vector<frame_interface*> parts) {
        auto f = source->alloc_frame(OX2_EXTENSION_COMPOSITE_FRAME, parts.size() * sizeof(void*), {}, true);
        auto set = static_cast<composite_frame*>(f);
        for (size_t i = 0; i < parts.size(); ++i) {
            parts[i]->acquire();
            set->set_frame(i, parts[i]);
        }
        frames.push_back(f);
        return f;
    }
    ~inputs() {
        for (auto f : frames) {
            if (auto set = dynamic_cast<composite_frame*>(f))
                for (size_t i = 0; i < set->get_embedded_frames_count(); ++i) set->get_frame(i)->release();
            f->release();
        }
    }
};

// The callback owns the reference it is given. Dropping it at once lets the result's memory go
// back for the next frame; keeping it would pile up one output per iteration.
void release_output(ox2_frame* f, void*) { ox2_release_frame(f); }

// How many inputs of `bytes` each a cold run cycles through.
size_t copies_for(bool cold, size_t bytes) { return cold ? cold_bytes / bytes + 1 : 1; }

// Feeds the block the inputs in turn, one per iteration.
void run_block(benchmark::State& state, ox2_processing_block* block, const std::vector<frame_interface*>& feed,
               size_t bytes_per_input) {
    // The callback is set before the first frame goes in, so that each result has somewhere to go.
    // Starting the block, like making the inputs, stays outside the timed loop.
    ox2_start_processing_fptr(block, release_output, nullptr, nullptr);
    size_t next = 0;
    for (auto _ : state) {
        // The same few frames come round for the whole run, so the figures assume a block that
        // puts its result in another frame and leaves its input as it was. A filter working in
        // place would meet already filtered pixels from the second round on.
        frame_interface* input = feed[next];
        next = (next + 1) % feed.size();
        // Processing takes over one reference, so one is added per call. Without it the first
        // round would use up the reference kept by `inputs`, and later rounds would pass a frame
        // that is already gone.
        input->acquire();
        ox2_process_frame(block, to_handle(input), nullptr);
    }
    // The rate counts input bytes as stated by the caller, not the bytes of the output, which
    // differ from block to block.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_per_input));
    // The block belongs to this function from the call on: callers create it inside the argument
    // list and keep no handle. It is deleted while the caller's inputs still exist, so frames the
    // block has kept can be given back in time.
    ox2_delete_processing_block(block);
}

// Returns the handle it was given, so a block can be created, set up and passed to run_block or
// into the chain's list in a single expression. Ownership passes straight through.
ox2_processing_block* with_option(ox2_processing_block* block, ox2_option id, float value) {
    ox2_set_option(reinterpret_cast<ox2_options*>(block), id, value, nullptr);
    return block;
}

const char* temperature(bool cold) { return cold ? "cold" : "warm"; }

// ---- point cloud ---------------------------------------------------------------------------------

void register_pointcloud() {
    // Registration only stores a name and a lambda; the body runs later, from
    // RunSpecifiedBenchmarks. The lambdas therefore capture by value, since the loop variables are
    // gone by then. The library may call a body several times while it settles on an iteration
    // count, and the setup before the timed loop is repeated each time.
    for (bool cold : {false, true}) {
        const std::string t = temperature(cold);
        benchmark::RegisterBenchmark(("pointcloud/block/" + t).c_str(), [cold](benchmark::State& state) {
            inputs in;
            const auto intr = lens(1280, 720);
            auto profile = profile_of(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, intr);
            std::vector<frame_interface*> feed;
            // 1280 * 720 * 22 is 20,275,200 bytes, so a cold run makes 33,554,432 / 20,275,200 + 1
            // = 2 frames and a warm run 1. The index serves as the seed, which keeps the two
            // images different.
            for (size_t i = 0; i < copies_for(cold, 1280 * 720 * 22); ++i) {
                const auto depth = depth_image(1280, 720, 0.02, static_cast<uint32_t>(i));
                feed.push_back(in.make(profile, depth.data(), 1280, 720, 2, OX2_EXTENSION_DEPTH_FRAME));
            }
            run_block(state, ox2_create_pointcloud(nullptr), feed, 1280 * 720 * 2);
        });
        // Times the kernel by itself, with no frames, profiles or callbacks around it. The gap
        // between this and the block of the same temperature is what the block adds on top.
        benchmark::RegisterBenchmark(("pointcloud/get_points_sse/" + t).c_str(), [cold](benchmark::State& state) {
            const size_t n = 1280 * 720;
            const size_t copies = copies_for(cold, n * 22);
            std::vector<std::vector<uint16_t>> depth;
            for (size_t i = 0; i < copies; ++i) depth.push_back(depth_image(1280, 720, 0.02, static_cast<uint32_t>(i)));
            // The maps hold constants rather than values worked out from a lens, and they are
            // shared by the copies: only the depth image and the output rotate. Building real maps
            // is thus no part of this figure.
            std::vector<float> x_map(n, 0.25f), y_map(n, -0.125f);
            // One output per input, so that in a cold run the writes move to other memory along
            // with the reads instead of hitting the same buffer again.
            std::vector<std::vector<float3>> out(copies, std::vector<float3>(n));
            size_t next = 0;
            for (auto _ : state) {
                get_points_sse(depth[next].data(), static_cast<unsigned>(n), x_map.data(), y_map.data(), 0.001f,
                               out[next].data());
                benchmark::DoNotOptimize(out[next].data());
                next = (next + 1) % copies;
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 2));
        });
        // A lower bound from plain memory traffic: a copy reads the 2 bytes per depth pixel, and a
        // fill writes the 12 bytes of a float3 per pixel. No arithmetic is done, so the distance
        // from here to the kernel shows what its computing costs.
        benchmark::RegisterBenchmark(("pointcloud/floor_memcpy_memset/" + t).c_str(), [cold](benchmark::State& state) {
            const size_t n = 1280 * 720;
            const size_t copies = copies_for(cold, n * 22);
            std::vector<std::vector<uint16_t>> depth(copies, std::vector<uint16_t>(n, 1)), copy(copies, std::vector<uint16_t>(n));
            std::vector<std::vector<float3>> out(copies, std::vector<float3>(n));
            size_t next = 0;
            for (auto _ : state) {
                std::memcpy(copy[next].data(), depth[next].data(), n * 2);
                std::memset(static_cast<void*>(out[next].data()), 0, n * sizeof(float3));
                benchmark::DoNotOptimize(out[next].data());
                next = (next + 1) % copies;
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 2));
        });
#ifdef OX2_HAVE_OPEN3D
        benchmark::RegisterBenchmark(("pointcloud/open3d_CreateFromDepthImage/" + t).c_str(), [cold](benchmark::State& state) {
            const size_t copies = copies_for(cold, 1280 * 720 * 26);
            std::vector<open3d::geometry::Image> images(copies);
            for (size_t i = 0; i < copies; ++i) {
                // One channel of 2 bytes, so the raw depth values can be copied in unchanged.
                images[i].Prepare(1280, 720, 1, 2);
                const auto depth = depth_image(1280, 720, 0.02, static_cast<uint32_t>(i));
                std::memcpy(images[i].data_.data(), depth.data(), depth.size() * 2);
            }
            const auto intr = lens(1280, 720);
            open3d::camera::PinholeCameraIntrinsic camera(1280, 720, intr.fx, intr.fy, intr.ppx, intr.ppy);
            size_t next = 0;
            for (auto _ : state) {
                // A depth scale of 1000 turns 1500 into 1.5 m, matching the 0.001 units used by
                // the others. The final false keeps a point for each pixel, holes included, so the
                // cloud has as many points as our output. A new cloud is returned per call, and
                // its allocation is therefore part of the time.
                auto cloud = open3d::geometry::PointCloud::CreateFromDepthImage(
                        images[next], camera, Eigen::Matrix4d::Identity(), 1000.0, 1000.0, 1, false);
                benchmark::DoNotOptimize(cloud->points_.data());
                next = (next + 1) % copies;
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 1280 * 720 * 2));
        });
#endif
#ifdef OX2_HAVE_OPENCV_CONTRIB
        benchmark::RegisterBenchmark(("pointcloud/cv_rgbd_depthTo3d/" + t).c_str(), [cold](benchmark::State& state) {
            const size_t copies = copies_for(cold, 1280 * 720 * 14);
            std::vector<cv::Mat> depth(copies), points(copies);
            for (size_t i = 0; i < copies; ++i) {
                const auto values = depth_image(1280, 720, 0.02, static_cast<uint32_t>(i));
                // A matrix allocated by rows and columns is continuous, with no padding between
                // rows, which is what allows the whole image to be copied by one memcpy here and
                // in the other OpenCV peers.
                depth[i] = cv::Mat(720, 1280, CV_16U);
                std::memcpy(depth[i].data, values.data(), values.size() * 2);
            }
            const auto intr = lens(1280, 720);
            const cv::Mat K = (cv::Mat_<float>(3, 3) << intr.fx, 0, intr.ppx, 0, intr.fy, intr.ppy, 0, 0, 1);
            size_t next = 0;
            for (auto _ : state) {
                // The output matrix is allocated on the first call for each copy and reused
                // afterwards, because OpenCV keeps a buffer whose size and type already fit. Only
                // the first round pays for the allocation.
                cv::rgbd::depthTo3d(depth[next], K, points[next]);
                benchmark::DoNotOptimize(points[next].data);
                next = (next + 1) % copies;
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 1280 * 720 * 2));
        });
#endif
    }

    benchmark::RegisterBenchmark("texture/get_texture_map_sse/1920x1080_mbc_rotated", [](benchmark::State& state) {
        const size_t n = 1280 * 720;
        std::vector<float3> points(n);
        const auto depth = depth_image(1280, 720);
        // The points are computed once before the loop, so the timing covers only moving them into
        // the other camera and projecting them, not the deprojection.
        depth_to_points(reinterpret_cast<uint8_t*>(points.data()), lens(1280, 720), depth.data(), 0.001f);
        std::vector<float2> texture(n), pixels(n);
        const auto mapped = lens(1920, 1080, OX2_DISTORTION_MODIFIED_BROWN_CONRADY);
        const auto extrinsics = rotated();
        for (auto _ : state) {
            get_texture_map_sse(points.data(), 1280, 720, mapped, extrinsics, texture.data(), pixels.data());
            benchmark::DoNotOptimize(texture.data());
        }
        // Counts points rather than bytes, 921,600 per iteration, in both texture benchmarks, so
        // their items per second can be compared directly.
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    });
#ifdef OX2_HAVE_OPENCV
    benchmark::RegisterBenchmark("texture/cv_projectPoints/1920x1080_mbc_rotated", [](benchmark::State& state) {
        const size_t n = 1280 * 720;
        std::vector<float3> points(n);
        const auto depth = depth_image(1280, 720);
        depth_to_points(reinterpret_cast<uint8_t*>(points.data()), lens(1280, 720), depth.data(), 0.001f);
        // This matrix only wraps the memory of `points`, as one column of 3-channel floats;
        // nothing is copied. The vector has to stay alive and must not be resized while `object`
        // is in use.
        const cv::Mat object(static_cast<int>(n), 1, CV_32FC3, points.data());
        const auto mapped = lens(1920, 1080, OX2_DISTORTION_MODIFIED_BROWN_CONRADY);
        const cv::Mat K = (cv::Mat_<double>(3, 3) << mapped.fx, 0, mapped.ppx, 0, mapped.fy, mapped.ppy, 0, 0, 1);
        // OpenCV reads five coefficients as k1, k2, p1, p2, k3, and they are passed in the order
        // in which lens() stores them.
        const cv::Mat dist = (cv::Mat_<double>(1, 5) << mapped.coeffs[0], mapped.coeffs[1], mapped.coeffs[2],
                              mapped.coeffs[3], mapped.coeffs[4]);
        const cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0, 0.05, 0), tvec = (cv::Mat_<double>(3, 1) << 0.015, -0.002, 0.001);
        std::vector<cv::Point2f> image_points;
        for (auto _ : state) {
            cv::projectPoints(object, rvec, tvec, K, dist, image_points);
            benchmark::DoNotOptimize(image_points.data());
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    });
#endif
}

// ---- align ---------------------------------------------------------------------------------------

void register_align() {
    // Both lenses and the extrinsics are captured by copy in the lambdas below, which run after
    // this function has returned.
    const auto depth_in = lens(1280, 720);
    const auto color_in = lens(1920, 1080);
    // No rotation and 15 mm along x. The shift this makes in the colour image depends on depth:
    // 1536 * 0.015 / 1.5 is about 15 pixels at 1.5 m, and about 10 at 2.2 m.
    const ox2_extrinsics to_color{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.015f, 0, 0}};
    benchmark::RegisterBenchmark("align/align_z_to_other/1280x720_to_1920x1080", [=](benchmark::State& state) {
        const auto depth = depth_image(1280, 720);
        std::vector<uint16_t> out(1920 * 1080);
        for (auto _ : state) {
            // Clearing counts towards the time, since each pass has to start from an empty image
            // and not from the depths the last one left. The vector holds 16-bit values, hence the
            // factor 2 for bytes; the RGB8 case below already counts in bytes.
            std::memset(out.data(), 0, out.size() * 2);
            align_z_to_other(reinterpret_cast<uint8_t*>(out.data()), depth.data(), 0.001f, depth_in, to_color, color_in);
            benchmark::DoNotOptimize(out.data());
        }
    });
    benchmark::RegisterBenchmark("align/align_other_to_z/1920x1080_rgb8_to_1280x720", [=](benchmark::State& state) {
        const auto depth = depth_image(1280, 720);
        std::vector<uint8_t> color(1920 * 1080 * 3, 7), out(1280 * 720 * 3);
        for (auto _ : state) {
            std::memset(out.data(), 0, out.size());
            align_other_to_z(out.data(), depth.data(), 0.001f, depth_in, to_color, color_in, color.data(),
                             OX2_FORMAT_RGB8);
            benchmark::DoNotOptimize(out.data());
        }
    });
#ifdef OX2_HAVE_OPENCV_CONTRIB
    benchmark::RegisterBenchmark("align/cv_rgbd_registerDepth_dilation/1280x720_to_1920x1080", [=](benchmark::State& state) {
        const auto values = depth_image(1280, 720);
        cv::Mat depth(720, 1280, CV_16U);
        std::memcpy(depth.data, values.data(), values.size() * 2);
        const cv::Mat K_depth = (cv::Mat_<float>(3, 3) << depth_in.fx, 0, depth_in.ppx, 0, depth_in.fy, depth_in.ppy, 0, 0, 1);
        const cv::Mat K_color = (cv::Mat_<float>(3, 3) << color_in.fx, 0, color_in.ppx, 0, color_in.fy, color_in.ppy, 0, 0, 1);
        // The same 15 mm shift as to_color, written row by row as a 4x4 matrix with the
        // translation in the last column. Keep the two in step, or the peer aligns to another
        // camera position.
        const cv::Mat Rt = (cv::Mat_<float>(4, 4) << 1, 0, 0, 0.015f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
        cv::Mat registered;
        for (auto _ : state) {
            // The empty matrix means no distortion. Dilation is on because the target has 1.5
            // times the pixels in each direction, so writing one pixel per depth value would leave
            // gaps between them.
            cv::rgbd::registerDepth(K_depth, K_color, cv::Mat(), Rt, depth, cv::Size(1920, 1080), registered, true);
            benchmark::DoNotOptimize(registered.data);
        }
    });
#endif
#ifdef OX2_HAVE_OPENCV
    benchmark::RegisterBenchmark("align/cv_remap_nearest_ready_map/1920x1080_rgb8_to_1280x720", [](benchmark::State& state) {
        cv::Mat color(1080, 1920, CV_8UC3, cv::Scalar(7, 7, 7)), out;
        cv::Mat map_x(720, 1280, CV_32F), map_y(720, 1280, CV_32F);
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) {
                // Roughly where the aligned cameras would meet for a flat wall: the focal lengths
                // differ by 1536 / 1024 = 1.5, and an offset of 12 pixels fits a depth near 2 m.
                // Column 100 reads colour column 162. From column 1272 on the map points past the
                // last colour column, 1919, and remap fills in its default border of 0.
                map_x.at<float>(y, x) = x * 1.5f + 12;
                map_y.at<float>(y, x) = y * 1.5f;
            }
        for (auto _ : state) {
            // The map is ready before the loop, so this measures only the fetching of pixels.
            // Working out the coordinates from depth, which align_other_to_z has to do for each
            // image, is not included.
            cv::remap(color, out, map_x, map_y, cv::INTER_NEAREST);
            benchmark::DoNotOptimize(out.data);
        }
    });
#endif
}

// ---- colouriser, decimation, disparity ------------------------------------------------------------

void register_colorizer() {
    for (bool equalize : {false, true}) {
        for (bool cold : {false, true}) {
            const std::string name = std::string("colorizer/") + (equalize ? "equalized/" : "linear/") + temperature(cold);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                inputs in;
                auto profile = profile_of(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens(1280, 720));
                std::vector<frame_interface*> feed;
                // 5 bytes a pixel match a 2-byte depth input plus a 3-byte colour output. A cold
                // run makes 8 frames from it, a warm run 1.
                for (size_t i = 0; i < copies_for(cold, 1280 * 720 * 5); ++i) {
                    const auto depth = depth_image(1280, 720, 0.02, static_cast<uint32_t>(i));
                    feed.push_back(in.make(profile, depth.data(), 1280, 720, 2, OX2_EXTENSION_DEPTH_FRAME));
                }
                run_block(state,
                          with_option(ox2_create_colorizer(nullptr), OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED,
                                      equalize ? 1.0f : 0.0f),
                          feed, 1280 * 720 * 2);
            });
        }
#ifdef OX2_HAVE_OPENCV
        // One peer for each setting of equalisation, registered outside the warm and cold loop: it
        // works on a single image again and again and so compares with the warm figures.
        const std::string peer = std::string("colorizer/cv_convertTo_applyColorMap") + (equalize ? "_calcHist" : "");
        benchmark::RegisterBenchmark(peer.c_str(), [=](benchmark::State& state) {
            const auto values = depth_image(1280, 720);
            cv::Mat depth(720, 1280, CV_16U), bytes, colours, hist;
            std::memcpy(depth.data, values.data(), values.size() * 2);
            for (auto _ : state) {
                if (equalize) {
                    const int channels[] = {0};
                    // One bin for each 16-bit value. The upper end of an OpenCV range is
                    // exclusive, so 0 to 65536 takes in 65535 as well.
                    const int sizes[] = {65536};
                    const float range[] = {0, 65536};
                    const float* ranges[] = {range};
                    cv::calcHist(&depth, 1, channels, cv::Mat(), hist, 1, sizes, ranges);
                }
                // Scales 0 to 6000 onto 0 to 255 with rounding, and anything beyond saturates at
                // 255. The scene's 1500 becomes 64 and its 2206 becomes 94. The histogram computed
                // above adds its cost but does not steer this mapping.
                depth.convertTo(bytes, CV_8U, 255.0 / 6000.0);
                cv::applyColorMap(bytes, colours, cv::COLORMAP_JET);
                benchmark::DoNotOptimize(colours.data);
            }
        });
#endif
    }
}

void register_decimation() {
    for (int scale : {2, 3, 4, 8}) {
        benchmark::RegisterBenchmark(("decimation/z16/s" + std::to_string(scale)).c_str(), [scale](benchmark::State& state) {
            inputs in;
            auto profile = profile_of(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens(1280, 720));
            const auto depth = depth_image(1280, 720);
            std::vector<frame_interface*> feed{in.make(profile, depth.data(), 1280, 720, 2, OX2_EXTENSION_DEPTH_FRAME)};
            run_block(state, with_option(ox2_create_decimation_filter_block(nullptr), OX2_OPTION_FILTER_MAGNITUDE,
                                         static_cast<float>(scale)),
                      feed, 1280 * 720 * 2);
        });
#ifdef OX2_HAVE_OPENCV
        benchmark::RegisterBenchmark(("decimation/cv_resize_area_z16/s" + std::to_string(scale)).c_str(),
                                     [scale](benchmark::State& state) {
                                         const auto values = depth_image(1280, 720);
                                         cv::Mat depth(720, 1280, CV_16U), out;
                                         std::memcpy(depth.data, values.data(), values.size() * 2);
                                         for (auto _ : state) {
                                             // Integer division drops the remainder: scale 3 gives
                                             // 426x240, as 1280 / 3 leaves 2 columns over. Area
                                             // resizing averages the holes in as well, so 0, 1500,
                                             // 1500, 1500 becomes 1125, where a median over the
                                             // valid values gives 1500.
                                             cv::resize(depth, out, cv::Size(1280 / scale, 720 / scale), 0, 0,
                                                        cv::INTER_AREA);
                                             benchmark::DoNotOptimize(out.data);
                                         }
                                     });
#endif
    }
    benchmark::RegisterBenchmark("decimation/plain_median_loop_z16/s2", [](benchmark::State& state) {
        const auto depth = depth_image(1280, 720);
        std::vector<uint16_t> out(640 * 360);
        for (auto _ : state) {
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < 640; ++x) {
                    // Collects the non-zero values of one 2x2 cell. Holes are left out, so `n`
                    // runs from 0 to 4 and only the first `n` entries of the array are set.
                    uint16_t s[4];
                    int n = 0;
                    for (int j = 0; j < 2; ++j)
                        for (int i = 0; i < 2; ++i)
                            if (uint16_t v = depth[static_cast<size_t>(2 * y + j) * 1280 + 2 * x + i]) s[n++] = v;
                    // An insertion sort of those entries, at most four; with `n` of 0 or 1 the
                    // loop body is not entered.
                    for (int i = 1; i < n; ++i)
                        for (int j = i; j > 0 && s[j] < s[j - 1]; --j) std::swap(s[j], s[j - 1]);
                    // Takes the middle value, or the lower of the two middle ones when `n` is
                    // even, so the result is a depth that was really measured and not a mean. From
                    // 0, 1510, 1505, 1500 the sorted three give index 1, which is 1505. A cell
                    // with holes only stays 0.
                    out[static_cast<size_t>(y) * 640 + x] = n ? s[(n - 1) / 2] : 0;
                }
            benchmark::DoNotOptimize(out.data());
        }
    });
    for (ox2_format format : {OX2_FORMAT_RGB8, OX2_FORMAT_YUYV}) {
        const int bytes = format == OX2_FORMAT_RGB8 ? 3 : 2;
        const std::string name = std::string("decimation/1920x1080_") + (bytes == 3 ? "rgb8" : "yuyv") + "/s2";
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            inputs in;
            auto profile = profile_of(OX2_STREAM_COLOR, format, lens(1920, 1080));
            std::vector<uint8_t> pixels(1920 * 1080 * bytes, 99);
            std::vector<frame_interface*> feed{in.make(profile, pixels.data(), 1920, 1080, bytes, OX2_EXTENSION_VIDEO_FRAME)};
            // No magnitude is set here, so the block runs at its default, and the "s2" in the name
            // is right only as long as that default is 2.
            run_block(state, ox2_create_decimation_filter_block(nullptr), feed, pixels.size());
        });
#ifdef OX2_HAVE_OPENCV
        // YUYV gets no resize peer: its second byte alternates between U and V, and averaging
        // neighbouring pixels as plain channels would mix the two.
        if (bytes == 3)
            benchmark::RegisterBenchmark("decimation/cv_resize_area_1920x1080_rgb8/s2", [](benchmark::State& state) {
                cv::Mat image(1080, 1920, CV_8UC3, cv::Scalar(99, 99, 99)), out;
                for (auto _ : state) {
                    cv::resize(image, out, cv::Size(960, 540), 0, 0, cv::INTER_AREA);
                    benchmark::DoNotOptimize(out.data);
                }
            });
#endif
    }
}

void register_disparity() {
    for (bool to_disparity : {true, false}) {
        const std::string name = std::string("disparity/") + (to_disparity ? "depth_to_disparity" : "disparity_to_depth");
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            inputs in;
            const auto depth = depth_image(1280, 720);
            std::vector<frame_interface*> feed;
            // The transform is fed the format its direction expects, with the matching profile
            // format, frame kind and bytes per pixel: 2 for Z16 and 4 for 32-bit disparity. These
            // have to change together.
            if (to_disparity) {
                auto profile = profile_of(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens(1280, 720));
                feed.push_back(in.make(profile, depth.data(), 1280, 720, 2, OX2_EXTENSION_DEPTH_FRAME));
            } else {
                const auto disparity = as_disparity(depth);
                auto profile = profile_of(OX2_STREAM_DEPTH, OX2_FORMAT_DISPARITY32, lens(1280, 720));
                feed.push_back(in.make(profile, disparity.data(), 1280, 720, 4, OX2_EXTENSION_DISPARITY_FRAME));
            }
            // Both directions state 2 bytes per pixel, although the disparity input has 4, so
            // equal byte rates mean equal frame rates.
            run_block(state, ox2_create_disparity_transform_block(to_disparity ? 1 : 0, nullptr), feed, 1280 * 720 * 2);
        });
    }
#ifdef OX2_HAVE_OPENCV
    benchmark::RegisterBenchmark("disparity/cv_convertTo_divide", [](benchmark::State& state) {
        const auto values = depth_image(1280, 720);
        cv::Mat depth(720, 1280, CV_16U), as_float, out;
        std::memcpy(depth.data, values.data(), values.size() * 2);
        for (auto _ : state) {
            // The division gives its result in the type of its input, so the depth becomes float
            // first; dividing in 16 bits would round 1024000 / 1500 = 682.67 to a whole number.
            depth.convertTo(as_float, CV_32F);
            cv::divide(1024000.0, as_float, out);
            benchmark::DoNotOptimize(out.data);
        }
    });
#endif
}

// ---- spatial, temporal, hole filling ------------------------------------------------------------

// What any temporal filter must at least do to a frame of `n` pixels of type T (the bits of a
// depth value or a disparity): read the input, the last values and the history, write all three.
template <class T>
void temporal_floor_pass(const T* in, T* out, T* last, uint8_t* history, size_t n) {
    // The OR makes the output depend on both the input and the last value, so neither read can be
    // dropped; the results have no meaning as depths. T has to be an unsigned integer type, which
    // is why disparities pass through as their 32 bits. The history counter simply wraps from 255
    // to 0.
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<T>(in[i] | last[i]);
        last[i] = in[i];
        history[i] = static_cast<uint8_t>(history[i] + 1);
    }
}

template <class T>
void temporal_floor(benchmark::State& state, int width, int height) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<std::vector<T>> frames(30, std::vector<T>(n));
    for (uint32_t i = 0; i < 30; ++i) {
        const auto depth = depth_image(width, height, 0.1, i);
        // The copy widens the 16-bit depths to T. For uint32_t the values are not disparities, but
        // the pass treats them as plain bits, and only their 4 bytes per pixel matter to the
        // memory traffic.
        std::copy(depth.begin(), depth.end(), frames[i].begin());
    }
    std::vector<T> out(n), last(n);
    std::vector<uint8_t> history(n);
    size_t next = 0;
    for (auto _ : state) {
        temporal_floor_pass(frames[next].data(), out.data(), last.data(), history.data(), n);
        next = (next + 1) % 30;
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(history.data());
    }
}

void register_smoothing() {
    for (int iterations : {1, 2, 5}) {
        for (bool disparity : {false, true}) {
            const std::string name = std::string("spatial/") + (disparity ? "disparity32" : "z16") + "/iterations" +
                                     std::to_string(iterations);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                inputs in;
                const auto depth = depth_image(1280, 720);
                std::vector<frame_interface*> feed;
                if (disparity) {
                    const auto d = as_disparity(depth);
                    feed.push_back(in.make(profile_of(OX2_STREAM_DEPTH, OX2_FORMAT_DISPARITY32, lens(1280, 720)),
                                           d.data(), 1280, 720, 4, OX2_EXTENSION_DISPARITY_FRAME));
                } else {
                    feed.push_back(in.make(profile_of(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens(1280, 720)), depth.data(),
                                           1280, 720, 2, OX2_EXTENSION_DEPTH_FRAME));
                }
                // The filter's magnitude option carries the iteration count here, and it is the
                // same number that goes into the name and into the dtFilter peer.
                run_block(state, with_option(ox2_create_spatial_filter_block(nullptr), OX2_OPTION_FILTER_MAGNITUDE,
                                             static_cast<float>(iterations)),
                          feed, 1280 * 720 * 2);
            });
        }
#ifdef OX2_HAVE_OPENCV_CONTRIB
        benchmark::RegisterBenchmark(("spatial/cv_ximgproc_dtFilter_RF/iterations" + std::to_string(iterations)).c_str(),
                                     [iterations](benchmark::State& state) {
                                         const auto values = depth_image(1280, 720);
                                         cv::Mat depth(720, 1280, CV_16U), src, out;
                                         std::memcpy(depth.data, values.data(), values.size() * 2);
                                         // Converted once before the loop, so the peer's time is
                                         // the filter alone on float pixels, which puts it closer
                                         // to the disparity32 runs than to the z16 ones.
                                         depth.convertTo(src, CV_32F);
                                         for (auto _ : state) {
                                             // The image serves as its own guide, so its own edges
                                             // hold the smoothing back, and no second image is
                                             // needed.
                                             cv::ximgproc::dtFilter(src, src, out, 10, 20, cv::ximgproc::DTF_RF,
                                                                    iterations);
                                             benchmark::DoNotOptimize(out.data);
                                         }
                                     });
#endif
    }
    for (bool disparity : {false, true}) {
        for (int mode : {3, 8}) {
            const std::string name =
                    std::string(disparity ? "temporal/disparity32/30_frames/mode" : "temporal/30_frames/mode") +
                    std::to_string(mode);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                inputs in;
                auto profile = profile_of(OX2_STREAM_DEPTH, disparity ? OX2_FORMAT_DISPARITY32 : OX2_FORMAT_Z16,
                                          lens(1280, 720));
                std::vector<frame_interface*> feed;
                // A temporal filter carries state from frame to frame, so it is fed changing
                // frames: the ramp stays while the noise and the 10% of holes move. After the
                // thirtieth the first follows again. Thirty Z16 frames take 55 MB, more than
                // cold_bytes, so there is no separate warm and cold pair.
                for (uint32_t i = 0; i < 30; ++i) {
                    const auto depth = depth_image(1280, 720, 0.1, i);
                    if (disparity) {
                        const auto d = as_disparity(depth);
                        feed.push_back(in.make(profile, d.data(), 1280, 720, 4, OX2_EXTENSION_DISPARITY_FRAME));
                    } else {
                        feed.push_back(in.make(profile, depth.data(), 1280, 720, 2, OX2_EXTENSION_DEPTH_FRAME));
                    }
                }
                run_block(state, with_option(ox2_create_temporal_filter_block(nullptr), OX2_OPTION_HOLES_FILL,
                                             static_cast<float>(mode)),
                          feed, 1280 * 720 * 2);
            });
        }
        const std::string floor = std::string(disparity ? "temporal/disparity32/" : "temporal/") +
                                  "floor_read_input_last_history_write_all";
        // Picks an integer as wide as the pixel it compares with: 4 bytes for a 32-bit disparity,
        // 2 for Z16.
        benchmark::RegisterBenchmark(floor.c_str(), [disparity](benchmark::State& state) {
            if (disparity)
                temporal_floor<uint32_t>(state, 1280, 720);
            else
                temporal_floor<uint16_t>(state, 1280, 720);
        });
    }
    for (int mode : {0, 1, 2}) {
        benchmark::RegisterBenchmark(("hole_filling/20pct_holes/mode" + std::to_string(mode)).c_str(), [mode](benchmark::State& state) {
            inputs in;
            const auto depth = depth_image(1280, 720, 0.2);
            std::vector<frame_interface*> feed{in.make(profile_of(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens(1280, 720)),
                                                       depth.data(), 1280, 720, 2, OX2_EXTENSION_DEPTH_FRAME)};
            run_block(state, with_option(ox2_create_hole_filling_filter_block(nullptr), OX2_OPTION_HOLES_FILL,
                                         static_cast<float>(mode)),
                      feed, 1280 * 720 * 2);
        });
    }
    benchmark::RegisterBenchmark("hole_filling/plain_fill_left_loop", [](benchmark::State& state) {
        const auto depth = depth_image(1280, 720, 0.2);
        std::vector<uint16_t> out(depth.size());
        for (auto _ : state) {
            // The fill works in place, so each pass needs its holes back; without this copy the
            // second pass would find almost nothing to fill. The copy is part of the measured
            // time.
            std::memcpy(out.data(), depth.data(), depth.size() * 2);
            // Going left to right lets a filled pixel serve the next one, so one value spreads
            // over a whole run of holes: 0, 1500, 0, 0 becomes 0, 1500, 1500, 1500. Column 0 has
            // no left neighbour, and holes at the start of a row remain.
            for (size_t y = 0; y < 720; ++y)
                for (size_t x = 1; x < 1280; ++x)
                    if (!out[y * 1280 + x]) out[y * 1280 + x] = out[y * 1280 + x - 1];
            benchmark::DoNotOptimize(out.data());
        }
    });
#ifdef OX2_HAVE_OPENCV
    benchmark::RegisterBenchmark("hole_filling/cv_dilate_3x3", [](benchmark::State& state) {
        const auto values = depth_image(1280, 720, 0.2);
        cv::Mat depth(720, 1280, CV_16U), out;
        std::memcpy(depth.data, values.data(), values.size() * 2);
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        for (auto _ : state) {
            // Dilation takes the largest value of each 3x3 neighbourhood, so a hole gets its
            // farthest neighbour. It also raises valid pixels, 1500 next to 1507 becoming 1507,
            // and leaves a hole whose neighbours are all holes.
            cv::dilate(depth, out, kernel);
            benchmark::DoNotOptimize(out.data);
        }
    });
#endif
}

// ---- the usual depth chain -----------------------------------------------------------------------
//
// Decimation, depth to disparity, spatial (two iterations), temporal, back to depth and hole
// filling (nearest from around), on 30 frames of a stereo depth sensor in turn, CPU time per
// frame: as one chain of blocks handing their results on, as the sum of the same blocks each fed
// its input alone, and as the chain of the nearest OpenCV steps.

struct depth_chain {
    // Owned handles in processing order. connect() links each block to the one after it, and the
    // benchmarks pair this list with their list of inputs by index, so the order matters.
    std::vector<ox2_processing_block*> blocks;

    explicit depth_chain(int scale)
        : blocks{with_option(ox2_create_decimation_filter_block(nullptr), OX2_OPTION_FILTER_MAGNITUDE,
                             static_cast<float>(scale)),
                 ox2_create_disparity_transform_block(1, nullptr),
                 with_option(ox2_create_spatial_filter_block(nullptr), OX2_OPTION_FILTER_MAGNITUDE, 2),
                 ox2_create_temporal_filter_block(nullptr), ox2_create_disparity_transform_block(0, nullptr),
                 with_option(ox2_create_hole_filling_filter_block(nullptr), OX2_OPTION_HOLES_FILL, 1)} {}
    // Copying is ruled out because the destructor deletes the handles, and two chains sharing them
    // would delete each block twice.
    depth_chain(const depth_chain&) = delete;
    depth_chain& operator=(const depth_chain&) = delete;
    ~depth_chain() {
        for (auto b : blocks) ox2_delete_processing_block(b);
    }

    // A stage hands its result to the next block, keeping a reference to the first one it saw.
    struct stage {
        ox2_processing_block* next = nullptr;
        ox2_frame* first = nullptr;
    };
    // Runs as the callback of every block in a connected chain and owns the reference to `f`,
    // which it either passes to the next block or gives up. A frame put into the first block thus
    // travels to the end through nested calls.
    static void hand_on(ox2_frame* f, void* user) {
        auto& s = *static_cast<stage*>(user);
        if (!s.first) {
            // The extra reference has to be taken before the frame is handed on, because after
            // that call the callback's own reference is spent and the frame may be gone.
            ox2_frame_add_ref(f, nullptr);
            s.first = f;
        }
        if (s.next)
            ox2_process_frame(s.next, f, nullptr);
        else
            ox2_release_frame(f);
    }
    // Connects the blocks in order; the results of the last are released.
    void connect(std::vector<stage>& stages) {
        // The blocks are given the addresses of these elements, so the vector gets its full size
        // first and must not be resized, moved from or destroyed while frames still pass through
        // the chain.
        stages.assign(blocks.size(), stage{});
        for (size_t i = 0; i < blocks.size(); ++i) {
            stages[i].next = i + 1 < blocks.size() ? blocks[i + 1] : nullptr;
            ox2_start_processing_fptr(blocks[i], hand_on, &stages[i], nullptr);
        }
    }
    // Gives up the references hand_on kept, one for each stage that produced something. The
    // pointers are not cleared, so this may run only once per connect(), and only after the last
    // use of those frames.
    static void release(std::vector<stage>& stages) {
        for (auto& s : stages)
            if (s.first) ox2_release_frame(s.first);
    }
};

void register_chain() {
    for (const auto& size : {std::pair<int, int>{1280, 720}, std::pair<int, int>{848, 480}}) {
        for (int scale : {1, 2}) {
            const int width = size.first, height = size.second;
            const std::string suffix = std::to_string(width) + "x" + std::to_string(height) + "/decimation" +
                                       std::to_string(scale);
            // The returned pointers hold no references of their own; the frames belong to the
            // `inputs` passed in, which the callers declare first so that it outlives their chain.
            auto feed_of = [width, height](inputs& in) {
                auto profile = profile_of(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, lens(width, height));
                std::vector<frame_interface*> feed;
                for (uint32_t i = 0; i < 30; ++i) {
                    const auto depth = depth_image(width, height, 0.05, i);
                    feed.push_back(in.make(profile, depth.data(), width, height, 2, OX2_EXTENSION_DEPTH_FRAME));
                }
                return feed;
            };
            benchmark::RegisterBenchmark(("chain/blocks/" + suffix).c_str(), [=](benchmark::State& state) {
                inputs in;
                const auto feed = feed_of(in);
                depth_chain chain(scale);
                std::vector<depth_chain::stage> stages;
                chain.connect(stages);
                size_t next = 0;
                for (auto _ : state) {
                    feed[next]->acquire();
                    // Only the first block is called; hand_on drives the other five. The first
                    // result of each stage stays referenced until the loop is over, a fixed number
                    // of frames and not a growing one.
                    ox2_process_frame(chain.blocks[0], to_handle(feed[next]), nullptr);
                    next = (next + 1) % feed.size();
                }
                depth_chain::release(stages);
            });
            benchmark::RegisterBenchmark(("chain/sum_of_blocks_alone/" + suffix).c_str(), [=](benchmark::State& state) {
                inputs in;
                const auto feed = feed_of(in);
                // One run of the chain gives every block its input.
                depth_chain producer(scale);
                std::vector<depth_chain::stage> stages;
                producer.connect(stages);
                feed[0]->acquire();
                ox2_process_frame(producer.blocks[0], to_handle(feed[0]), nullptr);
                // Input i + 1 is the result of stage i, and the first block takes the source frame
                // itself. The loop stops one short because the last stage's result feeds nothing,
                // which leaves six inputs for six blocks. It reads `first` right after the call
                // above, so it relies on the frame having gone through the whole chain by the time
                // that call returns.
                std::vector<ox2_frame*> stage_inputs{to_handle(feed[0])};
                for (size_t i = 0; i + 1 < stages.size(); ++i) stage_inputs.push_back(stages[i].first);
                // A second set of blocks, so the timed ones are not linked to each other and do
                // not start with the producer's temporal state. Each drops its result instead of
                // passing it on.
                depth_chain alone(scale);
                for (auto b : alone.blocks) ox2_start_processing_fptr(b, release_output, nullptr, nullptr);
                for (auto _ : state) {
                    for (size_t i = 0; i < alone.blocks.size(); ++i) {
                        // Every call uses up a reference, as in run_block. One iteration runs all
                        // six blocks once, so its time stands against one frame through the
                        // connected chain.
                        ox2_frame_add_ref(stage_inputs[i], nullptr);
                        ox2_process_frame(alone.blocks[i], stage_inputs[i], nullptr);
                    }
                }
                // The stage inputs are borrowed from `stages`, so these references can go only
                // after the timed loop.
                depth_chain::release(stages);
            });
#ifdef OX2_HAVE_OPENCV_CONTRIB
            benchmark::RegisterBenchmark(("chain/cv_resize_divide_dtFilter_floor_divide_dilate/" + suffix).c_str(),
                                         [=](benchmark::State& state) {
                std::vector<cv::Mat> depth(30);
                for (uint32_t i = 0; i < 30; ++i) {
                    const auto values = depth_image(width, height, 0.05, i);
                    depth[i] = cv::Mat(height, width, CV_16U);
                    std::memcpy(depth[i].data, values.data(), values.size() * 2);
                }
                const cv::Size small(width / scale, height / scale);
                // The focal length is that of the decimated image: for 1280x720 at scale 2 it is
                // 512, and the factor comes to 819200. Since depth and disparity are each the
                // factor divided by the other, the same number serves both divisions below.
                const double factor = 32.0 * lens(small.width, small.height).fx * 0.05 / 0.001;
                const size_t n = static_cast<size_t>(small.area());
                // `filtered` and `last` are allocated here because the floor pass writes through
                // raw pointers and allocates nothing. The other matrices get their memory from the
                // first OpenCV call that writes to them.
                cv::Mat decimated, as_float, disparity, smoothed, filtered(small, CV_32F), last(small, CV_32F, 0.0f);
                cv::Mat back, back16, filled;
                std::vector<uint8_t> history(n);
                const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
                size_t next = 0;
                for (auto _ : state) {
                    // At scale 1 the assignment shares the input's pixels without copying, so
                    // decimation costs nothing there. The steps after it must only read
                    // `decimated`, or they would change the source frames.
                    if (scale > 1)
                        cv::resize(depth[next], decimated, small, 0, 0, cv::INTER_AREA);
                    else
                        decimated = depth[next];
                    decimated.convertTo(as_float, CV_32F);
                    cv::divide(factor, as_float, disparity);
                    cv::ximgproc::dtFilter(disparity, disparity, smoothed, 10, 20, cv::ximgproc::DTF_RF, 2);
                    // The float pixels are handled as 32-bit patterns, which needs matrices
                    // without row padding. This step contributes only the memory traffic of a
                    // temporal filter; the values it passes on are mixed bits and not smoothed
                    // disparities.
                    temporal_floor_pass(smoothed.ptr<uint32_t>(), filtered.ptr<uint32_t>(), last.ptr<uint32_t>(),
                                        history.data(), n);
                    cv::divide(factor, filtered, back);
                    back.convertTo(back16, CV_16U);
                    cv::dilate(back16, filled, kernel);
                    benchmark::DoNotOptimize(filled.data);
                    next = (next + 1) % depth.size();
                }
            });
#endif
        }
    }
}

// One CPU and one thread for every contender.
void pin_to_one_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Starts from the CPUs the process is allowed to use, so it also works where CPU 0 is
    // excluded: with 4 to 7 allowed it picks 4. If the query fails, the run goes on without being
    // pinned.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) {
                // The set is reused to hold just the chosen CPU, which overwrites the list being
                // searched, so the loop ends right after.
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                sched_setaffinity(0, sizeof set, &set);
                break;
            }
    }
#ifdef OX2_HAVE_OPENCV
    cv::setNumThreads(1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    // The last argument replaces a value already present in the environment, so a setting from the
    // shell cannot give the OpenMP peers more threads.
    setenv("OMP_NUM_THREADS", "1", 1);  // before any OpenMP peer starts its pool
    // Pinned before anything else runs, because threads started later inherit the CPU mask of the
    // thread that creates them.
    pin_to_one_cpu();
    register_pointcloud();
    register_align();
    register_colorizer();
    register_decimation();
    register_disparity();
    register_smoothing();
    register_chain();
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv, so what remains is a mistyped or unknown
    // argument. Stopping here avoids a long run with settings other than the ones asked for.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
