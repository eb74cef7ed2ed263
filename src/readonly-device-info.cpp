/*
 * Wraps an existing device in a handle; `dev` is moved last because the context and the info are
 * both taken from it first.
 */
#include "readonly-device-info.h"

#include "handles.h"

namespace liborvix {

ox2_device* make_device_handle(std::shared_ptr<device_interface> dev) {
    auto ctx = dev->get_context();
    auto info = std::make_shared<readonly_device_info>(dev);
    return new ox2_device{std::move(ctx), std::move(info), std::move(dev)};
}

}  // namespace liborvix
