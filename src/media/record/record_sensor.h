// A sensor of a device being recorded: passes every call to the live sensor and, while the live
// sensor streams, sits between it and the application's callbacks so that each frame, each
// notification, each option change and each new stream profile is raised toward the record device.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "concurrency.h"
#include "core/serialization.h"
#include "core/streaming.h"
#include "frame-holder.h"
#include "info-container.h"
#include "notification.h"
#include "option.h"

namespace liborvix {

class record_sensor : public sensor_interface,
                      public extendable_interface,
                      public info_container,
                      public options_container,
                      public std::enable_shared_from_this<record_sensor> {
public:
    record_sensor(device_interface& device, sensor_interface& live_sensor);
    ~record_sensor() override;

    // Subscribes to the live sensor's streaming changes, then follows its options; hooks at once
    // when it streams already. Fails, touching nothing, over a sensor that refuses the subscription.
    void init();
    // Stops recording; the application's notifications callback hears why. Streaming goes on.
    void stop_with_error(const std::string& error);
    void disable_recording();

    std::string get_info(ox2_camera_info info) const override { return live_sensor_.get_info(info); }
    bool supports_info(ox2_camera_info info) const override { return live_sensor_.supports_info(info); }
    stream_profiles get_stream_profiles() const override { return live_sensor_.get_stream_profiles(); }
    stream_profiles get_active_streams() const override { return live_sensor_.get_active_streams(); }
    void open(const stream_profiles& requests) override { live_sensor_.open(requests); }
    void close() override { live_sensor_.close(); }
    std::shared_ptr<ox2_notifications_callback> get_notifications_callback() const override {
        return live_sensor_.get_notifications_callback();
    }
    void register_notifications_callback(std::shared_ptr<ox2_notifications_callback> callback) override;
    int register_before_streaming_changes_callback(std::function<void(bool)> callback) override;
    void unregister_before_start_callback(int token) override;
    void start(std::shared_ptr<ox2_frame_callback> callback) override { live_sensor_.start(std::move(callback)); }
    void stop() override { live_sensor_.stop(); }
    std::shared_ptr<ox2_frame_callback> get_frames_callback() const override { return wrapped_frame_callback_; }
    void set_frames_callback(std::shared_ptr<ox2_frame_callback> callback) override {
        wrapped_frame_callback_ = std::move(callback);
    }
    bool is_streaming() const override { return live_sensor_.is_streaming(); }
    device_interface& get_device() override { return parent_device_; }

    // The live sensor's own option objects: a set goes straight to the live option.
    option& get_option(ox2_option id) override { return live_sensor_.get_option(id); }
    const option& get_option(ox2_option id) const override {
        return static_cast<const sensor_interface&>(live_sensor_).get_option(id);
    }
    bool supports_option(ox2_option id) const override { return live_sensor_.supports_option(id); }

    bool extend_to(ox2_extension extension_type, void** out) override;

    signal<record_sensor, const notification&> on_notification;
    signal<record_sensor, frame_holder> on_frame;
    signal<record_sensor, ox2_extension, std::shared_ptr<extension_snapshot>> on_extension_change;

private:
    class notification_wrapper;

    void on_streaming_changed(bool streaming);
    void hook_sensor_callbacks();
    void unhook_sensor_callbacks();
    void install_notification_wrapper();
    std::shared_ptr<ox2_frame_callback> wrap_frame_callback(std::shared_ptr<ox2_frame_callback> callback);
    void wrap_streams();
    void enable_sensor_options_recording();
    void disable_sensor_options_recording();
    void record_frame(frame_holder frame);
    template <class T>
    void record_snapshot(ox2_extension extension, const recordable<T>& source);
    template <class T>
    bool extend_to_aux(ox2_extension extension, void** out);

    sensor_interface& live_sensor_;
    std::set<int> recorded_stream_ids_;
    std::set<ox2_option> recorded_options_;
    std::shared_ptr<ox2_notifications_callback> user_notification_callback_;
    std::atomic<bool> is_recording_{false};
    std::shared_ptr<ox2_frame_callback> wrapped_frame_callback_;
    std::shared_ptr<ox2_frame_callback> user_frame_callback_;
    int before_start_token_ = -1;
    device_interface& parent_device_;
    bool is_hooked_ = false;
    std::mutex hook_mutex_;
};

}  // namespace liborvix
