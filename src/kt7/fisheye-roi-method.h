// The fisheye camera's auto-exposure region: the application's region goes to the software
// auto-exposure runner, and is read back as last set.
#pragma once
#include <memory>

#include "core/roi.h"

namespace liborvix {

class auto_exposure_mechanism;

class fisheye_auto_exposure_roi_method : public region_of_interest_method {
public:
    explicit fisheye_auto_exposure_roi_method(std::shared_ptr<auto_exposure_mechanism> auto_exposure);

    // Stored only once the runner took it.
    void set(const region_of_interest& roi) override;
    region_of_interest get() const override { return roi_; }

private:
    std::shared_ptr<auto_exposure_mechanism> auto_exposure_;
    region_of_interest roi_{0, 0, 0, 0};
};

}  // namespace liborvix
