// Seeds of the frame-metadata target: each stream's metadata as the simulated cameras send it,
// whole, none at all, cut to the payload header, and cut one byte short of its last block; the motion sample's
// time; and the lidar camera's frames, which carry none, with nothing and with a stereo frame's.
#include <string>

#include "byte-builders.h"
#include "fuzz/frame_metadata_input.h"
#include "fuzz/seed_driver.h"

namespace ox2_fuzz {

namespace {

using ox2_cameras::bytes;
using ox2_cameras::metadata_kind;

bytes metadata_of(metadata_kind kind) {
    ox2_cameras::frame_facts facts;
    facts.counter = 41;
    facts.pts = 1234567;
    facts.sensor_time = 1230000;
    facts.exposure = 8500;
    facts.gain = 16;
    facts.auto_exposure = 1;
    facts.fps = 30;
    bytes metadata(ox2_cameras::max_metadata_size);
    metadata.resize(ox2_cameras::write_metadata(kind, metadata.data(), facts));
    return metadata;
}

named_seed seed(const std::string& name, metadata_stream stream, const bytes& metadata, size_t length) {
    bytes input{static_cast<uint8_t>(stream)};
    input.insert(input.end(), metadata.begin(), metadata.begin() + static_cast<std::ptrdiff_t>(length));
    return {name, input};
}

}  // namespace

std::vector<named_seed> fuzz_seeds() {
    const struct {
        const char* name;
        metadata_stream stream;
        metadata_kind kind;
    } video[] = {
            {"stereo-depth", metadata_stream::stereo_depth, metadata_kind::stereo_depth},
            {"stereo-colour", metadata_stream::stereo_colour, metadata_kind::stereo_colour},
            {"fisheye", metadata_stream::fisheye, metadata_kind::fisheye},
            {"coded-light-depth", metadata_stream::coded_light_depth, metadata_kind::coded_light_depth},
            {"coded-light-colour", metadata_stream::coded_light_colour, metadata_kind::coded_light_colour},
    };
    constexpr size_t payload_header_size = 12;
    std::vector<named_seed> seeds;
    for (const auto& v : video) {
        const bytes metadata = metadata_of(v.kind);
        seeds.push_back(seed(v.name, v.stream, metadata, metadata.size()));
        seeds.push_back(seed(std::string(v.name) + "-none", v.stream, metadata, 0));
        seeds.push_back(seed(std::string(v.name) + "-header", v.stream, metadata, payload_header_size));
        seeds.push_back(seed(std::string(v.name) + "-short", v.stream, metadata, metadata.size() - 1));
    }
    const bytes sample_time = ox2_cameras::hid_metadata(1000);
    seeds.push_back(seed("motion", metadata_stream::motion, sample_time, sample_time.size()));
    seeds.push_back(seed("motion-short", metadata_stream::motion, sample_time, sample_time.size() - 1));
    seeds.push_back(seed("lidar", metadata_stream::lidar_depth, {}, 0));
    const bytes stereo = metadata_of(metadata_kind::stereo_depth);
    seeds.push_back(seed("lidar-stereo-metadata", metadata_stream::lidar_depth, stereo, stereo.size()));
    return seeds;
}

}  // namespace ox2_fuzz
