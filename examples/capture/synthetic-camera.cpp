/*
 * Draws a moving ball in front of a wall and feeds it to two software sensors as depth and colour
 * video. The constructor sets up the sensors, their profiles and the transform between them;
 * start_producing launches a thread that runs produce, which draws both pictures of a tick from
 * the same phase so that the ball agrees in them. Each picture is a fresh heap buffer that push
 * hands over together with its deleter. The atomic flag is what stop_producing clears to end the
 * loop before it joins the thread.
 */
#include "synthetic-camera.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

ox2_video_stream stream_of(ox2_stream type, int uid, ox2_format format, int bytes_per_pixel) {
    ox2_video_stream stream{};
    stream.type = type;
    stream.index = 0;
    stream.uid = uid;
    stream.width = synthetic_camera::width;
    stream.height = synthetic_camera::height;
    stream.fps = synthetic_camera::fps;
    stream.bpp = bytes_per_pixel;
    stream.fmt = format;
    stream.intrinsics.width = synthetic_camera::width;
    stream.intrinsics.height = synthetic_camera::height;
    stream.intrinsics.ppx = synthetic_camera::width / 2.0f;
    stream.intrinsics.ppy = synthetic_camera::height / 2.0f;
    stream.intrinsics.fx = stream.intrinsics.fy = 300.0f;
    return stream;
}

// Has to match the new uint8_t[] in push_depth and push_colour.
void free_pixels(void* pixels) { delete[] static_cast<uint8_t*>(pixels); }

// A refused frame leaves its pixels with the caller.
void push(const ox2::software_sensor& sensor, uint8_t* pixels, int stride, int bytes_per_pixel, int number,
          double timestamp, const ox2::stream_profile& profile) {
    try {
        sensor.on_video_frame({pixels, free_pixels, stride, bytes_per_pixel, timestamp, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME,
                               number, profile.get()});
    } catch (...) {
        free_pixels(pixels);
        throw;
    }
}

// The ball's centre and radius in pixels at this phase of its sweep.
struct ball {
    double x, y, radius;
};
ball ball_at(double phase) {
    // At 320x240 the centre stays within 160 ± 112 across and 120 ± 48 down; with a radius of 40
    // the whole ball remains in the picture.
    return {synthetic_camera::width * (0.5 + 0.35 * std::sin(phase)),
            synthetic_camera::height * (0.5 + 0.2 * std::cos(2 * phase)), synthetic_camera::height / 6.0};
}
bool inside(const ball& b, int x, int y) { return std::hypot(x - b.x, y - b.y) <= b.radius; }

}  // namespace

synthetic_camera::synthetic_camera()
    : depth_sensor_(device_.add_sensor("Synthetic Depth")),
      colour_sensor_(device_.add_sensor("Synthetic Colour")),
      depth_profile_(depth_sensor_.add_video_stream(stream_of(OX2_STREAM_DEPTH, 1, OX2_FORMAT_Z16, 2))),
      colour_profile_(colour_sensor_.add_video_stream(stream_of(OX2_STREAM_COLOR, 2, OX2_FORMAT_RGB8, 3))) {
    // One depth unit is a millimetre, which is why push_depth writes its distances in millimetres.
    depth_sensor_.add_read_only_option(OX2_OPTION_DEPTH_UNITS, 0.001f);
    device_.create_matcher(OX2_MATCHER_DEFAULT);
    // The colour camera sits 2 cm to the right of the depth camera and looks the same way.
    const ox2_extrinsics depth_to_colour{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {-0.02f, 0, 0}};
    depth_profile_.register_extrinsics_to(colour_profile_, depth_to_colour);
}

synthetic_camera::~synthetic_camera() { stop_producing(); }

void synthetic_camera::start_producing(long frames) {
    // Assigning over a running std::thread would terminate the program, so a second start does
    // nothing. The flag stays set when a counted run ends by itself; call stop_producing before
    // starting again.
    if (producing_.exchange(true)) return;
    producer_ = std::thread([this, frames] { produce(frames); });
}

void synthetic_camera::stop_producing() {
    // The flag must fall before the join, or an uncounted run would never end. Joining is skipped
    // when no thread was started or it was already joined.
    producing_ = false;
    if (producer_.joinable()) producer_.join();
}

void synthetic_camera::produce(long frames) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const auto period = std::chrono::microseconds(1000000 / fps);
    for (int number = 1; producing_ && (frames == 0 || number <= frames); ++number) {
        // Each deadline is counted from the start, so drawing time does not add up: with a period
        // of 33333 µs, frame 30 is due at 999.99 ms.
        std::this_thread::sleep_until(start + number * period);
        const double timestamp = std::chrono::duration<double, std::milli>(clock::now() - start).count();
        const double phase = number * 0.05;
        // An exception leaving the thread's function would terminate the program, so a library
        // error is printed and ends production.
        try {
            push_depth(number, timestamp, phase);
            push_colour(number, timestamp, phase);
        } catch (const ox2::error& e) {
            std::fprintf(stderr, "synthetic camera: %s\n", e.what());
            return;
        }
    }
}

void synthetic_camera::push_depth(int number, double timestamp, double phase) {
    auto* pixels = new uint8_t[width * height * 2];
    const ball b = ball_at(phase);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A wall 3 m away whose lower part bends towards the camera like a floor; the ball at 1 m.
            uint16_t mm = static_cast<uint16_t>(3000 - (y > height / 2 ? (y - height / 2) * 8 : 0));
            // The ball's depth grows from 1000 mm at its centre to 1200 mm at its rim.
            if (inside(b, x, y)) mm = static_cast<uint16_t>(1000 + 200 * std::hypot(x - b.x, y - b.y) / b.radius);
            // Low byte first: 3000 is 0x0BB8 and is stored as B8 0B.
            pixels[2 * (y * width + x)] = static_cast<uint8_t>(mm & 0xff);
            pixels[2 * (y * width + x) + 1] = static_cast<uint8_t>(mm >> 8);
        }
    }
    push(depth_sensor_, pixels, width * 2, 2, number, timestamp, depth_profile_);
}

void synthetic_camera::push_colour(int number, double timestamp, double phase) {
    auto* pixels = new uint8_t[width * height * 3];
    const ball b = ball_at(phase);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = pixels + 3 * (y * width + x);
            const bool hit = inside(b, x, y);
            // Multiplying before the integer division keeps the gradient: red runs from 40 at x =
            // 0 to 159 at x = 319.
            p[0] = hit ? 230 : static_cast<uint8_t>(40 + 120 * x / width);
            p[1] = hit ? 60 : static_cast<uint8_t>(60 + 100 * y / height);
            p[2] = hit ? 40 : 160;
        }
    }
    push(colour_sensor_, pixels, width * 3, 3, number, timestamp, colour_profile_);
}
