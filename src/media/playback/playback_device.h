// The device that plays a recorded file. Only its capability class so far: the capability queries
// test for it.
#pragma once
#include "core/extension.h"

namespace liborvix {

class playback_device {
public:
    virtual ~playback_device() = default;
};
MAP_EXTENSION(OX2_EXTENSION_PLAYBACK, playback_device);

}  // namespace liborvix
