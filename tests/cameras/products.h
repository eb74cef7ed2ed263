// The maker's cameras as the simulated benches present them: per product id the family, the
// video interfaces with their roles and modes, and how firmware commands reach the camera.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform-stream-profile.h"

namespace ox2_cameras {

namespace lp = liborvix::platform;

constexpr uint16_t maker_vid = 0x2E4B;
constexpr uint16_t coded_light_pid = 0x0AA5;
constexpr uint16_t lidar_pid = 0x0B0D;

enum class family { stereo, coded_light, lidar };

// What a video interface streams; decides its modes, metadata and controls.
enum class video_role { depth, colour, fisheye, colour_and_fisheye };

struct video_interface {
    uint16_t mi = 0;
    video_role role = video_role::depth;
};

struct product {
    uint16_t pid = 0;
    family kind = family::stereo;
    std::vector<video_interface> video;
    // The vendor command interface; none: commands travel through depth extension-unit
    // control 1 (stereo only).
    std::optional<uint16_t> command_mi;
    bool motion = false;           // HID motion sensors
    bool rolling_shutter = false;  // extra UYVY and RGB2 depth-interface modes
    bool development_kit = false;  // the development kit's own depth-interface modes
};

// Every product id of the maker, stereo first in ascending order, then coded-light and lidar-type.
const std::vector<product>& products();
// The product of `pid`; std::invalid_argument for a product id the maker has not.
const product& product_of(uint16_t pid);
std::vector<uint16_t> stereo_pids();

// A FourCC as the platform layer carries it ("Z16 " highest byte first).
uint32_t fourcc(const char (&text)[5]);
lp::stream_profile mode(uint32_t width, uint32_t height, uint32_t fps, const char (&format)[5]);
// The modes one video interface of `p` offers.
std::vector<lp::stream_profile> modes_of(const product& p, video_role role);
// Bytes of one frame of `m`: what the format's unpacker reads (W10 10 bits a pixel, Y12I and
// RGB2 3 bytes, INZI 4 bytes, the lidar's confidence 1 byte).
size_t frame_size(const lp::stream_profile& m);

}  // namespace ox2_cameras
