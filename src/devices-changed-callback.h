// A devices-changed callback made of a function object, for the library's own listeners. Like
// every receiver of a devices-changed call it owns the two lists it is given and frees them.
#pragma once
#include <functional>
#include <memory>

#include "handles.h"
#include "liborvix2/h/ox2_callbacks.h"

namespace liborvix {

class devices_changed_callback_internal : public ox2_devices_changed_callback {
public:
    using handler = std::function<void(ox2_device_list* removed, ox2_device_list* added)>;

    explicit devices_changed_callback_internal(handler on_change) : on_change_(std::move(on_change)) {}

    void on_devices_changed(ox2_device_list* removed, ox2_device_list* added) override {
        std::unique_ptr<ox2_device_list> removed_owner(removed);
        std::unique_ptr<ox2_device_list> added_owner(added);
        on_change_(removed, added);
    }
    void release() override { delete this; }

    // Held by a shared pointer whose deleter calls release().
    static std::shared_ptr<ox2_devices_changed_callback> make(handler on_change) {
        return {new devices_changed_callback_internal(std::move(on_change)),
                [](ox2_devices_changed_callback* callback) { callback->release(); }};
    }

private:
    handler on_change_;
};

}  // namespace liborvix
