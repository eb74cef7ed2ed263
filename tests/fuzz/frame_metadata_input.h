// The fuzz input of the frame-metadata target: one byte naming the stream whose frame carries the
// metadata (taken modulo the number of streams), then the metadata as the platform hands it over
// with the frame, of any length; past 255 bytes it is cut, as a platform frame carries no more.
// Shared by the fuzz target and its seeds.
#pragma once
#include <cstdint>

namespace ox2_fuzz {

enum class metadata_stream : uint8_t {
    stereo_depth,
    stereo_colour,
    fisheye,
    motion,
    coded_light_depth,
    coded_light_colour,
    lidar_depth
};
constexpr uint8_t metadata_streams = 7;

}  // namespace ox2_fuzz
