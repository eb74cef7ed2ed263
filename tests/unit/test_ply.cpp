// Point frames and their export to PLY, read back with a small parser of the test's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "exceptions.h"
#include "points.h"
#include "unit/frame-fakes.h"
#include "unit/scratch-file.h"

using namespace liborvix;
using ox2_test::as;

namespace {

// Builds point clouds in memory, exports them to PLY files and parses those files again, so header
// text, body size and vertex values are checked from the bytes on disk. A cloud fills the frame,
// the export writes to a scratch file, and read_ply turns that file into a ply_file for comparison
// with plain_header. Textures whose bytes count upwards let an expected colour be worked out from
// a byte offset. The later tests cover colour look-up at its edges, textures that are refused, and
// files that cannot be written.
struct ply_vertex {
    float x, y, z;
    uint8_t r = 0, g = 0, b = 0;
};

// body_bytes is measured from the file and not from the parsed vertices, so surplus or missing
// bytes show even when the vertex count looks right.
struct ply_file {
    std::vector<std::string> header;
    std::vector<ply_vertex> vertices;
    size_t body_bytes = 0;
};

// Splits header and body, then reads the body as the header describes it.
ply_file read_ply(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ply_file ply;
    size_t at = 0;
    // Leaves `at` on the first byte after the newline of end_header, which is where the binary
    // body starts. A last line without a newline ends the search.
    while (at < content.size()) {
        const size_t end = content.find('\n', at);
        if (end == std::string::npos) break;
        ply.header.push_back(content.substr(at, end - at));
        at = end + 1;
        if (ply.header.back() == "end_header") break;
    }
    size_t count = 0;
    bool coloured = false;
    for (const auto& line : ply.header) {
        // The prefix is 15 characters long, so substr(15) starts at the number.
        if (line.rfind("element vertex ", 0) == 0) count = std::stoul(line.substr(15));
        if (line == "property uchar red") coloured = true;
    }
    ply.body_bytes = content.size() - at;
    // Three 4-byte floats make 12 bytes; one byte each for red, green and blue makes 15.
    const size_t record = coloured ? 15 : 12;
    // Both conditions are needed: a body shorter than the header promises yields fewer vertices
    // instead of a read past the end of the content.
    for (size_t i = 0; i < count && at + record <= content.size(); ++i, at += record) {
        ply_vertex v;
        // Copied bytewise because records of 15 bytes leave the floats unaligned. The values come
        // out right on a little-endian host, matching the declared format.
        std::memcpy(&v.x, content.data() + at, 4);
        std::memcpy(&v.y, content.data() + at + 4, 4);
        std::memcpy(&v.z, content.data() + at + 8, 4);
        if (coloured) {
            v.r = static_cast<uint8_t>(content[at + 12]);
            v.g = static_cast<uint8_t>(content[at + 13]);
            v.b = static_cast<uint8_t>(content[at + 14]);
        }
        ply.vertices.push_back(v);
    }
    return ply;
}

// Two tests depend on the order here: the vertex count is looked up at index 3, and the colour
// properties are inserted just before the last line.
const std::vector<std::string> plain_header = {
    "ply",
    "format binary_little_endian 1.0",
    "comment pointcloud saved from liborvix2",
    "element vertex 2",
    "property float32 x",
    "property float32 y",
    "property float32 z",
    "end_header",
};

struct cloud {
    explicit cloud(std::vector<float3> vertices, std::vector<float2> coordinates = {}) {
        // The storage must have its final size before the copies below, which write through
        // pointers into it.
        frame.data.resize(vertices.size() * points::bytes_per_point);
        // Missing coordinates become (0, 0) and surplus ones are cut, so both copies cover the
        // same number of points.
        coordinates.resize(vertices.size(), float2{0, 0});
        // An empty vector may hand out a null data pointer, which memcpy must not be given.
        if (vertices.empty()) return;
        std::memcpy(frame.get_vertices(), vertices.data(), vertices.size() * sizeof(float3));
        std::memcpy(frame.get_texture_coordinates(), coordinates.data(), coordinates.size() * sizeof(float2));
    }
    points frame;
};

// A texture of `width` x `height` pixels of `bpp` bits, each pixel's bytes counting up from `seed`.
frame_holder texture(frame_source& source, int width, int height, int bpp, uint8_t seed = 1) {
    // Rows have no padding: 2 pixels of 24 bits give a stride of 6 bytes.
    const int stride = width * bpp / 8;
    frame_holder f(source.alloc_frame(OX2_EXTENSION_VIDEO_FRAME, static_cast<size_t>(stride) * height, {}, true));
    auto video = as<video_frame>(f.frame);
    video->assign(width, height, stride, bpp);
    // The cast wraps at 256, so byte i holds (seed + i) mod 256 and expectations need the same
    // cast.
    for (size_t i = 0; i < video->data.size(); ++i) video->data[i] = static_cast<uint8_t>(seed + i);
    return f;
}

}  // namespace

TEST(Ply, PointsAtTheOriginAreLeftOut) {
    ox2_test::scratch_file file("ox2-ply");
    cloud c({{1, 2, 3}, {0, 0, 0}, {-4, 5.5f, -6}});
    c.frame.export_to_ply(file.path(), frame_holder());
    auto ply = read_ply(file.path());
    EXPECT_EQ(ply.header, plain_header);
    EXPECT_EQ(ply.body_bytes, 24u);
    ASSERT_EQ(ply.vertices.size(), 2u);
    EXPECT_EQ(ply.vertices[1].x, -4.f);
    EXPECT_EQ(ply.vertices[1].y, 5.5f);
    EXPECT_EQ(ply.vertices[1].z, -6.f);
}

TEST(Ply, TexturedExportAddsColourProperties) {
    ox2_test::scratch_file file("ox2-ply");
    auto source = ox2_test::make_source();
    auto rgb_texture = texture(*source, 2, 2, 24);
    // The dropped origin sits between the kept points, so the second vertex written must still
    // take the third coordinate. Pairing by output position would give it pixel (0, 0), with red 1
    // instead of 10.
    cloud c({{1, 2, 3}, {0, 0, 0}, {4, 5, 6}}, {{0, 0}, {0, 0}, {1, 1}});
    c.frame.export_to_ply(file.path(), rgb_texture);
    auto ply = read_ply(file.path());
    std::vector<std::string> header = plain_header;
    header.insert(header.end() - 1, {"property uchar red", "property uchar green", "property uchar blue"});
    EXPECT_EQ(ply.header, header);
    EXPECT_EQ(ply.body_bytes, 30u);
    ASSERT_EQ(ply.vertices.size(), 2u);
    EXPECT_EQ(ply.vertices[0].r, 1);  // pixel (0, 0)
    EXPECT_EQ(ply.vertices[0].b, 3);
    EXPECT_EQ(ply.vertices[1].r, 1 + 9);  // pixel (1, 1): stride 6 + 3
    EXPECT_EQ(ply.vertices[1].b, 3 + 9);
}

// A point stays when a coordinate exceeds the tolerance in magnitude, whatever its sign. A NaN
// beside zeros does not count as exceeding it, and an empty cloud still produces a full header
// with no body.
TEST(Ply, VertexCountsAtTheToleranceAndEmptyClouds) {
    const float nearest_to_tolerance = 0.000001f;  // slightly below 0.000001
    struct row {
        std::vector<float3> vertices;
        size_t kept;
    } rows[] = {
        {{{nearest_to_tolerance, -nearest_to_tolerance, 0}}, 0},
        {{{0, -0.000002f, 0}}, 1},
        {{{0, 0, std::numeric_limits<float>::quiet_NaN()}}, 0},
        {{}, 0},
    };
    for (const auto& r : rows) {
        ox2_test::scratch_file file("ox2-ply");
        cloud c(r.vertices);
        c.frame.export_to_ply(file.path(), frame_holder());
        auto ply = read_ply(file.path());
        EXPECT_EQ(ply.header[3], "element vertex " + std::to_string(r.kept));
        EXPECT_EQ(ply.body_bytes, r.kept * 12);
    }
    points too_short;
    // One point takes 20 bytes, three floats of position and two of texture coordinates, so 19
    // bytes hold no whole point.
    too_short.data.resize(19);
    EXPECT_EQ(too_short.get_vertex_count(), 0u);
}

TEST(Ply, TextureLookUpClampsAndGreyPixelsReadOnlyTheirOwnByte) {
    auto source = ox2_test::make_source();
    auto wide = texture(*source, 640, 2, 24, 0);
    // Column 320 starts at byte 960, which wraps to 192.
    EXPECT_EQ(get_texcolor(wide, 0.5f, 0).r, static_cast<uint8_t>(320 * 3));
    EXPECT_EQ(get_texcolor(wide, -0.3f, 0.2f).r, 0);
    // A coordinate of 1.0 would fall one past the edge and is held at column 639, row 1: byte 1920
    // + 1917 = 3837, which wraps to 253.
    const auto corner = get_texcolor(wide, 1.0f, 1.0f);
    EXPECT_EQ(corner.r, static_cast<uint8_t>(640 * 3 + 639 * 3));
    // NaN ends up in column 0 and the huge value in the last row, so the byte read is 1920,
    // wrapped to 128.
    EXPECT_EQ(get_texcolor(wide, std::numeric_limits<float>::quiet_NaN(), 1e30f).r,
              static_cast<uint8_t>(640 * 3));

    // The last pixel of an 8-bit texture: reading three bytes would pass the end of the frame.
    auto grey = texture(*source, 4, 4, 8, 100);
    const auto last = get_texcolor(grey, 1, 1);
    EXPECT_EQ(last.r, 115);
    EXPECT_EQ(last.g, 115);
    EXPECT_EQ(last.b, 115);
    auto depth16 = texture(*source, 4, 4, 16, 0);
    // The last pixel starts at 3 * 8 + 3 * 2 = 30, and red is the first of its two bytes.
    EXPECT_EQ(get_texcolor(depth16, 1, 1).r, 30);
}

TEST(Ply, UnusableTexturesAreRefusedBeforeTheFileIsTouched) {
    auto source = ox2_test::make_source();
    frame_holder motion(source->alloc_frame(OX2_EXTENSION_MOTION_FRAME, 12, {}, true));
    auto no_width = texture(*source, 4, 4, 24);
    // Only the width is made unusable; stride, height and the 48 bytes of data stay as they were.
    as<video_frame>(no_width.frame)->assign(0, 4, 12, 24);
    auto short_data = texture(*source, 4, 4, 24);
    as<video_frame>(short_data.frame)->data.resize(10);
    cloud c({{1, 1, 1}}, {{1, 1}});

    struct row {
        const char* what;
        const frame_holder* texture;
    } rows[] = {{"not a video frame", &motion}, {"no width", &no_width}, {"data shorter than the image", &short_data}};
    for (const auto& r : rows) {
        ox2_test::scratch_file file("ox2-ply");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the export starts.
        std::ofstream(file.path()) << "earlier content";
        EXPECT_THROW(c.frame.export_to_ply(file.path(), *r.texture), invalid_value_exception) << r.what;
        std::ifstream in(file.path());
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Opening the file for writing would have emptied it, so the surviving text proves that
        // the texture is checked first.
        EXPECT_EQ(content, "earlier content") << r.what;
    }
    try {
        get_texcolor(motion, 0, 0);
        ADD_FAILURE() << "a motion frame expected to be refused as texture";
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "frame must be video frame");
    }
}

TEST(Ply, FileThatCannotBeWrittenIsAnIoError) {
    cloud c({{1, 1, 1}});
    EXPECT_THROW(c.frame.export_to_ply("/nonexistent-directory/cloud.ply", frame_holder()), io_exception);
    // This device can be opened but fails writes for lack of space, which tests the write path and
    // not the opening. Systems without it skip the part.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_THROW(c.frame.export_to_ply("/dev/full", frame_holder()), io_exception);
        // With no points just the short header is written; it can wait in the stream's buffer, so
        // the error may appear only when that is flushed.
        cloud empty({});
        EXPECT_THROW(empty.frame.export_to_ply("/dev/full", frame_holder()), io_exception);
    }
}
