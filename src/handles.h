// The records behind the exported handles. Shared pointers in a record keep the internal object
// alive for as long as the handle exists.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "core/streaming.h"

namespace liborvix {
class context;
class device_info;
class notification;
class synthetic_source_interface;
}  // namespace liborvix

// Every profile embeds one borrowed record {itself, empty}; a clone made for the application gets
// an owning one.
struct ox2_stream_profile {
    const liborvix::stream_profile_interface* profile;
    std::shared_ptr<liborvix::stream_profile_interface> clone;
};

struct ox2_options {
    explicit ox2_options(liborvix::options_interface* options) : options(options) {}
    virtual ~ox2_options() = default;
    liborvix::options_interface* options;  // not owning; null when the object has none
};

// One entry of a device list: a description of a device and the context it was found by.
struct ox2_device_info {
    std::shared_ptr<liborvix::context> ctx;
    std::shared_ptr<liborvix::device_info> info;
};

// Whoever receives a list owns it and deletes it (the devices-changed callees included).
struct ox2_device_list {
    std::shared_ptr<liborvix::context> ctx;
    std::vector<ox2_device_info> list;
};

struct ox2_device {
    std::shared_ptr<liborvix::context> ctx;
    std::shared_ptr<liborvix::device_info> info;
    std::shared_ptr<liborvix::device_interface> device;
};

struct ox2_sensor : ox2_options {
    ox2_sensor(ox2_device parent, liborvix::sensor_interface* sensor, size_t index)
        : ox2_options(sensor), parent(std::move(parent)), sensor(sensor), index(index) {}
    ox2_device parent;
    liborvix::sensor_interface* sensor;  // owned by the parent device
    size_t index;
};

// Valid only during the notification callback it is handed to.
struct ox2_notification {
    const liborvix::notification* notification;
};

// A processing block's allocation service, borrowed by its processing callback.
struct ox2_source {
    liborvix::synthetic_source_interface* source;
};
