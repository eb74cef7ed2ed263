// One sensor of a played file: the recorded profiles, camera information and (read-only) options,
// opened, started and stopped like any sensor. The playback device pushes the recorded frames,
// option changes and notifications in; each opened stream delivers on a worker of its own.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "concurrency.h"
#include "core/serialization.h"
#include "core/streaming.h"
#include "frame-holder.h"
#include "info-container.h"
#include "notification.h"
#include "option.h"

namespace liborvix {

class playback_sensor : public sensor_interface,
                        public extendable_interface,
                        public info_container,
                        public options_container,
                        public std::enable_shared_from_this<playback_sensor> {
public:
    using stream_ids = std::vector<device_serializer::stream_identifier>;

    playback_sensor(device_interface& parent_device, const device_serializer::sensor_snapshot& sensor_description);
    ~playback_sensor() override;

    std::string get_info(ox2_camera_info info) const override { return info_container::get_info(info); }
    bool supports_info(ox2_camera_info info) const override { return info_container::supports_info(info); }
    stream_profiles get_stream_profiles() const override { return available_profiles_; }
    stream_profiles get_active_streams() const override;
    void open(const stream_profiles& requests) override;
    void close() override;
    std::shared_ptr<ox2_notifications_callback> get_notifications_callback() const override {
        return notifications_.get_callback();
    }
    void register_notifications_callback(std::shared_ptr<ox2_notifications_callback> callback) override;
    int register_before_streaming_changes_callback(std::function<void(bool)> callback) override;
    void unregister_before_start_callback(int token) override;
    void start(std::shared_ptr<ox2_frame_callback> callback) override;
    void stop() override { stop(true); }
    // `invoke_required` tells the playback device where to do its clean-up: on its read worker
    // (true) or on the calling thread, which then is that worker (false).
    void stop(bool invoke_required);
    std::shared_ptr<ox2_frame_callback> get_frames_callback() const override { return std::atomic_load(&callback_); }
    void set_frames_callback(std::shared_ptr<ox2_frame_callback> callback) override {
        std::atomic_store(&callback_, std::move(callback));
    }
    bool is_streaming() const override { return started_.load(); }
    device_interface& get_device() override { return parent_device_; }
    bool extend_to(ox2_extension extension_type, void** out) override;

    // The read worker changes recorded values while the application reads them: each option
    // object lives as long as the sensor, its value changing in place.
    bool supports_option(ox2_option id) const override;
    option& get_option(ox2_option id) override;
    const option& get_option(ox2_option id) const override;

    // Delivers one recorded frame on its stream's worker; with `real_time`, waits until delivered.
    void handle_frame(frame_holder frame, bool real_time);
    void update_option(ox2_option id, std::shared_ptr<option> value);
    void raise_notification(const notification& n) { notifications_.raise_notification(n); }
    // Waits until every stream's worker has delivered what it holds.
    void flush_pending_frames();
    // Forgets the frames kept for a start: the playback moved (rewound or sought).
    void drop_held_frames();
    // True inside a frame callback of this sensor (on one of its streams' workers).
    bool delivers_on_this_thread() const;
    // Takes the option values of a later description of this sensor.
    void update(const device_serializer::sensor_snapshot& sensor_description);

    signal<playback_sensor, uint32_t, std::shared_ptr<ox2_frame_callback>> started;
    signal<playback_sensor, uint32_t, bool> stopped;
    signal<playback_sensor, stream_ids> opened;
    signal<playback_sensor, stream_ids> closed;

private:
    void register_sensor_infos(const device_serializer::sensor_snapshot& description);
    void register_sensor_options(const device_serializer::sensor_snapshot& description);
    void set_recorded_option(ox2_option id, const option& recorded);
    option& registered_option(ox2_option id) const;
    std::vector<std::shared_ptr<dispatcher>> workers() const;
    std::shared_ptr<stream_profile_interface> recorded_profile_of(const stream_profile_interface& played) const;
    void report_dropped(const std::shared_ptr<stream_profile_interface>& played, const char* why);  // under mutex_
    void deliver(dispatcher& worker, frame_holder frame);

    std::shared_ptr<ox2_frame_callback> callback_;
    mutable std::mutex options_mutex_;
    notifications_processor notifications_;
    // Guards the workers and the active profiles against an open or close racing a delivery.
    mutable std::mutex mutex_;
    std::map<int, std::shared_ptr<dispatcher>> dispatchers_;
    std::vector<frame_holder> held_;  // read while opened and not yet started, oldest first
    bool warned_dropped_ = false;
    std::atomic<bool> started_{false};
    std::atomic<bool> awaiting_start_{false};  // opened, not started since: frames are held
    device_serializer::sensor_snapshot sensor_description_;
    uint32_t sensor_id_;
    // The recorded profiles of each stream, in recorded order.
    std::map<std::pair<ox2_stream, uint32_t>, stream_profiles> streams_;
    device_interface& parent_device_;
    stream_profiles available_profiles_;
    stream_profiles active_profiles_;
};

// "<uid>, <format>, <stream>_<index> @ <fps>" for messages; empty for no profile.
std::string profile_to_string(const std::shared_ptr<stream_profile_interface>& profile);

}  // namespace liborvix
