// Camera information: read-only texts keyed by ox2_camera_info.
#pragma once
#include <string>

#include "core/extension.h"

namespace liborvix {

class info_interface : public virtual recordable<info_interface> {
public:
    // The stored text; fails with invalid_value_exception when absent.
    virtual std::string get_info(ox2_camera_info info) const = 0;
    virtual bool supports_info(ox2_camera_info info) const = 0;
};
MAP_EXTENSION(OX2_EXTENSION_INFO, info_interface);

}  // namespace liborvix
