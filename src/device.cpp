/*
 * Keeps a camera's sensors, the extrinsics groups of its streams and a flag that tells whether the
 * camera is still attached. Sensors are addressed by an index that is checked before use. Each
 * extrinsics group has a reference stream, and get_extrinsics answers relative to it, so a stream
 * must be registered before it is asked about. On request the constructor adds a listener to the
 * context that clears the flag on removal, and the destructor takes it out again.
 */
#include "device.h"

#include <stdexcept>

#include "context.h"
#include "devices-changed-callback.h"
#include "environment.h"
#include "exceptions.h"
#include "frame-holder.h"
#include "matcher.h"
#include "to-string.h"
#include "uvc-sensor.h"

namespace liborvix {

namespace {

void check_subdevice(size_t subdevice, size_t count) {
    if (subdevice >= count) throw invalid_value_exception("invalid subdevice value");
}

}  // namespace

device::device(std::shared_ptr<context> ctx, const platform::backend_device_group group,
               bool device_changed_notifications)
    : context_(std::move(ctx)),
      group_(group),
      validity_(std::make_shared<validity>()),
      device_changed_notifications_(device_changed_notifications) {
    if (!device_changed_notifications_) return;
    std::weak_ptr<validity> watched = validity_;
    // Captures a copy of the group and not `this`, so the callback can run during or after the
    // device's destruction without reading its members.
    auto watch = [watched, group](ox2_device_list* removed, ox2_device_list*) {
        auto state = watched.lock();
        if (!state) return;
        std::lock_guard<std::mutex> lock(state->mutex);
        for (const auto& entry : removed->list) {
            // The whole group must be equal, not just one interface. The flag is never set back to
            // true, so a camera plugged in again needs a new device object.
            if (entry.info->get_device_data() == group) {
                state->valid = false;
                break;
            }
        }
    };
    callback_id_ = context_->register_internal_device_callback(devices_changed_callback_internal::make(watch));
}

device::~device() {
    if (device_changed_notifications_) context_->unregister_internal_device_callback(callback_id_);
    // Sensors go last to first; the context outlives every one of them.
    while (!sensors_.empty()) sensors_.pop_back();
}

int device::add_sensor(std::shared_ptr<sensor_interface> sensor) {
    sensors_.push_back(std::move(sensor));
    return static_cast<int>(sensors_.size()) - 1;
}

int device::assign_sensor(std::shared_ptr<sensor_interface> sensor, uint8_t idx) {
    check_subdevice(idx, sensors_.size());
    sensors_[idx] = std::move(sensor);
    return idx;
}

uvc_sensor& device::get_uvc_sensor(int subdevice) {
    if (subdevice < 0) throw invalid_value_exception("invalid subdevice value");
    check_subdevice(static_cast<size_t>(subdevice), sensors_.size());
    // The reference form of dynamic_cast throws std::bad_cast when the sensor at this index is not
    // a uvc_sensor.
    return dynamic_cast<uvc_sensor&>(*sensors_[subdevice]);
}

uint32_t device::get_sensors_count() const { return static_cast<uint32_t>(sensors_.size()); }

sensor_interface& device::get_sensor(size_t subdevice) {
    check_subdevice(subdevice, sensors_.size());
    return *sensors_[subdevice];
}

const sensor_interface& device::get_sensor(size_t subdevice) const {
    check_subdevice(subdevice, sensors_.size());
    return *sensors_[subdevice];
}

size_t device::find_sensor_idx(const sensor_interface& s) const {
    // Compares addresses, so an equal but separate sensor object is not found.
    for (size_t i = 0; i < sensors_.size(); ++i)
        if (sensors_[i].get() == &s) return i;
    throw std::runtime_error("Sensor not found!");
}

void device::hardware_reset() {
    throw not_implemented_exception(to_string() << "hardware_reset" << " is not implemented for this device!");
}

// Families that group their streams override this; by default each stream is matched alone.
std::shared_ptr<matcher> device::create_matcher(const frame_holder& frame) const {
    auto profile = frame ? frame->get_stream() : nullptr;
    if (!profile) throw invalid_value_exception("A matcher needs a frame with a stream profile");
    return std::make_shared<identity_matcher>(profile->get_unique_id(), profile->get_stream_type());
}

void device::register_stream_to_extrinsic_group(const stream_interface& stream, uint32_t group_index) {
    std::lock_guard<std::mutex> lock(extrinsics_mutex_);
    for (const auto& entry : extrinsics_) {
        if (entry.second.first == group_index) {
            // Joins the group by sharing its reference stream: if stream 5 opened group 0 and
            // stream 7 follows, 7 maps to {0, stream 5}. The insertion leaves `entry` intact,
            // because std::map references survive it.
            extrinsics_[stream.get_unique_id()] = entry.second;
            return;
        }
    }
    // The first stream of a group becomes its reference. shared_from_this() needs the stream to be
    // owned by a shared_ptr already, and the entry then keeps it alive.
    extrinsics_[stream.get_unique_id()] = {group_index, stream.shared_from_this()};
}

std::pair<uint32_t, ox2_extrinsics> device::get_extrinsics(const stream_interface& stream) const {
    // Copies the entry under the lock so that the graph is queried without holding it; the copied
    // pointer keeps the reference stream alive meanwhile. For an unregistered stream, at() throws
    // std::out_of_range.
    const auto entry = [&] {
        std::lock_guard<std::mutex> lock(extrinsics_mutex_);
        return extrinsics_.at(stream.get_unique_id());
    }();
    ox2_extrinsics extrinsics{};
    if (!environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(*entry.second, stream, &extrinsics))
        throw std::runtime_error(to_string() << "Failed to fetch extrinsics between pin stream ("
                                             << entry.second->get_unique_id() << ") to given stream ("
                                             << stream.get_unique_id() << ")");
    return {entry.first, extrinsics};
}

bool device::is_valid() const {
    std::lock_guard<std::mutex> lock(validity_->mutex);
    return validity_->valid;
}

}  // namespace liborvix
