/*
 * Passes each region to the shared runner before keeping a copy, so an update that throws leaves
 * the region read back unchanged.
 */
#include "kt7/fisheye-roi-method.h"

#include "kt7/auto-exposure-mechanism.h"

namespace liborvix {

fisheye_auto_exposure_roi_method::fisheye_auto_exposure_roi_method(
        std::shared_ptr<auto_exposure_mechanism> auto_exposure)
    : auto_exposure_(std::move(auto_exposure)) {}

void fisheye_auto_exposure_roi_method::set(const region_of_interest& roi) {
    auto_exposure_->update_auto_exposure_roi(roi);
    roi_ = roi;
}

}  // namespace liborvix
