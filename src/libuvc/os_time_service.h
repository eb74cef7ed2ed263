// The clock that stamps frame arrival: wall-clock milliseconds since the Unix epoch.
#pragma once
#include "backend.h"

namespace liborvix::platform {

class os_time_service : public time_service {
public:
    // Microsecond resolution, as a fraction of a millisecond.
    double get_time() const override;
};

}  // namespace liborvix::platform
