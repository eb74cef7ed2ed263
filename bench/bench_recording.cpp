// Recording files: the writer (1280x720 Z16 and 1920x1080 RGB8 frames with metadata) beside a bare
// rosbag::Bag::write loop of prebuilt sensor_msgs::Image; the reader to the end of a file beside a
// bare rosbag::View + instantiate<sensor_msgs::Image> loop; the structure check beside LZ4 frame
// decompression of the same chunks.
#include <benchmark/benchmark.h>
#include <lz4frame.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <rosbag/bag.h>
#include <rosbag/view.h>

#include "media/ros/bag-structure.h"
#include "media/ros/ros-file-format.h"
#include "media/ros/ros-messages.h"
#include "media/ros/ros-reader.h"
#include "media/ros/ros-writer.h"
#include "unit/recording-fakes.h"

namespace {

using namespace liborvix;
using namespace liborvix::device_serializer;

struct frame_size {
    ox2_stream stream;
    ox2_format format;
    int width, height, bpp;
    const char* encoding;
};
constexpr frame_size sizes[] = {{OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 1280, 720, 16, "mono16"},
                                {OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 1920, 1080, 24, "rgb8"}};
constexpr int frames_per_file = 60;

std::string scratch(const char* name) { return "/tmp/ox2-bench-" + std::string(name) + "-" + std::to_string(getpid()); }

frame_additional_data metadata(int i) {
    auto data = ox2_test::stamped(33.3 * i, i);
    data.system_time = 1e12 + i;
    md_constant_parser::append(data, OX2_FRAME_METADATA_FRAME_COUNTER, i);
    md_constant_parser::append(data, OX2_FRAME_METADATA_ACTUAL_EXPOSURE, 8000);
    return data;
}

void BM_Writer_Ours(benchmark::State& state) {
    const frame_size& size = sizes[state.range(0)];
    const std::string path = scratch("writer");
    ox2_test::frame_maker frames;
    const stream_identifier id{0, 0, size.stream, 0};
    int64_t bytes = 0;
    for (auto _ : state) {
        ros_writer writer(path);
        for (int i = 1; i <= frames_per_file; ++i) {
            state.PauseTiming();  // making the frame is the camera's work, not the writer's
            auto f = frames.video(size.stream, size.format, size.width, size.height, size.bpp, metadata(i));
            bytes += static_cast<int64_t>(static_cast<frame&>(*f.frame).data.size());
            state.ResumeTiming();
            writer.write_frame(id, nanoseconds(i * 33333333ull), std::move(f));
        }
    }
    state.SetBytesProcessed(bytes);
    std::remove(path.c_str());
}
BENCHMARK(BM_Writer_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Writer_BareRosbag(benchmark::State& state) {
    const frame_size& size = sizes[state.range(0)];
    const std::string path = scratch("bare-writer");
    ox2_test::frame_maker frames;
    auto f = frames.video(size.stream, size.format, size.width, size.height, size.bpp);
    sensor_msgs::Image image;
    image.width = size.width;
    image.height = size.height;
    image.step = size.width * size.bpp / 8;
    image.encoding = size.encoding;
    image.data = static_cast<frame&>(*f.frame).data;
    int64_t bytes = 0;
    for (auto _ : state) {
        rosbag::Bag bag;
        bag.open(path, rosbag::BagMode::Write);
        bag.setCompression(rosbag::CompressionType::LZ4);
        for (int i = 1; i <= frames_per_file; ++i) {
            image.header.seq = i;
            bag.write("/device_0/sensor_0/Depth_0/image/data", ros::Time(0, i * 33333333), image);
            bytes += static_cast<int64_t>(image.data.size());
        }
        bag.close();
    }
    state.SetBytesProcessed(bytes);
    std::remove(path.c_str());
}
BENCHMARK(BM_Writer_BareRosbag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The recordings the reading benchmarks share, removed at exit.
struct recordings {
    std::string paths[2];
    ~recordings() {
        for (auto& path : paths)
            if (!path.empty()) std::remove(path.c_str());
    }
};

// A recording of 60 frames of the given size.
const std::string& recording(int which) {
    static recordings made;
    auto& paths = made.paths;
    if (paths[which].empty()) {
        paths[which] = scratch(which ? "rgb" : "z16") + ".bag";
        const frame_size& size = sizes[which];
        ox2_test::frame_maker frames;
        ros_writer writer(paths[which]);
        writer.write_snapshot(sensor_identifier{0, 0}, nanoseconds(0), OX2_EXTENSION_VIDEO_PROFILE,
                              ox2_test::make_video_profile(size.stream, size.format, size.width, size.height));
        snapshot_collection sensor;
        sensor.insert(OX2_EXTENSION_INFO, std::make_shared<info_container>());
        writer.write_device_description({{}, {sensor_snapshot(0, sensor, {})}, {}});
        for (int i = 1; i <= frames_per_file; ++i)
            writer.write_frame({0, 0, size.stream, 0}, nanoseconds(i * 33333333ull),
                               frames.video(size.stream, size.format, size.width, size.height, size.bpp, metadata(i)));
    }
    return paths[which];
}

void BM_Reader_Ours(benchmark::State& state) {
    const frame_size& size = sizes[state.range(0)];
    ros_reader reader(recording(static_cast<int>(state.range(0))), nullptr);
    reader.enable_stream({{0, 0, size.stream, 0}});
    int64_t bytes = 0;
    for (auto _ : state) {
        reader.seek_to_time(nanoseconds(0));
        for (auto r = reader.read_next_data(); r->type() != serialized_end_of_file::kind; r = reader.read_next_data())
            if (auto f = r->as<serialized_frame>()) bytes += static_cast<int64_t>(static_cast<frame&>(*f->frame.frame).data.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Reader_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Reader_BareRosbag(benchmark::State& state) {
    const frame_size& size = sizes[state.range(0)];
    rosbag::Bag bag;
    bag.open(recording(static_cast<int>(state.range(0))), rosbag::BagMode::Read);
    const std::string topic = ros_topic::frame_data_topic({0, 0, size.stream, 0});
    int64_t bytes = 0;
    for (auto _ : state) {
        rosbag::View view(bag, rosbag::TopicQuery(topic));
        for (const auto& m : view) bytes += static_cast<int64_t>(m.instantiate<sensor_msgs::Image>()->data.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Reader_BareRosbag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StructureCheck_Ours(benchmark::State& state) {
    const std::string& path = recording(static_cast<int>(state.range(0)));
    for (auto _ : state) check_bag_structure(path);
}
BENCHMARK(BM_StructureCheck_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The LZ4 frames of a bag's chunks and their decompressed sizes, found by walking its records.
struct chunk {
    std::vector<uint8_t> compressed;
    uint32_t size;
};

std::vector<chunk> chunks_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    std::vector<chunk> chunks;
    for (size_t at = 13; at + 8 <= b.size();) {
        const uint32_t header_size = u32(at);
        bool is_chunk = false;
        uint32_t size = 0;
        for (size_t field = at + 4; field < at + 4 + header_size;) {
            const uint32_t length = u32(field);
            const std::string text(reinterpret_cast<const char*>(b.data() + field + 4), length);
            if (text == std::string("op=\x05", 4)) is_chunk = true;
            if (text.rfind("size=", 0) == 0) std::memcpy(&size, text.data() + 5, 4);
            field += 4 + length;
        }
        const size_t data_at = at + 4 + header_size;
        const uint32_t data_size = u32(data_at);
        if (is_chunk) chunks.push_back({{b.begin() + data_at + 4, b.begin() + data_at + 4 + data_size}, size});
        at = data_at + 4 + data_size;
    }
    return chunks;
}

void BM_StructureCheck_Lz4Decompression(benchmark::State& state) {
    const auto chunks = chunks_of(recording(static_cast<int>(state.range(0))));
    LZ4F_dctx* context = nullptr;
    LZ4F_createDecompressionContext(&context, LZ4F_VERSION);
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const auto& c : chunks) {
            out.resize(c.size);
            LZ4F_resetDecompressionContext(context);
            size_t out_size = c.size, in_size = c.compressed.size();
            LZ4F_decompress(context, out.data(), &out_size, c.compressed.data(), &in_size, nullptr);
            benchmark::DoNotOptimize(out.data());
        }
    }
    LZ4F_freeDecompressionContext(context);
}
BENCHMARK(BM_StructureCheck_Lz4Decompression)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
