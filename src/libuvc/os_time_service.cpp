/*
 * Turns the system clock's whole microseconds into fractional milliseconds: a count of 1234567
 * becomes 1234.567.
 */
#include "libuvc/os_time_service.h"

#include <chrono>

namespace liborvix::platform {

double os_time_service::get_time() const {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<microseconds>(system_clock::now().time_since_epoch());
    return static_cast<double>(since_epoch.count()) / 1000.0;
}

}  // namespace liborvix::platform
