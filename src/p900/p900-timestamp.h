// Host-clock timestamps for the lidar-type camera, with one frame counter per kind of image:
// depth, confidence, and infrared with anything else.
#pragma once
#include <memory>

#include "kt7/kt7-timestamp.h"

namespace liborvix {

class p900_timestamp_reader : public kt7_timestamp_reader {
public:
    explicit p900_timestamp_reader(std::shared_ptr<platform::time_service> ts);
};

}  // namespace liborvix
