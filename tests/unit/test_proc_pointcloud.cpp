// Point clouds: the exported vertex and texture kernels (vector lanes against the scalar path),
// occlusion removal, and the block with its mapped stream and options.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "liborvix2/hpp/ox2_kernels.hpp"
#include "proc/camera-model.h"
#include "proc/occlusion-filter.h"
#include "simd.h"
#include "unit/log-capture.h"
#include "unit/exception-message.h"
#include "unit/proc-test-support.h"

using namespace liborvix;
using ox2_test::block_under_test;
using ox2_test::frame_maker;

namespace {

// Sixteen floats of guard follow the entries, two registers of eight floats, so a kernel that
// writes a full lane past the end changes at least one of them. The guard value 12345.5 is exact
// in a float, which lets guard_intact() compare with plain inequality.
constexpr size_t guard_floats = 16;
constexpr float guard_value = 12345.5f;

// Output arrays with a guard zone after N entries and a start offset of `misalign` floats.
struct guarded_floats {
    // All storage starts as the guard value, so an entry the kernel leaves unwritten reads 12345.5
    // and shows up in a comparison. Five vertices at offset 3 take 3 + 15 + 16 = 34 floats: the
    // data starts at index 3 and the guard fills 18 to 33.
    guarded_floats(size_t floats, size_t misalign) : storage(misalign + floats + guard_floats, guard_value), offset(misalign), size(floats) {}
    float* data() { return storage.data() + offset; }
    // Only the zone behind the entries is checked; the floats in front of the offset just shift
    // the start address.
    bool guard_intact() const {
        for (size_t i = offset + size; i < storage.size(); ++i)
            if (storage[i] != guard_value) return false;
        return true;
    }
    std::vector<float> values() const { return {storage.begin() + offset, storage.begin() + offset + size}; }
    std::vector<float> storage;
    size_t offset, size;
};

// Caps the kernels' path for one scope, also when an ASSERT returns early. The destructor sets
// avx2 rather than the cap found before, so a nested simd_cap would end the outer one's limit.
struct simd_cap {
    explicit simd_cap(simd_path cap) { limit_simd_path(cap); }
    ~simd_cap() { limit_simd_path(simd_path::avx2); }
};

// Runs the vertex kernel under the given cap and returns three floats per point. The guard check
// is an EXPECT, so a write past the end fails the test while the values still come back for the
// comparison.
std::vector<float> vertices_of(const std::vector<uint16_t>& depth, const std::vector<float>& x_map,
                               const std::vector<float>& y_map, size_t count, size_t misalign, simd_path path) {
    simd_cap cap(path);
    guarded_floats out(3 * count, misalign);
    get_points_sse(depth.data(), static_cast<unsigned>(count), x_map.data(), y_map.data(), 0.001f,
                   reinterpret_cast<float3*>(out.data()));
    EXPECT_TRUE(out.guard_intact());
    return out.values();
}

// Returns 2 * count texture floats followed by 2 * count pixel floats in one vector, so that a
// single same_bits() call compares both outputs of the kernel. Each output has its own guard zone.
std::vector<float> texture_of(const std::vector<float>& points, unsigned width, unsigned height,
                              const ox2_intrinsics& mapped, const ox2_extrinsics& extrinsics, size_t misalign,
                              simd_path path) {
    simd_cap cap(path);
    const size_t count = static_cast<size_t>(width) * height;
    guarded_floats texture(2 * count, misalign);
    guarded_floats pixels(2 * count, misalign);
    get_texture_map_sse(reinterpret_cast<const float3*>(points.data()), width, height, mapped, extrinsics,
                        reinterpret_cast<float2*>(texture.data()), reinterpret_cast<float2*>(pixels.data()));
    EXPECT_TRUE(texture.guard_intact());
    EXPECT_TRUE(pixels.guard_intact());
    auto both = texture.values();
    const auto p = pixels.values();
    both.insert(both.end(), p.begin(), p.end());
    return both;
}

// Compares the bytes, which is stricter than comparing floats: 0 and -0 differ here, and a NaN
// matches only the same NaN. The empty case is answered first, because an empty vector's data()
// may be null and memcmp must not get a null pointer.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// A turn of 0.1 rad about the y axis with an offset on all three axes, so that x and z mix in the
// transform; a pure translation would leave the rotation terms untested.
ox2_extrinsics rotated() {
    const float c = std::cos(0.1f), s = std::sin(0.1f);
    return {{c, 0, -s, 0, 1, 0, s, 0, c}, {0.015f, -0.002f, 0.001f}};
}

}  // namespace

// The scalar path is the reference, and the vector path must match it bit for bit. Counts from 0
// to 41 cover the empty input, whole groups of four and eight, and every remainder after them; 41
// is five groups of eight and one point over.
TEST(PointCloudKernels, VectorLanesGiveTheScalarBitsForEveryCountAndAlignment) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> depth_value(0, 65535);
    std::uniform_real_distribution<float> ray(-1.5f, 1.5f);
    auto mapped = ox2_test::pinhole(1920, 1080, 1380, 960.5f, 540.25f, OX2_DISTORTION_MODIFIED_BROWN_CONRADY);
    const float coefficients[5] = {0.12f, -0.25f, 0.001f, -0.002f, 0.05f};
    std::memcpy(mapped.coeffs, coefficients, sizeof coefficients);
    for (size_t count = 0; count <= 41; ++count) {
        // The eight spare entries give the inputs a zeroed tail behind the counted points and keep
        // the vectors non-empty when count is 0.
        std::vector<uint16_t> depth(count + 8);
        std::vector<float> x_map(count + 8), y_map(count + 8);
        for (size_t i = 0; i < count; ++i) {
            // Every fifth point has no depth. Since 5 shares no factor with 4 or 8, the zeros move
            // through all lane positions as the count grows, and those points later reach the
            // texture kernel with z = 0.
            depth[i] = static_cast<uint16_t>(i % 5 == 0 ? 0 : depth_value(random));
            x_map[i] = ray(random);
            y_map[i] = ray(random);
        }
        // Offsets are in floats, so the outputs start 0, 4 or 12 bytes into their storage. A
        // kernel that relied on aligned stores would fail at 4 and 12.
        for (size_t misalign : {0u, 1u, 3u}) {
            const auto scalar = vertices_of(depth, x_map, y_map, count, misalign, simd_path::scalar);
            const auto vector = vertices_of(depth, x_map, y_map, count, misalign, simd_path::avx2);
            ASSERT_TRUE(same_bits(scalar, vector)) << count << " points, offset " << misalign;
            for (const auto& extrinsics : {ox2_test::translation(0.05f), rotated()}) {
                // Both texture runs read the scalar vertices, so a difference found here comes
                // from the texture kernel alone. The points are laid out as one row, with width =
                // count and height = 1.
                const auto scalar_texture =
                        texture_of(scalar, static_cast<unsigned>(count), 1, mapped, extrinsics, misalign, simd_path::scalar);
                const auto vector_texture =
                        texture_of(scalar, static_cast<unsigned>(count), 1, mapped, extrinsics, misalign, simd_path::avx2);
                ASSERT_TRUE(same_bits(scalar_texture, vector_texture)) << count << " points, offset " << misalign;
            }
        }
    }
}

// Checks that two routes to a vertex agree: deprojecting each pixel directly, and multiplying its
// depth by a ray computed beforehand. Depths are 100 times the index, so index 0 is the point
// without depth.
TEST(PointCloudKernels, VerticesFollowTheRayMapsAndZeroDepthMapsToTheOrigin) {
    const auto in = ox2_test::pinhole(6, 3, 4, 2.5f, 1, OX2_DISTORTION_INVERSE_BROWN_CONRADY);
    std::vector<uint16_t> depth(18);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<uint16_t>(i * 100);
    std::vector<float> x_map, y_map;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 6; ++c) {
            // The rays are stored row by row, as the depth values are: pixel (c, r) is entry r * 6
            // + c. Any other order would pair depths with the wrong rays.
            const float2 ray = deproject_ray(in, static_cast<float>(c), static_cast<float>(r));
            x_map.push_back(ray.x);
            y_map.push_back(ray.y);
        }
    std::vector<float3> direct(18), mapped(18);
    depth_to_points(reinterpret_cast<uint8_t*>(direct.data()), in, depth.data(), 0.001f);
    get_points_sse(depth.data(), 18, x_map.data(), y_map.data(), 0.001f, mapped.data());
    EXPECT_EQ(std::memcmp(direct.data(), mapped.data(), sizeof(float3) * 18), 0);
    EXPECT_EQ(direct[0].z, 0);
    // Index 7 is column 1 of row 1 with a depth of 700. The expected value repeats the
    // multiplication instead of using 0.7f, because the comparison is exact and the product may
    // round differently.
    EXPECT_EQ(direct[7].z, 700 * 0.001f);

    // Texture of the origin is (0, 0); get_texture_map applies FTHETA where the block's kernel
    // maps with a plain pinhole.
    auto fisheye = ox2_test::pinhole(640, 480, 300, 320, 240, OX2_DISTORTION_FTHETA);
    fisheye.coeffs[0] = 1;
    const float3 points[2] = {{0, 0, 0}, {0.2f, 0.1f, 1}};
    float2 texture[2], pixels[2], plain_texture[2], plain_pixels[2];
    get_texture_map(points, 2, 1, fisheye, ox2_test::translation(0), texture, pixels);
    get_texture_map_sse(points, 2, 1, fisheye, ox2_test::translation(0), plain_texture, plain_pixels);
    // The origin has z = 0, so it can't be projected by dividing by z. It gets zero for both
    // outputs, not the principal point (320, 240).
    EXPECT_EQ(texture[0].x, 0);
    EXPECT_EQ(pixels[0].y, 0);
    // At z = 1 the plain pinhole gives 0.2 * 300 + 320 = 380, with no distortion applied. The next
    // two checks show that get_texture_map() follows project() and lands elsewhere.
    EXPECT_EQ(plain_pixels[1].x, 0.2f * 300 + 320);
    EXPECT_EQ(pixels[1].x, project(&fisheye, points[1]).x);
    EXPECT_NE(pixels[1].x, plain_pixels[1].x);
    // The texture coordinate is the pixel divided by the image width, 640 here.
    EXPECT_EQ(texture[1].x, pixels[1].x / 640);
}

// The depth image is 7 x 1, so each case is one row scanned from left to right. Every pixel has
// the same v, and only u and z vary.
TEST(OcclusionFilter, HeuristicScanHidesPointsLeftOfTheRightmostProjection) {
    occlusion_filter filter;
    filter.depth_intrinsics = ox2_test::pinhole(7, 1, 1, 0, 0);
    filter.mode = occlusion_monotonic_scan;
    struct row_case {
        std::vector<float> u, z;
        std::vector<bool> hidden;
    };
    // In the first case u reaches 12 and falls back to 11, which is hidden; the 13 after it is
    // hidden too, and 14 is shown again. In the last case the second 10 lies 0.2 farther and is
    // hidden along with the point after it, while the second 11 is only 0.05 farther than its
    // neighbour and stays.
    const row_case cases[] = {
            {{10, 12, 11, 13, 14, 15, 16}, {1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 0}},
            {{1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0}},
            // A point at z = 0 neither changes nor interrupts the scan.
            {{10, 12, 5, 11, 13, 14, 15}, {1, 1, 0, 1, 1, 1, 1}, {0, 0, 0, 1, 1, 0, 0}},
            // Same projection: hidden when more than 0.1 farther.
            {{10, 10, 11, 11, 12, 13, 14}, {1, 1.2f, 1, 1.05f, 1, 1, 1}, {0, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<float3> points(7);
        // The filter marks a hidden point by zeroing its texture coordinate in place. Starting
        // from 0.5 makes x == 0 a clear sign of that.
        std::vector<float2> pixels(7), texture(7, float2{0.5f, 0.5f});
        for (size_t i = 0; i < 7; ++i) {
            points[i] = {0, 0, c.z[i]};
            pixels[i] = {c.u[i], 3};
        }
        filter.process(points.data(), texture.data(), pixels.data());
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(texture[i].x == 0, c.hidden[i]) << "point " << i;
    }

    // The arrays hold seven valid entries, so the only thing left to refuse is the mode.
    filter.mode = 3;
    std::vector<float3> points(7);
    std::vector<float2> pixels(7), texture(7);
    EXPECT_EQ(ox2_test::message_of([&] { filter.process(points.data(), texture.data(), pixels.data()); }),
              "Unsupported occlusion filter type 3 requested");
}

// The depth image is 3 x 1 and the texel grid 10 x 10. Points that project into the same texel
// compete, and one well behind the nearest loses its texture.
TEST(OcclusionFilter, ExhaustiveSearchHidesPointsBehindTheirTexelsDepth) {
    occlusion_filter filter;
    filter.depth_intrinsics = ox2_test::pinhole(3, 1, 1, 0, 0);
    filter.set_texel_intrinsics(ox2_test::pinhole(10, 10, 1, 0, 0));
    filter.mode = occlusion_exhaustive_search;
    // Runs three points through the filter and reports which were hidden, read from the texture
    // coordinates it zeroed. Both vectors must have three entries to match the 3 x 1 depth image.
    auto run = [&](std::vector<float> z, std::vector<float2> pixels) {
        std::vector<float3> points;
        for (float value : z) points.push_back({0, 0, value});
        std::vector<float2> texture(3, float2{0.5f, 0.5f});
        filter.process(points.data(), texture.data(), pixels.data());
        std::vector<bool> hidden;
        for (const auto& t : texture) hidden.push_back(t.x == 0);
        return hidden;
    };
    // All three points share this fractional pixel position, so they fall into one texel whichever
    // way it is rounded.
    const std::vector<float2> one_texel(3, float2{4.2f, 5.7f});
    // The second point is 0.20 behind the first and is hidden. The third has no depth: it is not
    // hidden, and it does not count as the nearest either, or the point at 1.00 would be hidden as
    // well.
    EXPECT_EQ(run({1.00f, 1.20f, 0}, one_texel), (std::vector<bool>{false, true, false}));
    // The farthest point is 0.08 behind the nearest, which is still within the tolerance.
    EXPECT_EQ(run({1.00f, 1.04f, 1.08f}, one_texel), (std::vector<bool>{false, false, false}));
    // Edges of the texel grid and near-zero depths take no part.
    EXPECT_EQ(run({1, 2, 2}, {{3, 3}, {0, 3}, {3, 0}}), (std::vector<bool>{false, false, false}));
    // Columns and rows run from 0 to 9, so 10 is one past the end. A row-major index for (3, 10)
    // would be 103 in a grid of 100 texels.
    EXPECT_EQ(run({1, 2, 2}, {{3, 3}, {10, 3}, {3, 10}}), (std::vector<bool>{false, false, false}));
    // If 0.00005 counted as a depth, the point at 2 in the same texel would be far behind it and
    // hidden.
    EXPECT_EQ(run({0.00005f, 2, 0}, {{3, 3}, {3, 3}, {3, 3}}), (std::vector<bool>{false, false, false}));
}

namespace {

// A 4x2 depth stream and a 8x4 colour stream 5 cm to its right.
struct cloud_scene {
    // The profiles are created by their member initialisers, which run before this body, so both
    // exist when the extrinsics are registered. The depth-to-colour translation is -0.05 in x,
    // which is where the - 0.05f in the expected texture coordinates comes from.
    cloud_scene() {
        environment::get_instance().get_extrinsics_graph().register_extrinsics(*depth_profile, *color_profile,
                                                                                ox2_test::translation(-0.05f));
    }
    // The default depths put 1000 at pixel (0, 0), which becomes 1 m, and a hole at index 2. Tests
    // use index 0 as the textured point and index 2 as the one without depth.
    frame_interface* depth(std::vector<uint16_t> values = {1000, 1000, 0, 2000, 1500, 1500, 1500, 1500}) {
        return frames.make(depth_profile, values, 4, 2);
    }
    // Three bytes per RGB8 pixel. The tests look at where points land in this image and not at its
    // colours, so a constant fill will do.
    frame_interface* color() {
        return frames.make(color_profile, std::vector<uint8_t>(8 * 4 * 3, 9), 8, 4, OX2_EXTENSION_VIDEO_FRAME);
    }
    frame_interface* both() { return frames.set_of({depth(), color()}); }

    frame_maker frames;
    // Focal length 2 and principal point (1.5, 0.5) give pixel (0, 0) the ray (-0.75, -0.25), from
    // which the expected values below follow.
    std::shared_ptr<video_stream_profile> depth_profile =
            ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(4, 2, 2, 1.5f, 0.5f));
    std::shared_ptr<video_stream_profile> color_profile =
            ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, ox2_test::pinhole(8, 4, 4, 3.5f, 1.5f));
};

// A missing output or one that is not a point cloud throws here and fails the test. The result
// refers into block.outputs, so it must not be used after that output is dropped.
const points& cloud_of(const block_under_test& block, size_t index) {
    return dynamic_cast<const points&>(*block.outputs.at(index).frame);
}

// Looks at x alone, which is enough for this scene: pixel (0, 0) maps to x = 0.0375, so a textured
// cloud has at least one non-zero x.
bool has_texture(const points& cloud) {
    for (size_t i = 0; i < cloud.get_vertex_count(); ++i)
        if (cloud.get_texture_coordinates()[i].x != 0) return true;
    return false;
}

}  // namespace

TEST(PointCloud, VerticesInMetresAndTextureFromTheSecondFrameSetOn) {
    cloud_scene scene;
    block_under_test block(ox2_create_pointcloud(nullptr));
    // Option values are floats, so the stream is named by its unique ID converted to float.
    block.set(OX2_OPTION_TEXTURE_SOURCE, static_cast<float>(scene.color_profile->get_unique_id()));

    block.feed(scene.both());
    ASSERT_EQ(block.outputs.size(), 1u);
    const points& first = cloud_of(block, 0);
    ASSERT_EQ(first.get_vertex_count(), 8u);
    EXPECT_EQ(first.get_vertices()[0].z, 1.0f);
    // This is -0.75, written out in the steps of the deprojection because the comparison is exact.
    EXPECT_EQ(first.get_vertices()[0].x, (0 - 1.5f) / 2 * 1.0f);
    EXPECT_EQ(first.get_vertices()[2].z, 0);
    // The set that first brings the colour frame yields a cloud without texture; the mapping it
    // leaves behind serves the next set.
    EXPECT_FALSE(has_texture(first));
    EXPECT_NE(first.get_stream(), scene.depth_profile);
    EXPECT_EQ(first.get_frame_number(), 1u);

    block.feed(scene.both());
    ASSERT_EQ(block.outputs.size(), 2u);
    const points& second = cloud_of(block, 1);
    const float3 p = second.get_vertices()[0];
    // With p = (-0.75, -0.25, 1) this is ((-0.80 * 4) + 3.5) / 8 = 0.0375 and ((-0.25 * 4) + 1.5)
    // / 4 = 0.125. The translation comes first, then the colour intrinsics, then the division by
    // the image size.
    const float2 expected{((p.x - 0.05f) / p.z * 4 + 3.5f) / 8, (p.y / p.z * 4 + 1.5f) / 4};
    EXPECT_EQ(second.get_texture_coordinates()[0].x, expected.x);
    EXPECT_EQ(second.get_texture_coordinates()[0].y, expected.y);
    EXPECT_EQ(second.get_texture_coordinates()[2].x, 0);  // no depth there
    // The cloud has a stream profile of its own, different from the depth profile, and it is
    // reused while the depth stream stays the same.
    EXPECT_EQ(second.get_stream(), first.get_stream());
}

// map_to's way: a single frame of the mapped stream shows the block its texture (and makes no
// cloud), so the first depth frame after it is textured; a single frame of another stream shows
// nothing. A newly mapped stream takes over the same way.
TEST(PointCloud, ASingleFrameOfTheMappedStreamTexturesTheNextDepthFrame) {
    cloud_scene scene;
    block_under_test block(ox2_create_pointcloud(nullptr));
    auto other = ox2_test::profile_with(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, ox2_test::pinhole(8, 4, 4, 3.5f, 1.5f));
    // The block waits for a frame of this other stream, so the colour frame fed next must leave it
    // without a mapping.
    block.set(OX2_OPTION_TEXTURE_SOURCE, static_cast<float>(other->get_unique_id()));
    block.feed(scene.color());
    block.feed(scene.depth());
    ASSERT_EQ(block.outputs.size(), 1u);
    EXPECT_FALSE(has_texture(cloud_of(block, 0)));

    block.set(OX2_OPTION_TEXTURE_SOURCE, static_cast<float>(scene.color_profile->get_unique_id()));
    block.feed(scene.color());
    // The colour frame alone adds no output; it only sets up the mapping for the depth frame that
    // follows.
    EXPECT_EQ(block.outputs.size(), 1u);
    block.feed(scene.depth());
    ASSERT_EQ(block.outputs.size(), 2u);
    const points& cloud = cloud_of(block, 1);
    // Copied by value because the last check uses it again. The third cloud comes from the same
    // default depths, so its first vertex is the same.
    const float3 p = cloud.get_vertices()[0];
    EXPECT_EQ(cloud.get_texture_coordinates()[0].x, ((p.x - 0.05f) / p.z * 4 + 3.5f) / 8);
    EXPECT_EQ(cloud.get_texture_coordinates()[0].y, (p.y / p.z * 4 + 1.5f) / 4);

    // Another colour stream 5 cm to the depth camera's left.
    environment::get_instance().get_extrinsics_graph().register_extrinsics(*scene.depth_profile, *other,
                                                                            ox2_test::translation(0.05f));
    // The extrinsics are registered before this stream's frame arrives, since the block can't map
    // without them.
    block.set(OX2_OPTION_TEXTURE_SOURCE, static_cast<float>(other->get_unique_id()));
    block.feed(scene.frames.make(other, std::vector<uint8_t>(8 * 4 * 3, 9), 8, 4, OX2_EXTENSION_VIDEO_FRAME));
    block.feed(scene.depth());
    ASSERT_EQ(block.outputs.size(), 3u);
    // The sign of the offset is reversed: (-0.70 * 4 + 3.5) / 8 = 0.0875, against 0.0375 for the
    // first colour stream.
    EXPECT_EQ(cloud_of(block, 2).get_texture_coordinates()[0].x, ((p.x + 0.05f) / p.z * 4 + 3.5f) / 8);
}

TEST(PointCloud, MappedStreamChangesOnlyBeyondAMillionthAndOnlyWhenItsFrameArrives) {
    cloud_scene scene;
    block_under_test block(ox2_create_pointcloud(nullptr));
    const float id = static_cast<float>(scene.color_profile->get_unique_id());
    block.set(OX2_OPTION_TEXTURE_SOURCE, id);
    // Two sets leave the mapping in place and take outputs 0 and 1, so the depth frames below are
    // outputs 2 and 3.
    block.feed(scene.both());
    block.feed(scene.both());
    // This step is half the bound of a millionth, so the setting still names the same stream and a
    // depth frame on its own keeps its texture.
    block.set(OX2_OPTION_TEXTURE_SOURCE, id + 0.0000005f);
    block.feed(scene.depth());
    EXPECT_TRUE(has_texture(cloud_of(block, 2)));

    // Another stream: the old mapping stays in use until a frame of the new one arrives.
    block.set(OX2_OPTION_TEXTURE_SOURCE, id + 1000);
    block.feed(scene.depth());
    EXPECT_TRUE(has_texture(cloud_of(block, 3)));
    // The refusal text is compared letter for letter, including the missing space after the value.
    EXPECT_EQ(block.refusal(OX2_OPTION_TEXTURE_SOURCE, -1), "Given value -1is outside valid range!");
}

TEST(PointCloud, UnmappedCloudsCarryZeroTextureAndOnlyZ16DepthIsTakenAlone) {
    cloud_scene scene;
    block_under_test block(ox2_create_pointcloud(nullptr));
    // No texture source was set, so even the cloud that follows a colour frame stays without
    // texture.
    block.feed(scene.both());
    block.feed(scene.depth());
    ASSERT_EQ(block.outputs.size(), 2u);
    EXPECT_FALSE(has_texture(cloud_of(block, 1)));

    auto raw = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Y16, ox2_test::pinhole(4, 2, 2, 1.5f, 0.5f));
    // A Y16 depth frame on its own makes no cloud, yet the same kind of frame inside a set does,
    // as the next feed shows.
    block.feed(scene.frames.make(raw, std::vector<uint16_t>(8, 5), 4, 2));
    EXPECT_EQ(block.outputs.size(), 2u);
    block.feed(scene.frames.set_of({scene.frames.make(raw, std::vector<uint16_t>(8, 5), 4, 2), scene.color()}));
    EXPECT_EQ(block.outputs.size(), 3u);

    // A depth frame from a sensor that states no units gives no cloud.
    ox2_test::log_capture log;
    // The sensor is replaced by one without depth units, so there is no scale to turn raw values
    // into metres. The block logs this and adds no output.
    auto lone = scene.depth();
    lone->set_sensor(std::make_shared<ox2_test::fake_sensor>());
    auto other_profile = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(4, 2, 2, 1.5f, 0.5f));
    lone->set_stream(other_profile);
    block.feed(lone);
    EXPECT_EQ(block.outputs.size(), 3u);
    EXPECT_TRUE(ox2_test::logged(log, "states its depth units"));

    // A frame smaller than its profile says is skipped with a warning.
    block.feed(scene.frames.make(scene.depth_profile, std::vector<uint16_t>(4, 5), 4, 1));
    EXPECT_EQ(block.outputs.size(), 3u);
}

TEST(PointCloud, OcclusionOptionRefusesFractionsAndKeepsWhatItStored) {
    cloud_scene scene;
    block_under_test block(ox2_create_pointcloud(nullptr));
    // Only whole modes are accepted. The refused 1.5 leaves the stored value alone, so the option
    // still reads 1 afterwards.
    EXPECT_EQ(block.refusal(OX2_OPTION_FILTER_MAGNITUDE, 1.5f),
              "Unsupported occlusion filtering requiested 1.5 is out of range.");
    EXPECT_EQ(block.get(OX2_OPTION_FILTER_MAGNITUDE), 1);
    EXPECT_STREQ(ox2_get_option_value_description(reinterpret_cast<ox2_options*>(block.block), OX2_OPTION_FILTER_MAGNITUDE, 2, nullptr),
                 "Exhaustive");
    EXPECT_STREQ(ox2_get_option_description(reinterpret_cast<ox2_options*>(block.block), OX2_OPTION_TEXTURE_SOURCE, nullptr),
                 "Mapped stream ID");
    // With mode 2 the second set goes through the exhaustive search on a mapped cloud. Only the
    // number of outputs is checked here; the hiding itself is covered by the OcclusionFilter
    // tests.
    block.set(OX2_OPTION_FILTER_MAGNITUDE, 2);
    block.set(OX2_OPTION_TEXTURE_SOURCE, static_cast<float>(scene.color_profile->get_unique_id()));
    block.feed(scene.both());
    block.feed(scene.both());
    EXPECT_EQ(block.outputs.size(), 2u);
}

TEST(PointCloud, CloudsThatLoseTheirMappingCarryZeroTexture) {
    cloud_scene scene;
    block_under_test block(ox2_create_pointcloud(nullptr));
    block.set(OX2_OPTION_TEXTURE_SOURCE, static_cast<float>(scene.color_profile->get_unique_id()));
    block.feed(scene.both());
    block.feed(scene.both());
    ASSERT_TRUE(has_texture(cloud_of(block, 1)));
    block.outputs.clear();  // the textured clouds go back to the pool
    // A restarted depth stream without extrinsics to the colour stream: no mapping any more.
    auto restarted = ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, ox2_test::pinhole(4, 2, 2, 1.5f, 0.5f));
    // Every depth is 1200, so a hole can't explain a zero coordinate. Several frames are fed
    // because a recycled cloud may still hold the old coordinates, and each output has to be
    // zeroed afresh.
    for (int n = 0; n < 3; ++n) block.feed(scene.frames.make(restarted, std::vector<uint16_t>(8, 1200), 4, 2));
    for (const auto& cloud : block.outputs) EXPECT_FALSE(has_texture(dynamic_cast<const points&>(*cloud.frame)));
}

// Ties the whole block to the plain kernel: depth_to_points() gives the expected bits, and the
// block must reproduce them on the scalar and the vector path, with and without a distortion
// model.
TEST(PointCloud, BlockVerticesAreTheKernelsBitsOnEveryPath) {
    std::mt19937 random(17);
    for (ox2_distortion model : {OX2_DISTORTION_NONE, OX2_DISTORTION_INVERSE_BROWN_CONRADY}) {
        auto in = ox2_test::pinhole(13, 5, 7.5f, 6.25f, 2.5f, model);
        in.coeffs[0] = 0.1f;
        in.coeffs[3] = 0.02f;
        // 65 points are eight groups of eight and one over, so the vector path has a remainder to
        // handle.
        std::vector<uint16_t> depth(13 * 5);
        // About a quarter of the pixels have no depth. The rest take the low 16 bits of a second
        // draw and so spread over the whole range.
        for (auto& d : depth) d = static_cast<uint16_t>(random() % 4 == 0 ? 0 : random());
        std::vector<float3> expected(depth.size());
        depth_to_points(reinterpret_cast<uint8_t*>(expected.data()), in, depth.data(), 0.001f);
        for (simd_path path : {simd_path::scalar, simd_path::avx2}) {
            // The cap is set before the block is created, so it covers both the block's set-up and
            // its processing. Each path gets a fresh block, and nothing computed on one path
            // carries over to the other.
            simd_cap cap(path);
            frame_maker frames;
            block_under_test block(ox2_create_pointcloud(nullptr));
            block.feed(frames.make(ox2_test::profile_with(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, in), depth, 13, 5));
            ASSERT_EQ(block.outputs.size(), 1u);
            const auto& cloud = cloud_of(block, 0);
            EXPECT_EQ(std::memcmp(cloud.get_vertices(), expected.data(), expected.size() * sizeof(float3)), 0)
                    << "model " << model;
        }
    }
}
