// A recorded file presented as a device: the recorded sensors, camera information, options,
// profiles and extrinsics, and playback controls. One read worker reads the file, paces each
// record by its time stamp against the steady clock and hands it to its sensor; every control is
// a task on that same worker, so controls always act between two records.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "concurrency.h"
#include "core/extension.h"
#include "core/serialization.h"
#include "core/streaming.h"
#include "info-container.h"
#include "lazy.h"
#include "media/played-files.h"
#include "media/steady-clock.h"

namespace liborvix {

class device_info;
class playback_sensor;

class playback_device : public device_interface, public extendable_interface, public info_container {
public:
    playback_device(std::shared_ptr<context> ctx, std::shared_ptr<device_serializer::reader> reader,
                    std::shared_ptr<steady_clock_interface> clock = make_system_steady_clock());
    ~playback_device() override;

    std::string get_info(ox2_camera_info info) const override { return info_container::get_info(info); }
    bool supports_info(ox2_camera_info info) const override { return info_container::supports_info(info); }
    sensor_interface& get_sensor(size_t index) override;
    const sensor_interface& get_sensor(size_t index) const override;
    uint32_t get_sensors_count() const override { return static_cast<uint32_t>(sensors_.size()); }
    void hardware_reset() override {}
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
    std::shared_ptr<context> get_context() const override { return context_; }
    platform::backend_device_group get_device_data() const override;
    std::pair<uint32_t, ox2_extrinsics> get_extrinsics(const stream_interface& stream) const override;
    bool is_valid() const override { return true; }
    bool extend_to(ox2_extension extension_type, void** out) override;

    static bool try_extend_snapshot(const std::shared_ptr<extension_snapshot>& snapshot, ox2_extension kind,
                                    void** out);

    // Controls. pause, resume, seek and stop wait (at most 10 s) until they took effect; called
    // from the read worker itself (a status callback) or from a frame callback they return at
    // once and act as soon as the read worker is free (a pause once the frame callback returned).
    ox2_playback_status get_current_status() const;
    void pause();
    void resume();
    void stop();
    // invalid_value_exception for a time past the file's last record; playback goes on as it was.
    // Called from a callback it returns without waiting for the seek: a refusal is then only logged.
    void seek_to_time(device_serializer::nanoseconds time);
    // invalid_value_exception below 0; 0 plays without waiting between records.
    void set_frame_rate(double rate);
    void set_real_time(bool real_time);
    bool is_real_time() const { return real_time_.load(); }
    device_serializer::nanoseconds get_position() const { return device_serializer::nanoseconds(prev_timestamp_.load()); }
    device_serializer::nanoseconds get_duration() const { return reader_->query_duration(); }
    const std::string& get_file_name() const { return reader_->get_file_name(); }
    // Waits (at most 10 s) until the read worker has acted on every sensor start, stop, open and
    // close made so far, and raised what they lead to.
    void wait_for_controls();

    // The context's description of this device: kept for the device's life, so the context lists
    // the file exactly that long.
    void set_context_entry(std::shared_ptr<const device_info> entry) { context_entry_ = std::move(entry); }

    signal<playback_device, ox2_playback_status> playback_status_changed;

private:
    using record = std::shared_ptr<device_serializer::serialized_data>;

    void register_device_info(const device_serializer::device_snapshot& description);
    void create_playback_sensors(const device_serializer::device_snapshot& description);
    void register_extrinsics(const device_serializer::device_snapshot& description);
    void update_extensions(const device_serializer::device_snapshot& description);
    stream_profiles get_streams(const device_serializer::stream_identifier& id) const;

    dispatcher& read_worker() const { return **read_thread_; }
    bool on_read_worker() const { return std::this_thread::get_id() == read_worker_id_.load(); }
    bool in_frame_callback() const;
    // Queues a task that interrupts a paced wait; with `wait_for` named, waits for it.
    void post_control(std::function<void()> task, const char* wait_for = nullptr);

    void start();
    void stop_internal();
    void open_streams(const std::vector<device_serializer::stream_identifier>& ids);
    void close_streams(const std::vector<device_serializer::stream_identifier>& ids);
    void enable_opened_streams();
    void catch_up();
    void try_looping();
    void schedule_read();
    enum class read_outcome { handled, interrupted, ended };
    void read_task();
    read_outcome read_one();
    // False when the record ended playback (end of file or a failure).
    bool handle_record(const record& data);
    void stop_active_sensors();
    void update_time_base(uint64_t timestamp);
    uint64_t calc_sleep_time(uint64_t timestamp) const;
    void raise(ox2_playback_status status) { playback_status_changed.raise(status); }

    std::shared_ptr<steady_clock_interface> clock_;
    lazy<std::shared_ptr<dispatcher>> read_thread_;
    std::atomic<std::thread::id> read_worker_id_{};
    std::shared_ptr<device_serializer::reader> reader_;
    std::unique_ptr<played_file_claim> played_claim_;

    // The description in force; the ones replaced after extend_to handed out their snapshots stay.
    mutable std::mutex description_mutex_;
    device_serializer::device_snapshot description_;
    mutable bool description_handed_out_ = false;
    std::vector<device_serializer::device_snapshot> retired_descriptions_;

    std::atomic<bool> is_started_{false};
    std::atomic<bool> is_paused_{false};
    int64_t base_sys_time_ = 0;     // read worker only
    uint64_t base_timestamp_ = 0;   // read worker only; 0: the next record sets the base
    std::atomic<double> sample_rate_{1.0};
    std::atomic<bool> real_time_{false};
    std::atomic<uint64_t> prev_timestamp_{0};
    std::atomic<int> controls_pending_{0};
    std::atomic<bool> destroying_{false};
    record awaited_;             // read worker only: the record a control interrupted the wait for
    uint64_t handed_timestamp_ = 0;  // read worker only: that of the last record handed over
    bool read_scheduled_ = false;  // read worker only

    std::map<uint32_t, std::shared_ptr<playback_sensor>> sensors_;
    std::map<uint32_t, std::shared_ptr<playback_sensor>> active_sensors_;  // read worker only
    // Read worker only: the streams the sensors hold open, and those of them the reader reads
    // (none after a rewind, until a start).
    std::set<device_serializer::stream_identifier> opened_streams_;
    std::set<device_serializer::stream_identifier> read_streams_;
    std::shared_ptr<context> context_;
    std::vector<std::shared_ptr<lazy<ox2_extrinsics>>> extrinsics_fetchers_;
    std::map<int, std::pair<uint32_t, ox2_extrinsics>> extrinsics_map_;
    std::shared_ptr<const device_info> context_entry_;
};
MAP_EXTENSION(OX2_EXTENSION_PLAYBACK, playback_device);

}  // namespace liborvix
