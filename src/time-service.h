// The library's clock, as the platform backends provide it.
#pragma once
#include "liborvix2/h/ox2_types.h"

namespace liborvix {
namespace platform {

class time_service {
public:
    // The current time in milliseconds.
    virtual ox2_time_t get_time() const = 0;
    virtual ~time_service() = default;
};

// The operating system's wall clock: milliseconds since the Unix epoch, sub-millisecond part in
// the fraction.
class os_time_service : public time_service {
public:
    ox2_time_t get_time() const override;
};

}  // namespace platform
}  // namespace liborvix
