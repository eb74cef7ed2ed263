// The align kernels over images whose rows may carry padding; the exported kernels of the
// installed header are these over packed rows.
#pragma once
#include "liborvix2/hpp/ox2_kernels.hpp"
#include "proc/image-rows.h"

namespace liborvix {

// `aligned` holds other width x height zeroed samples, packed.
void align_z_to_other(uint8_t* aligned, const image_rows<uint16_t>& depth, float depth_scale,
                      const ox2_intrinsics& depth_intrinsics, const ox2_extrinsics& depth_to_other,
                      const ox2_intrinsics& other_intrinsics);
// `aligned` holds depth width x height pixels, packed.
void align_other_to_z(uint8_t* aligned, const image_rows<uint16_t>& depth, float depth_scale,
                      const ox2_intrinsics& depth_intrinsics, const ox2_extrinsics& depth_to_other,
                      const ox2_intrinsics& other_intrinsics, const image_rows<uint8_t>& other,
                      ox2_format other_format);

}  // namespace liborvix
