/*
 * Turns a video frame into the bytes of one binary PPM or PGM file. The first row is tried against
 * the colour converter, and its answer picks the branch: colour rows are converted one by one to
 * RGB triples, other rows are copied as grey samples of one or two bytes. Both branches collect
 * the whole image in memory without row padding, then hand it with its text header to the same
 * file writer. An empty name reports every refusal or failed write.
 */
#include "image-file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

uint8_t clamp_byte(int value) { return static_cast<uint8_t>(std::min(255, std::max(0, value))); }

// BT.601 studio range.
void yuv_to_rgb(int y, int u, int v, uint8_t* rgb) {
    // The factors are scaled by 256, so adding 128 before the shift rounds to nearest. White, y =
    // 235 with u = v = 128, gives 298 * 219 + 128 = 65390, and 65390 >> 8 = 255. Strong chroma
    // leaves 0..255, hence the clamp.
    const int c = y - 16, d = u - 128, e = v - 128;
    rgb[0] = clamp_byte((298 * c + 409 * e + 128) >> 8);
    rgb[1] = clamp_byte((298 * c - 100 * d - 208 * e + 128) >> 8);
    rgb[2] = clamp_byte((298 * c + 516 * d + 128) >> 8);
}

bool write_file(const std::string& name, const std::string& header, const std::vector<uint8_t>& pixels) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
                    std::fwrite(pixels.data(), 1, pixels.size(), file) == pixels.size();
    // Closing comes first so the file is closed even after a short write; it also flushes buffered
    // bytes, so a full disk may show only here.
    return std::fclose(file) == 0 && ok;
}

// One RGB triple per pixel from a row of the frame's format; false for a format that is not colour.
bool rgb_row(ox2_format format, const uint8_t* row, int width, uint8_t* out) {
    switch (format) {
    case OX2_FORMAT_RGB8: std::copy(row, row + 3 * width, out); return true;
    case OX2_FORMAT_BGR8:
    case OX2_FORMAT_RGBA8:
    case OX2_FORMAT_BGRA8: {
        // The fourth byte of the 4-byte formats is stepped over: alpha is dropped.
        const int step = format == OX2_FORMAT_BGR8 ? 3 : 4;
        const bool bgr = format != OX2_FORMAT_RGBA8;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = row + step * x;
            out[3 * x] = bgr ? p[2] : p[0];
            out[3 * x + 1] = p[1];
            out[3 * x + 2] = bgr ? p[0] : p[2];
        }
        return true;
    }
    case OX2_FORMAT_YUYV:
    case OX2_FORMAT_UYVY: {
        const bool yuyv = format == OX2_FORMAT_YUYV;
        for (int x = 0; x + 1 < width; x += 2) {
            // Four bytes carry two pixels, which share one u and one v.
            const uint8_t* p = row + 2 * x;
            const int y0 = yuyv ? p[0] : p[1], y1 = yuyv ? p[2] : p[3];
            const int u = yuyv ? p[1] : p[0], v = yuyv ? p[3] : p[2];
            yuv_to_rgb(y0, u, v, out + 3 * x);
            yuv_to_rgb(y1, u, v, out + 3 * x + 3);
        }
        return true;
    }
    default: return false;
    }
}

}  // namespace

std::string write_image(const ox2::video_frame& frame, const std::string& base_name) {
    const int width = frame.get_width(), height = frame.get_height(), stride = frame.get_stride_in_bytes();
    const int bytes = frame.get_bytes_per_pixel();
    const auto format = frame.get_profile().format();
    const auto* data = static_cast<const uint8_t*>(frame.get_data());
    // Must precede the buffer sizing below, where a negative width would become a huge size_t.
    if (!data || width <= 0 || height <= 0) return {};
    const std::string size = std::to_string(width) + " " + std::to_string(height);

    std::vector<uint8_t> rgb(static_cast<size_t>(3 * width));
    if (rgb_row(format, data, width, rgb.data())) {
        std::vector<uint8_t> pixels;
        pixels.reserve(static_cast<size_t>(3 * width * height));
        for (int y = 0; y < height; ++y) {
            // Rows start stride bytes apart, which may exceed the pixel bytes.
            rgb_row(format, data + static_cast<size_t>(y) * stride, width, rgb.data());
            pixels.insert(pixels.end(), rgb.begin(), rgb.end());
        }
        const std::string name = base_name + ".ppm";
        return write_file(name, "P6\n" + size + "\n255\n", pixels) ? name : std::string();
    }
    if (bytes != 1 && bytes != 2) return {};
    // PGM samples of 16 bits are big-endian.
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(bytes * width * height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            if (bytes == 1) {
                pixels.push_back(row[x]);
            } else {
                // Bytes 0x34 0x12 form 0x1234 and are written as 0x12 0x34.
                const uint16_t sample = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
                pixels.push_back(static_cast<uint8_t>(sample >> 8));
                pixels.push_back(static_cast<uint8_t>(sample & 0xff));
            }
        }
    }
    const std::string name = base_name + ".pgm";
    return write_file(name, "P5\n" + size + "\n" + (bytes == 1 ? "255" : "65535") + "\n", pixels) ? name : std::string();
}
