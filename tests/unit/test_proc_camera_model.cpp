// The camera model and the typed block options.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "liborvix2/hpp/ox2_kernels.hpp"
#include "proc/camera-model.h"
#include "proc/ptr-option.h"
#include "unit/exception-message.h"
#include "unit/proc-test-support.h"

using namespace liborvix;

namespace {
// Checks projection, deprojection and ptr_option against fixed expected numbers. with_model
// supplies the lens for the distortion cases: 640x480, focal length 600, centre (320, 240), with
// the listed coefficients written from index 0, so a list must not be longer than coeffs. The
// camera tests call the functions directly and keep no state. The option tests bind a ptr_option
// to a local atomic, which must outlive it, and their steps run in order because each check sees
// the value the last accepted set left behind.
ox2_intrinsics with_model(ox2_distortion model, std::initializer_list<float> c) {
    auto in = ox2_test::pinhole(640, 480, 600, 320, 240, model);
    size_t i = 0;
    for (float value : c) in.coeffs[i++] = value;
    return in;
}
}  // namespace

TEST(CameraModel, ProjectsAndDeprojectsUnderEachModel) {
    const float3 point{0.75f, 0.3f, 1.5f};
    const auto none = with_model(OX2_DISTORTION_NONE, {});
    // (620 - 320) / 600 * 1.5 = 0.75; row 240 is the centre row, so y is 0.
    const float3 p = deproject_pixel(none, 620, 240, 1.5f);
    EXPECT_NEAR(p.x, 0.75f, 1e-3);
    EXPECT_NEAR(p.y, 0, 1e-3);
    EXPECT_EQ(p.z, 1.5f);

    const auto modified = with_model(OX2_DISTORTION_MODIFIED_BROWN_CONRADY, {0.1f, 0, 0.01f, 0.02f, 0});
    // The point normalises to (0.5, 0.2), so r2 = 0.29 and the radial factor is 1.029. The
    // expected x needs the tangential terms to use the already scaled 0.5145 and 0.2058 but the
    // unscaled r2: 0.5145 + 0.0021 + 0.0164 = 0.5330, and 0.5330 * 600 + 320 = 639.80.
    const float2 distorted = project(&modified, point);
    EXPECT_NEAR(distorted.x, 639.8037, 1e-3);
    EXPECT_NEAR(distorted.y, 368.2695, 1e-3);

    const auto inverse = with_model(OX2_DISTORTION_INVERSE_BROWN_CONRADY, {0.1f, 0, 0.01f, 0.02f, 0});
    // Here the tangential terms use the unscaled (0.5, 0.3): with r2 = 0.34, x is 0.517 + 0.003 +
    // 0.0168 = 0.5368, times depth 2 = 1.0736. Using scaled values, as the modified model does,
    // would miss the tolerance.
    const float3 undone = deproject_pixel(inverse, 620, 420, 2);
    EXPECT_NEAR(undone.x, 1.0736, 1e-3);
    EXPECT_NEAR(undone.y, 0.6428, 1e-3);
    EXPECT_EQ(undone.z, 2);

    const auto ftheta = with_model(OX2_DISTORTION_FTHETA, {1});
    const float2 fisheye = project(&ftheta, point);
    EXPECT_NEAR(fisheye.x, 616.2783, 1e-3);
    EXPECT_NEAR(fisheye.y, 358.5113, 1e-3);

    // BROWN_CONRADY is handled as a plain pinhole both ways, and inverse Brown-Conrady does not
    // distort a projection.
    const auto brown = with_model(OX2_DISTORTION_BROWN_CONRADY, {0.1f, 0.2f, 0.01f, 0.02f, 0.3f});
    const float2 plain = project(&none, point);
    EXPECT_EQ(project(&brown, point).x, plain.x);
    EXPECT_EQ(project(&brown, point).y, plain.y);
    EXPECT_EQ(project(&inverse, point).x, plain.x);
    EXPECT_EQ(deproject_pixel(brown, 620, 420, 2).x, deproject_pixel(none, 620, 420, 2).x);

    // Negative zero compares equal to 0, so only signbit can show that the sign of the
    // multiplication survives at depth 0.
    const float3 zero = deproject_pixel(none, 17, 400, 0);
    EXPECT_EQ(zero.x, 0);
    EXPECT_TRUE(std::signbit(zero.x));  // (17 - 320) / 600 * 0
    EXPECT_FALSE(std::signbit(zero.y));
    EXPECT_EQ(zero.z, 0);
}

TEST(CameraModel, TransformsAndTurnsPixelsIntoTextureCoordinates) {
    const ox2_extrinsics identity = ox2_test::translation(0);
    const float3 p{1, -2, 3};
    const float3 same = transform(&identity, p);
    EXPECT_EQ(same.x, 1);
    EXPECT_EQ(same.y, -2);
    EXPECT_EQ(same.z, 3);
    // 90 degrees about z (columns stored first), then a shift.
    const ox2_extrinsics turn{{0, 1, 0, -1, 0, 0, 0, 0, 1}, {0.5f, 0, 0}};
    // x = 0 * 1 + (-1) * (-2) + 0.5 = 2.5; reading the matrix by rows would give -1.5.
    const float3 turned = transform(&turn, p);
    EXPECT_EQ(turned.x, 2.5f);
    EXPECT_EQ(turned.y, 1);
    EXPECT_EQ(turned.z, 3);

    const auto in = ox2_test::pinhole(640, 480, 600, 320, 240);
    const float2 t = pixel_to_texcoord(&in, {320, 120});
    EXPECT_EQ(t.x, 0.5f);
    EXPECT_EQ(t.y, 0.25f);
    const float2 projected = project_to_texcoord(&in, {0, 0, 1});
    EXPECT_EQ(projected.x, 0.5f);
    EXPECT_EQ(projected.y, 0.5f);
}

TEST(PtrOption, ConvertsThenChecksTheRangeOfItsType) {
    std::atomic<int> i{0};
    ptr_option<int> int_option(0, 8, 1, 0, &i, "int");
    int_option.set(2.7f);
    EXPECT_EQ(int_option.query(), 2);
    // Conversion comes before the range check, so 8.9 becomes 8 and passes, and -0.5 below becomes
    // 0.
    int_option.set(8.9f);
    EXPECT_EQ(i, 8);
    EXPECT_EQ(ox2_test::message_of([&] { int_option.set(9); }), "Given value 9is outside valid range!");
    EXPECT_EQ(i, 8);
    int_option.set(-0.5f);
    EXPECT_EQ(i, 0);
    EXPECT_THROW(int_option.set(3e9f), invalid_value_exception);

    std::atomic<unsigned char> u{1};
    ptr_option<unsigned char> byte_option(1, 8, 1, 1, &u, "byte");
    // 257 would wrap to 1 in an unsigned char and look valid, so it has to be refused as a float;
    // 0.5 converts to 0, under the minimum of 1.
    EXPECT_THROW(byte_option.set(257), invalid_value_exception);
    EXPECT_THROW(byte_option.set(0.5f), invalid_value_exception);
    EXPECT_THROW(byte_option.set(-3), invalid_value_exception);
    EXPECT_EQ(u, 1);

    std::atomic<bool> b{false};
    ptr_option<bool> bool_option(false, true, true, false, &b, "bool");
    bool_option.set(0.5f);
    EXPECT_EQ(bool_option.query(), 1);
    bool_option.set(0);
    EXPECT_EQ(bool_option.query(), 0);

    std::atomic<float> f{0};
    ptr_option<float> float_option(0, 16, 0.1f, 0, &f, "float");
    float_option.set(16);
    EXPECT_EQ(f, 16);
    EXPECT_THROW(float_option.set(16.0001f), invalid_value_exception);
    // Every ordered comparison with NaN is false, so a test for "below min or above max" alone
    // would let it through.
    EXPECT_THROW(float_option.set(std::numeric_limits<float>::quiet_NaN()), invalid_value_exception);
    EXPECT_EQ(f, 16);
    const auto range = float_option.get_range();
    EXPECT_EQ(range.max, 16);
    EXPECT_EQ(range.step, 0.1f);
}

TEST(PtrOption, NamesValuesAndKeepsTheValueAThrowingActionRefused) {
    std::atomic<int> i{0};
    ptr_option<int> option(0, 8, 1, 0, &i, "levels");
    for (int v = 0; v <= 8; ++v) option.set_description(static_cast<float>(v), "level " + std::to_string(v));
    EXPECT_STREQ(option.get_value_description(1), "level 1");
    // Descriptions are found by the exact value; 1.5 is not truncated to 1 as set would do.
    EXPECT_EQ(option.get_value_description(1.5f), nullptr);
    EXPECT_EQ(option.get_value_description(std::nanf("")), nullptr);  // not the first entry's text
    EXPECT_STREQ(option.get_description(), "levels");

    option.on_set([](float) { throw invalid_value_exception("refused"); });
    EXPECT_EQ(ox2_test::message_of([&] { option.set(5); }), "refused");
    // The value is stored before the action runs, so an exception from the action reaches the
    // caller but does not roll the 5 back.
    EXPECT_EQ(option.query(), 5);
}
