// Predicates a device consults before it reports the calibration of a stream or stream pair.
#pragma once
#include <functional>
#include <utility>

#include "liborvix2/h/ox2_types.h"

namespace liborvix {

class calibration_validator {
public:
    using extrinsics_predicate = std::function<bool(ox2_stream from, ox2_stream to)>;
    using intrinsics_predicate = std::function<bool(ox2_stream stream)>;

    // Accepts everything.
    calibration_validator()
        : extrinsics_([](ox2_stream, ox2_stream) { return true; }), intrinsics_([](ox2_stream) { return true; }) {}

    calibration_validator(extrinsics_predicate extrinsics, intrinsics_predicate intrinsics)
        : extrinsics_(std::move(extrinsics)), intrinsics_(std::move(intrinsics)) {}

    bool validate_extrinsics(ox2_stream from, ox2_stream to) const { return extrinsics_(from, to); }
    bool validate_intrinsics(ox2_stream stream) const { return intrinsics_(stream); }

private:
    extrinsics_predicate extrinsics_;
    intrinsics_predicate intrinsics_;
};

}  // namespace liborvix
