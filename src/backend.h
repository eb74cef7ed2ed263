// The platform interfaces: the seam between the code that knows cameras and the code that knows
// the operating system and USB. Sensors drive uvc_device and hid_device, the context enumerates
// through backend, the firmware command channel talks through command_transfer.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend-records.h"
#include "liborvix2/h/ox2_types.h"
#include "platform-stream-profile.h"
#include "time-service.h"

namespace liborvix {

class notification;

namespace platform {

// "640x480@30 YUYV": for log lines and test journals.
std::string to_text(const stream_profile& profile);
// The four characters of a FourCC, highest byte first ("YUYV").
std::string fourcc_to_text(uint32_t fourcc);

// One buffer as the backend hands it over; valid only during the frame callback.
struct frame_object {
    uint64_t frame_size = 0;
    uint8_t metadata_size = 0;
    const uint8_t* pixels = nullptr;
    const uint8_t* metadata = nullptr;
    double backend_timestamp = 0;  // milliseconds; 0 when the backend gives none
};

// The USB Video Class payload header, as the first 12 metadata bytes of a UVC frame.
#pragma pack(push, 1)
struct uvc_header {
    uint8_t length;
    uint8_t info;
    uint32_t timestamp;
    uint8_t source_clock[6];
};
#pragma pack(pop)
static_assert(sizeof(uvc_header) == 12, "the UVC payload header is 12 bytes");

// The receiver calls the continuation once it no longer needs the frame's bytes.
using frame_callback = std::function<void(stream_profile, frame_object, std::function<void()>)>;
using error_handler = std::function<void(const notification&)>;

enum power_state { D0 = 0, D3 = 1 };

struct guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0, data3 = 0;
    uint8_t data4[8] = {};
};

// Address of one vendor extension unit; only `unit` addresses it on the live backend.
struct extension_unit {
    int subdevice = 0;
    uint8_t unit = 0;
    int node = 0;
    guid id;
};

// The range of one control as raw bytes: little-endian 32-bit values when built from integers.
struct control_range {
    control_range() = default;
    control_range(int32_t in_min, int32_t in_max, int32_t in_step, int32_t in_def);

    std::vector<uint8_t> min;
    std::vector<uint8_t> max;
    std::vector<uint8_t> step;
    std::vector<uint8_t> def;

    // Makes `bytes` exactly four bytes holding `value`, least significant byte first.
    void populate_raw_data(std::vector<uint8_t>& bytes, int32_t value);
};

struct hid_profile {
    std::string sensor_name;
    uint32_t frequency = 0;
};

struct hid_sensor {
    std::string name;
};

// One motion sample: the HID sensor that produced it and its bytes.
struct sensor_data {
    hid_sensor sensor;
    frame_object fo;
};

// Selects one field of a custom HID report; passed through unchanged.
enum custom_sensor_report_field { minimum, maximum, name, size, unit_expo, units, value };

class command_transfer {
public:
    // Sends `data` as one packet; with `require_response`, returns the reply (at most 1024 bytes).
    virtual std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data, int timeout_ms = 5000,
                                              bool require_response = true) = 0;
    virtual ~command_transfer() = default;
};

// A command transfer reached as a USB interface of its own (a vendor bulk interface).
class usb_device : public command_transfer {};

// One UVC video function of a camera. Created suspended (D3); between set_power_state(D0) and the
// next D3 it accepts every operation. Frame callbacks run on a thread of the implementation.
class uvc_device {
public:
    virtual void probe_and_commit(stream_profile profile, frame_callback callback, int buffers = 4) = 0;
    virtual void stream_on(error_handler handler = [](const notification&) {}) = 0;
    virtual void start_callbacks() = 0;
    virtual void stop_callbacks() = 0;
    // No further callback of that profile starts once this returns.
    virtual void close(stream_profile profile) = 0;

    virtual void set_power_state(power_state state) = 0;
    virtual power_state get_power_state() const = 0;

    virtual void init_xu(const extension_unit& xu) = 0;
    virtual bool set_xu(const extension_unit& xu, uint8_t control, const uint8_t* data, int length) = 0;
    virtual bool get_xu(const extension_unit& xu, uint8_t control, uint8_t* data, int length) const = 0;
    // The same, each transfer waiting at most `timeout` for the camera (a firmware command's own
    // time-out; 0: the device's usual one). Devices without such a bound do the plain call.
    virtual bool set_xu_within(const extension_unit& xu, uint8_t control, const uint8_t* data, int length,
                               std::chrono::milliseconds /*timeout*/) {
        return set_xu(xu, control, data, length);
    }
    virtual bool get_xu_within(const extension_unit& xu, uint8_t control, uint8_t* data, int length,
                               std::chrono::milliseconds /*timeout*/) const {
        return get_xu(xu, control, data, length);
    }
    virtual control_range get_xu_range(const extension_unit& xu, uint8_t control, int length) const = 0;

    virtual bool get_pu(ox2_option opt, int32_t& value) const = 0;
    virtual bool set_pu(ox2_option opt, int32_t value) = 0;
    virtual control_range get_pu_range(ox2_option opt) const = 0;

    virtual std::vector<stream_profile> get_profiles() const = 0;

    // Brackets an exchange that must not interleave with other control traffic; may nest.
    virtual void lock() const = 0;
    virtual void unlock() const = 0;

    virtual std::string get_device_location() const = 0;
    virtual usb_spec get_usb_specification() const = 0;

    virtual ~uvc_device() = default;
};

// A motion-sensor HID device. The capture function runs on a thread of the device.
class hid_device {
public:
    virtual ~hid_device() = default;
    virtual void open(const std::vector<hid_profile>& hid_profiles) = 0;
    virtual void close() = 0;
    // Returns only after the device's thread has stopped calling the capture function.
    virtual void stop_capture() = 0;
    virtual void start_capture(std::function<void(const sensor_data&)> callback) = 0;
    virtual std::vector<hid_sensor> get_sensors() = 0;
    virtual std::vector<uint8_t> get_custom_report_data(const std::string& custom_sensor_name,
                                                        const std::string& report_name,
                                                        custom_sensor_report_field report_field) = 0;
};

// Called with the old and the new content of the bus.
using device_changed_callback = std::function<void(backend_device_group old, backend_device_group curr)>;

class device_watcher {
public:
    // Records the bus now, then calls `callback` whenever the UVC, USB or HID lists change.
    virtual void start(device_changed_callback callback) = 0;
    // Returns after a callback in progress has finished.
    virtual void stop() = 0;
    virtual ~device_watcher() = default;
};

class backend {
public:
    virtual std::shared_ptr<uvc_device> create_uvc_device(uvc_device_info info) const = 0;
    virtual std::vector<uvc_device_info> query_uvc_devices() const = 0;
    virtual std::shared_ptr<usb_device> create_usb_device(usb_device_info info) const = 0;
    virtual std::vector<usb_device_info> query_usb_devices() const = 0;
    // Empty where the backend has no HID support.
    virtual std::shared_ptr<hid_device> create_hid_device(hid_device_info info) const = 0;
    virtual std::vector<hid_device_info> query_hid_devices() const = 0;
    virtual std::shared_ptr<time_service> create_time_service() const = 0;
    // Created but not started.
    virtual std::shared_ptr<device_watcher> create_device_watcher() const = 0;
    virtual ~backend() = default;
};

}  // namespace platform
}  // namespace liborvix
