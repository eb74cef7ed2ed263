// One UVC video function of a live camera over the library's UVC host library. The camera is
// opened when powered up (D0) and closed by a power thread once it has stayed powered down (D3)
// for a moment, so a quick D3/D0 pair (a sensor closed and opened again) keeps it open.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "libuvc/lent_frame_buffers.h"
#include "libuvc/uvc_types.h"

namespace liborvix::libuvc {
struct uvc_context;
struct uvc_device;
struct uvc_device_handle;
struct uvc_stream_handle;
}  // namespace liborvix::libuvc

namespace liborvix::platform {

struct uvc_power_timing {
    // How often the power thread looks for a powered-down camera to close.
    std::chrono::milliseconds wake_period{1000};
    // How long a camera must have stayed powered down before that close.
    std::chrono::microseconds idle_threshold{1000};
};

class libuvc_uvc_device : public uvc_device {
public:
    using power_timing = uvc_power_timing;

    // The name every enumerated interface gets.
    static constexpr const char* interface_name = "Quellix Camera";
    // Time-out of the processing-unit and camera-terminal control transfers.
    static constexpr unsigned control_timeout_ms = 1000;

    // Throws "device is no longer connected!" when no interface on the bus equals `info`.
    explicit libuvc_uvc_device(const uvc_device_info& info, power_timing timing = {});
    ~libuvc_uvc_device() override;
    libuvc_uvc_device(const libuvc_uvc_device&) = delete;
    libuvc_uvc_device& operator=(const libuvc_uvc_device&) = delete;

    // Calls `action(record, name)` once per UVC video interface of the bus: a VideoStreaming
    // interface with several alternate settings yields one record. Devices whose descriptors
    // cannot be read are skipped with a log line.
    static void foreach_uvc_device(
        libuvc::uvc_context* context,
        const std::function<void(const uvc_device_info&, const std::string&)>& action);

    void probe_and_commit(stream_profile profile, frame_callback callback, int buffers) override;
    void stream_on(error_handler handler) override;
    void start_callbacks() override {}
    void stop_callbacks() override {}
    // Stops and closes the profile's stream; no further frame of it is delivered.
    void close(stream_profile profile) override;

    void set_power_state(power_state state) override;
    power_state get_power_state() const override { return power_state_.load(); }

    void init_xu(const extension_unit& xu) override;
    bool set_xu(const extension_unit& xu, uint8_t control, const uint8_t* data, int length) override;
    bool get_xu(const extension_unit& xu, uint8_t control, uint8_t* data, int length) const override;
    // A reply shorter than `length` is a failure; a camera gone or silent within the time-out
    // (0: the usual one) is an exception, of the disconnected type when gone.
    bool set_xu_within(const extension_unit& xu, uint8_t control, const uint8_t* data, int length,
                       std::chrono::milliseconds timeout) override;
    bool get_xu_within(const extension_unit& xu, uint8_t control, uint8_t* data, int length,
                       std::chrono::milliseconds timeout) const override;
    control_range get_xu_range(const extension_unit& xu, uint8_t control, int length) const override;

    bool get_pu(ox2_option opt, int32_t& value) const override;
    bool set_pu(ox2_option opt, int32_t value) override;
    control_range get_pu_range(ox2_option opt) const override;

    std::vector<stream_profile> get_profiles() const override;

    void lock() const override {}
    void unlock() const override {}

    std::string get_device_location() const override { return location_; }
    usb_spec get_usb_specification() const override { return usb_specification_; }

private:
    // What a running stream's delivery thread needs; lives until its stream is closed.
    struct delivery_context {
        frame_callback callback;
        error_handler on_error;  // the stream ended by itself
        stream_profile profile;
        std::atomic<bool> active{true};
        libuvc::uvc_stream_handle* stream = nullptr;  // whose frame record the callback takes
        std::shared_ptr<lent_frame_buffers> buffers = lent_frame_buffers::create();
    };
    struct committed_stream {
        stream_profile profile;
        frame_callback callback;
        libuvc::uvc_stream_ctrl control;
        libuvc::uvc_stream_handle* stream = nullptr;  // set once started
        std::unique_ptr<delivery_context> delivery;
    };
    // A processing-unit or camera-terminal control and its size on the wire.
    struct pu_control {
        uint8_t selector;
        uint8_t unit;
        int length;
        bool is_signed;
    };

    static void uvc_callback(libuvc::uvc_frame* frame, void* context);
    static void stream_ended(int error, void* context);

    // Both called with the power lock held.
    void power_D0();
    void close_camera();
    void power_thread();
    libuvc::uvc_device_handle* open_handle() const;

    pu_control ox2_option_to_ctrl_selector(ox2_option option) const;
    // One control request on the control's unit; the bytes moved, or throws when the transfer fails.
    int control_transfer(uint8_t request_type, libuvc::uvc_req_code request, const pu_control& control,
                         uint8_t* buffer) const;
    int32_t get_data_usb(libuvc::uvc_req_code request, const pu_control& control) const;
    void set_data_usb(libuvc::uvc_req_code request, const pu_control& control, int32_t value) const;

    const power_timing timing_;
    mutable std::mutex power_mutex_;
    std::condition_variable power_wake_;
    std::atomic<bool> thread_alive_{true};
    bool closed_ = true;
    std::optional<std::chrono::steady_clock::time_point> idle_since_;
    std::atomic<power_state> power_state_{D3};

    std::string name_;
    std::string location_;
    usb_spec usb_specification_ = usb_undefined;
    uvc_device_info info_;
    std::vector<committed_stream> streams_;

    libuvc::uvc_context* context_ = nullptr;
    libuvc::uvc_device* device_ = nullptr;
    libuvc::uvc_device_handle* handle_ = nullptr;
    int input_terminal_id_ = 0;
    int processing_unit_id_ = 0;
    int interface_number_ = 0;

    std::thread power_thread_;  // last: it starts once everything above is set up
};

}  // namespace liborvix::platform
