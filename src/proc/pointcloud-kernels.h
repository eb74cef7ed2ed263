// The point cloud kernels are declared with the camera model in the installed kernel header.
#pragma once
#include "liborvix2/hpp/ox2_kernels.hpp"
