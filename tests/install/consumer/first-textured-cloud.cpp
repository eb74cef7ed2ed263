// The usual way of texturing a cloud, on a recording: app FILE.bag. map_to a colour frame, then the
// cloud of the first depth frame after it takes at least half of the colour image's colours.
#include <liborvix2/ox2.hpp>

#include <cstdint>
#include <cstdio>
#include <set>

namespace {

uint32_t rgb_at(const ox2::video_frame& colour, int x, int y) {
    const auto* pixel = static_cast<const uint8_t*>(colour.get_data()) + y * colour.get_stride_in_bytes() + 3 * x;
    return static_cast<uint32_t>(pixel[0]) << 16 | static_cast<uint32_t>(pixel[1]) << 8 | pixel[2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    ox2::config config;
    config.enable_device_from_file(argv[1], false);
    ox2::pipeline pipe;
    pipe.start(config);
    const ox2::frameset set = pipe.wait_for_frames();
    const ox2::video_frame colour = set.get_color_frame();
    if (!colour || colour.get_bytes_per_pixel() != 3) {
        std::fprintf(stderr, "the first frame set holds no RGB8 colour frame\n");
        return 1;
    }
    const ox2::pointcloud pc;
    pc.map_to(colour);
    const ox2::points cloud = pc.calculate(set.get_depth_frame());
    pipe.stop();

    const int width = colour.get_width(), height = colour.get_height();
    std::set<uint32_t> in_image, on_points;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) in_image.insert(rgb_at(colour, x, y));
    const float* uv = cloud.get_texture_coordinates();
    for (size_t i = 0; i < cloud.size(); ++i) {
        const int x = static_cast<int>(uv[2 * i] * static_cast<float>(width));
        const int y = static_cast<int>(uv[2 * i + 1] * static_cast<float>(height));
        if (x >= 0 && x < width && y >= 0 && y < height) on_points.insert(rgb_at(colour, x, y));
    }
    std::printf("the first cloud after map_to carries %zu of the colour image's %zu colours\n", on_points.size(),
                in_image.size());
    return 2 * on_points.size() >= in_image.size() ? 0 : 1;
}
