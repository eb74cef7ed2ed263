/* Geometry records: camera intrinsics, motion-sensor intrinsics, rigid transforms between streams
 * and the pose sample of a pose stream. */
#ifndef LIBORVIX2_OX2_GEOMETRY_H
#define LIBORVIX2_OX2_GEOMETRY_H

#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Projection of a video stream: pixel size, principal point and focal lengths in pixels, and the
 * distortion model with its five coefficients. */
typedef struct ox2_intrinsics {
    int width;
    int height;
    float ppx;
    float ppy;
    float fx;
    float fy;
    ox2_distortion model;
    float coeffs[5];
} ox2_intrinsics;

/* Correction of a motion sensor: a 3x4 row-major matrix (scale on the diagonal, cross-axis terms,
 * bias in the last column), then the noise and bias variances per axis. */
typedef struct ox2_motion_device_intrinsic {
    float data[3][4];
    float noise_variances[3];
    float bias_variances[3];
} ox2_motion_device_intrinsic;

/* Rigid transform from one stream's coordinates to another's: p' = R p + t, with the 3x3 rotation R
 * stored column by column (rotation[3 * column + row]) and the translation t in metres. */
typedef struct ox2_extrinsics {
    float rotation[9];
    float translation[3];
} ox2_extrinsics;

typedef struct ox2_vector {
    float x, y, z;
} ox2_vector;

typedef struct ox2_quaternion {
    float x, y, z, w;
} ox2_quaternion;

/* One sample of a pose stream. */
typedef struct ox2_pose {
    ox2_vector translation;
    ox2_vector velocity;
    ox2_vector acceleration;
    ox2_quaternion rotation;
    ox2_vector angular_velocity;
    ox2_vector angular_acceleration;
    unsigned int tracker_confidence;
    unsigned int mapper_confidence;
} ox2_pose;

#ifdef __cplusplus
}
#endif
#endif
