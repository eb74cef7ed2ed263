// A live device whose activity is written to a recording file: its sensors are record sensors,
// every query goes on to the live device, and each frame, notification and capability change is
// written, in arrival order, by one writer worker. Time spent paused is cut from the recording.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "concurrency.h"
#include "core/extension.h"
#include "core/serialization.h"
#include "core/streaming.h"
#include "info-container.h"
#include "lazy.h"
#include "media/steady-clock.h"
#include "to-string.h"

namespace liborvix {

class record_sensor;

class record_device : public device_interface, public extendable_interface, public info_container {
public:
    // Frames are dropped once the queued ones hold this many bytes or more.
    static constexpr uint64_t max_cache_size = 248832001;

    record_device(std::shared_ptr<device_interface> device, std::shared_ptr<device_serializer::writer> writer,
                  std::shared_ptr<steady_clock_interface> clock = make_system_steady_clock());
    ~record_device() override;

    sensor_interface& get_sensor(size_t index) override;
    const sensor_interface& get_sensor(size_t index) const override;
    uint32_t get_sensors_count() const override { return static_cast<uint32_t>(sensors_.size()); }
    std::string get_info(ox2_camera_info info) const override { return device_->get_info(info); }
    bool supports_info(ox2_camera_info info) const override { return device_->supports_info(info); }
    void hardware_reset() override { device_->hardware_reset(); }
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
    std::shared_ptr<context> get_context() const override { return device_->get_context(); }
    platform::backend_device_group get_device_data() const override { return device_->get_device_data(); }
    std::pair<uint32_t, ox2_extrinsics> get_extrinsics(const stream_interface& stream) const override {
        return device_->get_extrinsics(stream);
    }
    bool is_valid() const override { return device_->is_valid(); }
    bool extend_to(ox2_extension extension_type, void** out) override;

    const std::string& get_filename() const { return file_name_; }
    // Waits (at most 10 s) until the pause has taken effect on the writer worker.
    void pause_recording();
    // Returns at once; the resume takes effect on the writer worker.
    void resume_recording();
    // Waits (at most 10 s) until everything handed over so far has been written.
    void wait_for_writes() { (*writer_worker_)->flush(); }
    // Ends the recording while the device may still be held: what was handed over is written and
    // the file completed; nothing is written afterwards.
    void finish_recording();
    bool has_finished_recording() const { return finished_.load(); }

private:
    using time_point = steady_clock_interface::time_point;
    using on_error = std::function<void(const std::string&)>;

    void create_record_sensors();
    // Writes what was handed over, then stops the writer worker for good.
    void stop_writing();
    device_serializer::nanoseconds get_capture_time() const;
    void initialize_recording();
    void write_data(size_t sensor_index, frame_holder frame, on_error report);
    void write_frame_task(size_t sensor_index, frame_holder& frame, device_serializer::nanoseconds capture_time,
                          const on_error& report);
    void write_notification(size_t sensor_index, const notification& n);
    void write_sensor_extension_snapshot(size_t sensor_index, ox2_extension kind,
                                         std::shared_ptr<extension_snapshot> snapshot, on_error report);
    template <class T>
    void write_device_extension_changes(ox2_extension kind, const T& ext);
    template <class T>
    bool extend_to_aux(ox2_extension kind, void** out);
    // Posts to the writer worker unless it is stopped.
    template <class F>
    void post(F&& task) {
        (*writer_worker_)->invoke(std::forward<F>(task));
    }

    // The device description (record-device-description.cpp).
    void write_header();
    template <class Target>
    device_serializer::snapshot_collection get_extensions_snapshots(Target* target);
    template <class Ext, class Target>
    void try_add_snapshot(Target* target, device_serializer::snapshot_collection& collection);

    std::shared_ptr<device_interface> device_;
    std::vector<std::shared_ptr<record_sensor>> sensors_;
    lazy<std::shared_ptr<dispatcher>> writer_worker_;
    std::shared_ptr<device_serializer::writer> writer_;  // writer worker only, once constructed
    std::string file_name_;
    std::shared_ptr<steady_clock_interface> clock_;
    // The recording's time line on the steady clock: capture time = now - base - time paused.
    // While paused it stands still, so capture times never go back across a resume.
    struct time_line {
        bool begun = false;
        int64_t base = 0;
        int64_t total_paused = 0;
        bool paused = false;
        int64_t paused_since = 0;
    };
    mutable std::mutex time_mutex_;
    time_line time_;
    bool is_recording_ = true;  // writer worker only
    std::once_flag header_flag_;
    std::once_flag first_frame_flag_;
    std::atomic<uint64_t> cached_bytes_{0};
    std::atomic<bool> finished_{false};
    // What the device subscribed to on each record sensor, by the sensor's index.
    struct sensor_subscriptions {
        int notification = -1;
        int frame = -1;
        int extension = -1;
    };
    std::vector<sensor_subscriptions> subscriptions_;
};
MAP_EXTENSION(OX2_EXTENSION_RECORD, record_device);

}  // namespace liborvix
