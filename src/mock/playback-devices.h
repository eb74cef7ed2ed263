// The replaying devices: each answers its operations from the recorded calls of its entity and
// fails with "Recording history mismatch!" when the library asks something it did not ask when
// the recording was made.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "backend.h"
#include "mock/compression.h"
#include "mock/recording.h"

namespace liborvix {
namespace platform {

class playback_uvc_device : public uvc_device {
public:
    playback_uvc_device(std::shared_ptr<recording> rec, int32_t entity_id);
    ~playback_uvc_device() override;

    void probe_and_commit(stream_profile profile, frame_callback callback, int buffers) override;
    void stream_on(error_handler handler) override;
    void start_callbacks() override;
    void stop_callbacks() override;
    void close(stream_profile profile) override;
    void set_power_state(power_state state) override;
    power_state get_power_state() const override;
    void init_xu(const extension_unit& xu) override;
    bool set_xu(const extension_unit& xu, uint8_t control, const uint8_t* data, int length) override;
    bool get_xu(const extension_unit& xu, uint8_t control, uint8_t* data, int length) const override;
    control_range get_xu_range(const extension_unit& xu, uint8_t control, int length) const override;
    bool get_pu(ox2_option opt, int32_t& value) const override;
    bool set_pu(ox2_option opt, int32_t value) override;
    control_range get_pu_range(ox2_option opt) const override;
    std::vector<stream_profile> get_profiles() const override;
    void lock() const override;
    void unlock() const override;
    std::string get_device_location() const override;
    usb_spec get_usb_specification() const override;

    // The profile a frame call was recorded for; none when its blob is not a 16-byte profile.
    std::optional<stream_profile> get_profile(const call& frame) const;
    // One pass of the frame loop that the device's thread runs from its first stream on until the
    // device goes: at most one frame delivered; true when one was. Others may run passes too (the
    // fuzzer bounds a replay so).
    bool run_frame_pass();

private:
    using stream = std::pair<stream_profile, frame_callback>;

    const call& find(call_type type, const recording::predicate& accept = nullptr) const;
    void check_single_profile(const call& c, const stream_profile& profile, call_type type) const;
    void callback_thread();
    // Waits a moment after a pass that delivered nothing, or until the device goes.
    void idle();

    std::shared_ptr<recording> recording_;
    int32_t entity_id_;
    std::atomic<bool> running_{true};
    // Lets the destructor end the frame thread's pause at once.
    std::mutex idle_mutex_;
    std::condition_variable wake_;
    std::vector<stream> active_streams_;
    std::vector<stream> committed_streams_;
    // Recursive: a frame callback runs under it and may close its own stream.
    mutable std::recursive_mutex mutex_;
    compression_algorithm decoder_{110, 32};
    // Started by the first stream_on: until a stream is on, a pass can deliver nothing and moves
    // no cursor, so a device that never streams costs no thread.
    std::thread thread_;
};

class playback_hid_device : public hid_device {
public:
    playback_hid_device(std::shared_ptr<recording> rec, int32_t entity_id);
    ~playback_hid_device() override;

    void open(const std::vector<hid_profile>& hid_profiles) override;
    void close() override;
    void stop_capture() override;
    void start_capture(std::function<void(const sensor_data&)> callback) override;
    std::vector<hid_sensor> get_sensors() override;
    std::vector<uint8_t> get_custom_report_data(const std::string& custom_sensor_name, const std::string& report_name,
                                                custom_sensor_report_field report_field) override;

private:
    // What one capture thread uses, shared with it: a capture callback may stop or restart the
    // capture, or destroy this device, and its thread still finishes with valid state.
    struct capture {
        std::shared_ptr<recording> replayed;
        int32_t entity_id;
        std::function<void(const sensor_data&)> callback;
        std::atomic<bool> running{true};
    };
    // Ends the capture; from the capture thread itself without waiting for it (it ends as soon as
    // the callback returns).
    void join_capture();
    static void callback_thread(const std::shared_ptr<capture>& c);

    std::shared_ptr<recording> recording_;
    std::mutex mutex_;
    int32_t entity_id_;
    std::shared_ptr<capture> capture_;
    std::thread thread_;
};

class playback_usb_device : public usb_device {
public:
    playback_usb_device(std::shared_ptr<recording> rec, int32_t entity_id)
        : recording_(std::move(rec)), entity_id_(entity_id) {}
    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data, int timeout_ms, bool require_response) override;

private:
    std::shared_ptr<recording> recording_;
    int32_t entity_id_;
};

}  // namespace platform
}  // namespace liborvix
