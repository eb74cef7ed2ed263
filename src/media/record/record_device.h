// The device that records a live device into a file. Only its capability class so far: the
// capability queries test for it.
#pragma once
#include "core/extension.h"

namespace liborvix {

class record_device {
public:
    virtual ~record_device() = default;
};
MAP_EXTENSION(OX2_EXTENSION_RECORD, record_device);

}  // namespace liborvix
