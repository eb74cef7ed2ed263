/*
 * Holds the catalogue of simulated cameras and works out what each can stream. The catalogue is
 * built once on first use, and lookups by product id or family search that one list. modes_of
 * turns a product and the role of one of its video interfaces into stream modes, and frame_size
 * turns a mode into a buffer size. Formats are compared as packed four-character codes throughout,
 * so spelling and padding must match exactly.
 */
#include "products.h"

#include <stdexcept>

namespace ox2_cameras {

namespace {

using vr = video_role;

// Derives the traits from the product id and the interfaces. A new rolling-shutter camera must be
// added to the id list here, or it loses its extra depth-interface modes.
product stereo(uint16_t pid, std::vector<video_interface> video, std::optional<uint16_t> command_mi) {
    product p;
    p.pid = pid;
    p.video = std::move(video);
    p.command_mi = command_mi;
    p.rolling_shutter = pid == 0x0AD1 || pid == 0x0AD2 || pid == 0x0AD3 || pid == 0x0AD6 || pid == 0x0B03;
    p.development_kit = pid == 0x0B0C;
    // A fisheye role on any interface marks a motion model: 0x0AD5 becomes one, 0x0AD3 does not.
    for (const auto& v : p.video) p.motion = p.motion || v.role == vr::fisheye || v.role == vr::colour_and_fisheye;
    return p;
}

std::vector<product> build_products() {
    const std::vector<video_interface> depth_only{{0, vr::depth}};
    const std::vector<video_interface> with_colour{{0, vr::depth}, {3, vr::colour}};
    const std::vector<video_interface> with_fisheye{{0, vr::depth}, {3, vr::fisheye}};
    // The last argument is the command interface number. Empty braces mean there is none, as for
    // 0x0AFF, and the camera then gets no USB record when mounted.
    std::vector<product> all{
        stereo(0x0AD1, depth_only, 3),   stereo(0x0AD2, depth_only, 3),   stereo(0x0AD3, with_colour, 5),
        stereo(0x0AD4, depth_only, 3),   stereo(0x0AD5, with_fisheye, 6), stereo(0x0AD6, depth_only, 3),
        stereo(0x0AF6, depth_only, 3),   stereo(0x0AFE, with_fisheye, 6), stereo(0x0AFF, depth_only, {}),
        stereo(0x0B00, depth_only, {}),  stereo(0x0B01, {{0, vr::depth}, {3, vr::colour_and_fisheye}}, {}),
        stereo(0x0B03, depth_only, 3),   stereo(0x0B07, with_colour, 5),  stereo(0x0B0C, depth_only, 3),
    };
    product coded;
    coded.pid = coded_light_pid;
    coded.kind = family::coded_light;
    coded.video = {{0, vr::colour}, {2, vr::depth}};
    coded.command_mi = 4;
    all.push_back(coded);
    product lidar;
    lidar.pid = lidar_pid;
    lidar.kind = family::lidar;
    lidar.video = {{0, vr::depth}};
    lidar.command_mi = 4;
    all.push_back(lidar);
    return all;
}

void add(std::vector<lp::stream_profile>& to, const std::vector<lp::stream_profile>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

std::vector<lp::stream_profile> stereo_depth_modes(const product& p) {
    // The development kit has its own list, which replaces the common one rather than extending
    // it.
    if (p.development_kit)
        return {mode(720, 720, 30, "Z16 "), mode(720, 720, 15, "Z16 "), mode(1152, 1152, 30, "W10 "),
                mode(720, 720, 30, "UYVY")};
    std::vector<lp::stream_profile> modes;
    // The parameter accepts exactly four characters plus the terminator, hence the padding space
    // in "Z16 ". The 640x480 size runs at 15 frames per second, the other three at 30.
    auto four_sizes = [&](const char(&f)[5]) {
        add(modes, {mode(1280, 720, 30, f), mode(848, 480, 30, f), mode(640, 480, 15, f), mode(480, 270, 30, f)});
    };
    four_sizes("Z16 ");
    four_sizes("GREY");
    add(modes, {mode(1280, 720, 30, "Y8I "), mode(848, 480, 30, "Y8I "), mode(1280, 720, 30, "Y12I"),
                mode(848, 480, 30, "Y12I")});
    if (p.rolling_shutter)
        add(modes, {mode(1280, 720, 30, "UYVY"), mode(640, 480, 15, "UYVY"), mode(1280, 720, 30, "RGB2")});
    return modes;
}

// Filled during static initialisation, so another file's static initialiser must not ask modes_of
// for a stereo colour or fisheye role: it might run first and find these lists empty.
const std::vector<lp::stream_profile> stereo_colour_modes{mode(640, 480, 30, "YUYV"), mode(1280, 720, 30, "YUYV"),
                                                          mode(1920, 1080, 30, "YUYV"), mode(1920, 1080, 30, "BYR2")};
const std::vector<lp::stream_profile> fisheye_modes{mode(640, 480, 30, "RAW8"), mode(640, 480, 60, "RAW8")};

}  // namespace

// The first character lands in the top byte: "GREY" gives 0x47524559. Going through uint8_t first
// stops a negative char from spreading ones over the higher bytes.
uint32_t fourcc(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 | static_cast<uint8_t>(text[3]);
}

lp::stream_profile mode(uint32_t width, uint32_t height, uint32_t fps, const char (&format)[5]) {
    return {width, height, fps, fourcc(format)};
}

// The list is never changed or destroyed before program exit, so references into it can be kept.
const std::vector<product>& products() {
    static const std::vector<product> all = build_products();
    return all;
}

// Scans the catalogue and throws for an unknown id, which the message shows in decimal.
const product& product_of(uint16_t pid) {
    for (const auto& p : products())
        if (p.pid == pid) return p;
    throw std::invalid_argument("no simulated camera has product id " + std::to_string(pid));
}

std::vector<uint16_t> stereo_pids() {
    std::vector<uint16_t> pids;
    for (const auto& p : products())
        if (p.kind == family::stereo) pids.push_back(p.pid);
    return pids;
}

// A coded-light camera gives its depth list for every role but colour, and a lidar camera ignores
// the role.
std::vector<lp::stream_profile> modes_of(const product& p, video_role role) {
    switch (p.kind) {
    case family::coded_light:
        if (role == video_role::colour)
            return {mode(1920, 1080, 30, "YUY2"), mode(1280, 720, 30, "YUY2"), mode(640, 480, 30, "YUY2")};
        // The combined depth-and-infrared format right after depth: its infrared profiles stand for
        // infrared, so depth and infrared asked for together stream from that one mode.
        return {mode(640, 480, 30, "Z16 "), mode(640, 480, 30, "INZI"), mode(640, 480, 30, "GREY"),
                mode(640, 480, 30, "INVI")};
    case family::lidar:
        return {mode(480, 640, 30, "Z16 "), mode(480, 640, 30, "GREY"), mode(240, 640, 30, "C   ")};
    case family::stereo:
        break;
    }
    std::vector<lp::stream_profile> modes;
    if (role == video_role::depth) return stereo_depth_modes(p);
    // The combined role passes both this test and the next, giving four colour modes followed by
    // two fisheye modes.
    if (role == video_role::colour || role == video_role::colour_and_fisheye) add(modes, stereo_colour_modes);
    if (role == video_role::fisheye || role == video_role::colour_and_fisheye) add(modes, fisheye_modes);
    return modes;
}

size_t frame_size(const lp::stream_profile& m) {
    // Widened before multiplying, so the product is computed in size_t.
    const size_t pixels = static_cast<size_t>(m.width) * m.height;
    // Four pixels share five bytes: 1152x1152 takes 1658880 bytes. Multiplying before dividing
    // keeps the fraction.
    if (m.format == fourcc("W10 ")) return pixels * 10 / 8;
    if (m.format == fourcc("Y12I") || m.format == fourcc("RGB2")) return pixels * 3;
    if (m.format == fourcc("INZI")) return pixels * 4;
    if (m.format == fourcc("GREY") || m.format == fourcc("RAW8") || m.format == fourcc("C   ")) return pixels;
    // Every other format counts as two bytes per pixel, so 640x480 "Z16 " takes 614400. A new
    // format of another depth needs its own line above.
    return pixels * 2;
}

}  // namespace ox2_cameras
