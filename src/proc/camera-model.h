// The pinhole camera with its lens models, shared by the point cloud and align kernels. Every
// function is written once here so that the scalar paths and the vector lanes (which repeat the
// arithmetic operation by operation) give the same bits.
#pragma once
#include "liborvix2/h/ox2_geometry.h"
#include "liborvix2/hpp/ox2_kernels.hpp"
#include "proc/lanes.h"

namespace liborvix {

// The ray through pixel (u, v) at depth 1: (x', y'). Undoes INVERSE_BROWN_CONRADY; every other
// model is a plain pinhole.
inline float2 deproject_ray(const ox2_intrinsics& in, float u, float v) {
    const float x = (u - in.ppx) / in.fx;
    const float y = (v - in.ppy) / in.fy;
    if (in.model != OX2_DISTORTION_INVERSE_BROWN_CONRADY) return {x, y};
    const float* c = in.coeffs;
    const float r2 = x * x + y * y;
    const float f = 1 + c[0] * r2 + c[1] * r2 * r2 + c[4] * r2 * r2 * r2;
    const float ux = x * f + 2 * c[2] * x * y + c[3] * (r2 + 2 * x * x);
    const float uy = y * f + 2 * c[3] * x * y + c[2] * (r2 + 2 * y * y);
    return {ux, uy};
}

// The point seen at pixel (u, v) at depth `depth` metres.
inline float3 deproject_pixel(const ox2_intrinsics& in, float u, float v, float depth) {
    const float2 ray = deproject_ray(in, u, v);
    return {ray.x * depth, ray.y * depth, depth};
}

// The formulas below are inlined wherever they are used, also without optimisation: a vector
// kernel of a wider target (lanes8) must never call them as functions of the baseline target,
// which would pass its lanes in another way than the operators it calls expect.
#define OX2_FORMULA __attribute__((always_inline)) inline

// The point (X, Y, Z) carried by the extrinsics, in place; F is float or lanes.
template <class F>
OX2_FORMULA void transform_xyz(const ox2_extrinsics& e, F& X, F& Y, F& Z) {
    const float* r = e.rotation;
    const float* t = e.translation;
    const F tx = r[0] * X + r[3] * Y + r[6] * Z + t[0];
    const F ty = r[1] * X + r[4] * Y + r[7] * Z + t[1];
    const F tz = r[2] * X + r[5] * Y + r[8] * Z + t[2];
    X = tx;
    Y = ty;
    Z = tz;
}

inline float3 transform_point(const ox2_extrinsics& e, const float3& p) {
    float3 q = p;
    transform_xyz(e, q.x, q.y, q.z);
    return q;
}

// The normalised image coordinates (x, y) = (X / Z, Y / Z) with MODIFIED_BROWN_CONRADY applied; F
// is float or lanes.
template <class F>
OX2_FORMULA void modified_brown_conrady(const float* c, F& x, F& y) {
    const F r2 = x * x + y * y;
    const F f = 1.0f + c[0] * r2 + c[1] * r2 * r2 + c[4] * r2 * r2 * r2;
    const F xf = x * f;
    const F yf = y * f;
    x = xf + 2.0f * c[2] * xf * yf + c[3] * (r2 + 2.0f * xf * xf);
    y = yf + 2.0f * c[3] * xf * yf + c[2] * (r2 + 2.0f * yf * yf);
}

// Pixel and texture coordinate of a point (X, Y, Z) of the depth camera in the mapped image, as
// the point cloud maps it: MODIFIED_BROWN_CONRADY applied, every other model a plain pinhole. A
// point at Z = 0 maps to (0, 0) for both.
template <class F>
struct texel {
    F px, py, u, v;
};

// The pixel of (X, Y, Z) with MODIFIED_BROWN_CONRADY applied and every other model (FTHETA
// included) a plain pinhole.
template <class F>
OX2_FORMULA void project_without_ftheta(const ox2_intrinsics& in, F X, F Y, F Z, F& px, F& py) {
    F x = X / Z;
    F y = Y / Z;
    if (in.model == OX2_DISTORTION_MODIFIED_BROWN_CONRADY) modified_brown_conrady(in.coeffs, x, y);
    px = x * in.fx + in.ppx;
    py = y * in.fy + in.ppy;
}

template <class F>
inline texel<F> map_to_texel(const ox2_intrinsics& mapped, const ox2_extrinsics& e, F X, F Y, F Z) {
    F tx = X, ty = Y, tz = Z;
    transform_xyz(e, tx, ty, tz);
    F px, py;
    project_without_ftheta(mapped, tx, ty, tz, px, py);
    const F u = px / static_cast<float>(mapped.width);
    const F v = py / static_cast<float>(mapped.height);
    return {zero_where_zero(Z, px), zero_where_zero(Z, py), zero_where_zero(Z, u), zero_where_zero(Z, v)};
}

// Projection with MODIFIED_BROWN_CONRADY and FTHETA applied, every other model a plain pinhole.
float2 project_point(const ox2_intrinsics& in, const float3& p);

}  // namespace liborvix
