// The tracking-module capability of devices.
#pragma once
#include "core/extension.h"

namespace liborvix {

class tq9_extensions {
public:
    virtual ~tq9_extensions() = default;
};
MAP_EXTENSION(OX2_EXTENSION_TQ9, tq9_extensions);

}  // namespace liborvix
