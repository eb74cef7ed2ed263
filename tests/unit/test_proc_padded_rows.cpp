// Frames whose rows carry padding, pushed by an application through a software device and fed to
// the library's blocks through the wrapper: every block reads the rows by the frame's stride, so
// the padded image gives the output of the same image packed, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "liborvix2/ox2.hpp"
#include "simd.h"
#include "unit/proc-test-support.h"

namespace {

using bytes = std::vector<uint8_t>;

// Longer than the vector loops take, with remainders, and not multiples of any scale.
constexpr int depth_width = 70, depth_height = 22;
// The width is even because YUYV stores pixels in pairs that share their chroma, so a row of 84
// holds 42 whole pairs.
constexpr int color_width = 84, color_height = 30;

// The values handed to pinhole scale with the image: for 70 by 22 they are 63, 34.7 and 11.2. The
// last two lie slightly off the middle, so the image is not symmetric about them.
ox2_intrinsics lens(int width, int height, ox2_distortion model = OX2_DISTORTION_NONE) {
    ox2_intrinsics in = ox2_test::pinhole(width, height, 0.9f * static_cast<float>(width), width / 2.0f - 0.3f,
                                          height / 2.0f + 0.2f, model);
    const float coefficients[5] = {0.08f, -0.05f, 0.001f, -0.002f, 0.01f};
    // Without a distortion model the coefficients stay as pinhole left them.
    if (model != OX2_DISTORTION_NONE) std::memcpy(in.coeffs, coefficients, sizeof coefficients);
    return in;
}

// A ramp with holes, some pixels at the far end of the range.
bytes depth_image() {
    // Pixel (0, 0) is a hole because 0 % 11 is 0, while (1, 0) gives 7 and becomes 700 + 13 = 713.
    // The sum cannot pass 700 + 897 + 609 + 16 = 2222, so the cast to 16 bits loses nothing.
    std::vector<uint16_t> z(depth_width * depth_height);
    for (int y = 0; y < depth_height; ++y)
        for (int x = 0; x < depth_width; ++x)
            z[y * depth_width + x] =
                    (x * 7 + y * 3) % 11 == 0 ? 0 : static_cast<uint16_t>(700 + 13 * x + 29 * y + (x * y) % 17);
    bytes b(z.size() * 2);
    std::memcpy(b.data(), z.data(), b.size());
    return b;
}

bytes color_image(int bytes_per_pixel) {
    bytes b(static_cast<size_t>(color_width * color_height * bytes_per_pixel));
    // The i / 7 term shifts the ramp every seven bytes, so neighbouring rows differ and reading
    // from a wrong offset shows. Byte 7, for example, is (259 + 1) % 251 = 9.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i * 37 + i / 7) % 251);
    return b;
}

// The pixels of a video frame, row by row by its stride; the parts of a set one after another.
bytes image_of(const ox2::frame& f) {
    // The set has to be tried first, since its parts are reached only through foreach; each part
    // then goes through this function again.
    if (auto set = ox2::frameset(f)) {
        bytes all;
        set.foreach([&](const ox2::frame& part) {
            const bytes b = image_of(part);
            all.insert(all.end(), b.begin(), b.end());
        });
        return all;
    }
    ox2::video_frame video(f);
    // A frame that is not video gives an empty buffer, which all_zero reports as true, so the test
    // stops on it instead of comparing nothing with nothing.
    if (!video) return {};
    const auto* data = static_cast<const uint8_t*>(video.get_data());
    // Only pixel bytes count towards a row, so an output frame's own padding never enters the
    // comparison.
    const size_t row = static_cast<size_t>(video.get_width() * video.get_bytes_per_pixel());
    bytes b;
    for (int y = 0; y < video.get_height(); ++y)
        b.insert(b.end(), data + static_cast<size_t>(y * video.get_stride_in_bytes()),
                 data + static_cast<size_t>(y * video.get_stride_in_bytes()) + row);
    return b;
}

// One stream of its own sensor, started into a queue; a push hands it an image with `padding`
// bytes after every row, bytes that are no part of the image.
class software_stream {
public:
    // The sensor's name reads next_uid before the profile below increments it, so both carry the
    // same number.
    software_stream(const ox2::software_device& device, ox2_stream type, ox2_format format, int bytes_per_pixel,
                    const ox2_intrinsics& in)
        : sensor_(device.add_sensor(std::string("Sensor ") + std::to_string(next_uid))),
          bytes_per_pixel_(bytes_per_pixel),
          width_(in.width),
          height_(in.height) {
        sensor_.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.001f);
        sensor_.add_read_only_option(OX2_OPTION_STEREO_BASELINE, 0.05f);
        profile = sensor_.add_video_stream(
                {type, 0, next_uid++, in.width, in.height, 30, bytes_per_pixel, format, in});
        sensor_.open(profile);
        sensor_.start(queue_);
    }
    // Delivery must end before the members are destroyed: queue_ is declared after sensor_ and
    // therefore goes first.
    ~software_stream() {
        sensor_.stop();
        sensor_.close();
    }

    // The packed image must hold at least width * bytes per pixel * height bytes, as the copy does
    // not check. A Z16 row of 70 pixels takes 140 bytes, so a padding of 5 gives a stride of 145.
    ox2::frame push(const bytes& packed, int padding) {
        const int row = width_ * bytes_per_pixel_, stride = row + padding;
        auto* pixels = new uint8_t[static_cast<size_t>(stride * height_)];
        // The filler is not zero, so a block that takes padding for pixels produces different
        // output.
        std::memset(pixels, 0xA5, static_cast<size_t>(stride * height_));
        for (int y = 0; y < height_; ++y) std::memcpy(pixels + y * stride, packed.data() + y * row, row);
        // The buffer is handed over together with its deleter, so it is not freed here. Timestamps
        // advance by 10 with each frame number.
        sensor_.on_video_frame({pixels, [](void* p) { delete[] static_cast<uint8_t*>(p); }, stride, bytes_per_pixel_,
                                10.0 * frame_number_, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, frame_number_, profile.get()});
        ++frame_number_;
        ox2::frame f = queue_.wait_for_frame(1000);
        // If the stride were lost on the way, the padded runs would only repeat the packed one and
        // prove nothing. EXPECT is used because ASSERT cannot return from a function with a
        // result.
        EXPECT_EQ(ox2::video_frame(f).get_stride_in_bytes(), stride);
        return f;
    }

    int bytes_per_pixel() const { return bytes_per_pixel_; }

    ox2::stream_profile profile;

private:
    // Shared by all streams, so no two get the same uid.
    static inline int next_uid = 9100;
    ox2::software_sensor sensor_;
    // One slot is enough, because push waits for its frame before it returns.
    ox2::frame_queue queue_{1};
    int bytes_per_pixel_, width_, height_;
    int frame_number_ = 1;
};

// What applications do to pair frames: a block of their own that puts them into one set.
ox2::frameset set_of(std::vector<ox2::frame> parts) {
    ox2::frame_queue sets(1);
    // The block ignores its input and builds the set from the captured parts; the frame passed to
    // invoke only triggers it. Parts must therefore not be empty.
    ox2::processing_block bundle([parts](ox2::frame, const ox2::frame_source& source) {
        source.frame_ready(source.allocate_composite_frame(parts));
    });
    bundle.start(sets);
    bundle.invoke(parts.front());
    return ox2::frameset(sets.wait_for_frame(1000));
}

struct scene {
    // The body runs after the member initialisers, so every profile already exists when the
    // extrinsics are registered for the ten depth and colour pairs.
    scene() {
        // A turn of about 0.02 radians plus a small shift, so that mapping between the cameras
        // really moves pixels.
        const ox2_extrinsics depth_to_color{{0.9998f, 0.0f, -0.02f, 0.0f, 1.0f, 0.0f, 0.02f, 0.0f, 0.9998f},
                                            {0.015f, -0.002f, 0.001f}};
        for (auto* s : {&rgb8, &bgra8, &y8, &y16, &yuyv})
            for (auto* d : {&depth, &distorted_depth})
                ox2_register_extrinsics(d->profile.get(), s->profile.get(), depth_to_color, nullptr);
    }
    // Declared before the streams because their initialisers add sensors to it.
    ox2::software_device device;
    software_stream depth{device, OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 2, lens(depth_width, depth_height)};
    software_stream distorted_depth{device, OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 2,
                                    lens(depth_width, depth_height, OX2_DISTORTION_INVERSE_BROWN_CONRADY)};
    software_stream rgb8{device, OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 3, lens(color_width, color_height)};
    software_stream bgra8{device, OX2_STREAM_COLOR, OX2_FORMAT_BGRA8, 4, lens(color_width, color_height)};
    software_stream y8{device, OX2_STREAM_COLOR, OX2_FORMAT_Y8, 1, lens(color_width, color_height)};
    software_stream y16{device, OX2_STREAM_COLOR, OX2_FORMAT_Y16, 2, lens(color_width, color_height)};
    software_stream yuyv{device, OX2_STREAM_COLOR, OX2_FORMAT_YUYV, 2, lens(color_width, color_height)};
    const bytes depth_pixels = depth_image();
    // Keyed by bytes per pixel, so Y16 and YUYV share the image under 2.
    std::map<int, bytes> color_pixels = {{1, color_image(1)}, {2, color_image(2)}, {3, color_image(3)},
                                         {4, color_image(4)}};
};

// Each point gives three floats of position and two of texture, 20 bytes in all; positions come
// first as one run, then the texture coordinates.
bytes vertices_and_texture_of(const ox2::points& points) {
    const size_t n = points.size();
    bytes b(n * 5 * sizeof(float));
    std::memcpy(b.data(), points.get_vertices(), n * 3 * sizeof(float));
    std::memcpy(b.data() + n * 3 * sizeof(float), points.get_texture_coordinates(), n * 2 * sizeof(float));
    return b;
}

// The depth parameter selects the plain or the distorted stream. Colour is padded as well, pushed
// once and reused in both rounds, and only the second round's points are returned.
bytes cloud_of(scene& s, software_stream& depth, int padding) {
    ox2::pointcloud cloud;
    ox2::frame color = s.rgb8.push(s.color_pixels[3], padding);
    cloud.map_to(color);
    ox2::points points;
    for (int round = 0; round < 2; ++round)  // from the second set on, texture coordinates are written
        points = ox2::points(cloud.process(set_of({depth.push(s.depth_pixels, padding), color})));
    return vertices_and_texture_of(points);
}

// The filter is new on every call, so no state passes from the packed run to the padded ones.
bytes decimated(software_stream& stream, const bytes& pixels, int padding, int scale) {
    ox2::decimation_filter decimation;
    decimation.set_option(OX2_OPTION_FILTER_MAGNITUDE, static_cast<float>(scale));
    return image_of(decimation.process(stream.push(pixels, padding)));
}

// Both inputs carry the padding, and image_of joins all parts of the resulting set, so the
// untouched image is compared along with the aligned one.
bytes aligned(scene& s, ox2_stream to, software_stream& other, int padding) {
    ox2::align align(to);
    return image_of(align.process(set_of(
            {s.depth.push(s.depth_pixels, padding), other.push(s.color_pixels[other.bytes_per_pixel()], padding)})));
}

struct block_case {
    std::string name;
    // Renders the case with the given padding; 0 gives the reference.
    std::function<bytes(scene&, int padding)> output;
};

std::vector<block_case> block_cases() {
    std::vector<block_case> cases = {
            {"point cloud", [](scene& s, int p) { return cloud_of(s, s.depth, p); }},
            {"point cloud, per-pixel rays", [](scene& s, int p) { return cloud_of(s, s.distorted_depth, p); }},
            {"colorizer, equalised", [](scene& s, int p) {
                 ox2::colorizer colorizer;
                 return image_of(colorizer.colorize(s.depth.push(s.depth_pixels, p)));
             }},
            {"colorizer, linear", [](scene& s, int p) {
                 ox2::colorizer colorizer;
                 colorizer.set_option(OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED, 0);
                 return image_of(colorizer.colorize(s.depth.push(s.depth_pixels, p)));
             }},
            {"disparity", [](scene& s, int p) {
                 ox2::disparity_transform to_disparity(true);
                 return image_of(to_disparity.process(s.depth.push(s.depth_pixels, p)));
             }},
            {"align to colour", [](scene& s, int p) { return aligned(s, OX2_STREAM_COLOR, s.rgb8, p); }},
    };
    // The scale is captured by value, since the lambdas run after the loop has ended.
    for (int scale = 1; scale <= 8; ++scale)
        cases.push_back({"decimation Z16 at " + std::to_string(scale),
                         [scale](scene& s, int p) { return decimated(s.depth, s.depth_pixels, p, scale); }});
    struct image_stream {
        const char* format;
        // A pointer to member lets the table be built without a scene; it is resolved when a case
        // runs.
        software_stream scene::*stream;
    };
    const image_stream images[] = {{"RGB8", &scene::rgb8}, {"BGRA8", &scene::bgra8}, {"Y8", &scene::y8},
                                   {"Y16", &scene::y16}, {"YUYV", &scene::yuyv}};
    for (const auto& image : images) {
        for (int scale : {2, 3, 4})
            cases.push_back({std::string("decimation ") + image.format + " at " + std::to_string(scale),
                             [image, scale](scene& s, int p) {
                                 auto& stream = s.*image.stream;
                                 return decimated(stream, s.color_pixels[stream.bytes_per_pixel()], p, scale);
                             }});
        if (image.stream != &scene::yuyv)
            cases.push_back({std::string("align ") + image.format + " to depth",
                             [image](scene& s, int p) { return aligned(s, OX2_STREAM_DEPTH, s.*image.stream, p); }});
    }
    return cases;
}

bool all_zero(const bytes& b) {
    for (uint8_t v : b)
        if (v) return false;
    return true;
}

}  // namespace

// Padding of 5 bytes puts every other row of 16-bit samples on an odd address.
TEST(PaddedRows, EveryBlockGivesThePackedImagesOutputOnEveryPath) {
    scene s;
    // The reference is rendered anew under each limit, so padded and packed output are compared
    // within one path and never across paths.
    for (liborvix::simd_path path : {liborvix::simd_path::scalar, liborvix::simd_path::sse41, liborvix::simd_path::avx2}) {
        liborvix::limit_simd_path(path);
        for (const auto& c : block_cases()) {
            const bytes packed = c.output(s, 0);
            ASSERT_FALSE(all_zero(packed)) << c.name << ": the case shows nothing";
            // For 140-byte depth rows these give strides of 145, 146 and 204: odd, even but not a
            // multiple of four, and a multiple of four. Buffers are compared with == so that a
            // failure does not print their contents.
            for (int padding : {5, 6, 64})
                EXPECT_TRUE(c.output(s, padding) == packed)
                        << c.name << ", " << padding << " bytes of padding, path " << static_cast<int>(path);
        }
    }
    // Raises the limit again so the tests that follow in this process do not inherit a lower one.
    liborvix::limit_simd_path(liborvix::simd_path::avx2);
}
