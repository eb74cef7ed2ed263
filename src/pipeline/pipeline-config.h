// What an application asks of a pipeline (streams, a device by serial number, a file to play or to
// record to) and what that resolves to on one device.
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "media/recording-file.h"
#include "pipeline/stream-config.h"

namespace liborvix {

class pipeline;

// The device and stream profiles a configuration resolved to.
class pipeline_profile {
public:
    // With a record file the device becomes a record device writing to that file, so its own
    // sensors are the ones opened; invalid_value_exception for a record file and no device. The
    // file replaces an existing one only when recording begins.
    pipeline_profile(std::shared_ptr<device_interface> device, util::config config, const std::string& record_file);

    // std::runtime_error "Device is unavailable" when there is none.
    std::shared_ptr<device_interface> get_device() const;
    // Every chosen profile, sensor by sensor in ascending index.
    stream_profiles get_active_streams() const;
    const std::string& get_record_file() const { return record_file_; }

    // Once a start with this profile succeeded: the record file takes the caller's path.
    void begin_recording() const { recording_.commit(); }
    // Completes the record file, or removes it when recording never began; nothing is written
    // afterwards.
    void end_recording() const;
    // A start can use it (again): its device is still there and its recording has not ended.
    bool is_reusable() const;

    util::config::multistream multistream;

private:
    std::shared_ptr<device_interface> device_;
    std::string record_file_;
    staged_record_device recording_;  // empty without a record file
};

class pipeline_config {
public:
    pipeline_config() = default;
    // Copies the requests, paths and flags; the copy has no resolved profile.
    pipeline_config(const pipeline_config& other);
    pipeline_config& operator=(const pipeline_config&) = delete;

    void enable_stream(ox2_stream stream, int index, uint32_t width, uint32_t height, ox2_format format, uint32_t fps);
    void enable_all_stream();
    void enable_device(const std::string& serial);
    // Both refuse while the other path is set: "Configuring both device from file, and record to
    // file is unsupported".
    void enable_device_from_file(const std::string& file, bool repeat_playback);
    void enable_record_to_file(const std::string& file);
    // Index -1: every request of that kind.
    void disable_stream(ox2_stream stream, int index = -1);
    void disable_all_streams();

    // Holds the configuration's lock throughout, device waits included.
    std::shared_ptr<pipeline_profile> resolve(const std::shared_ptr<pipeline>& pipe, std::chrono::milliseconds timeout);
    // Resolves at once without the record device (the record file is never created, opened or
    // truncated) and keeps nothing cached.
    bool can_resolve(const std::shared_ptr<pipeline>& pipe);

    // The device's default profiles, sensor by sensor; beside a colour stream the first infrared
    // one is left out.
    static stream_profiles get_default_configuration(device_interface& device);

    // Drops, and does not return, a profile that is no longer reusable.
    std::shared_ptr<pipeline_profile> get_cached_resolved_profile();
    bool get_repeat_playback() const { return repeat_playback_; }
    std::string get_record_file();

private:
    std::shared_ptr<device_interface> resolve_device_requests(const std::shared_ptr<pipeline>& pipe,
                                                              std::chrono::milliseconds timeout);
    std::shared_ptr<device_interface> get_or_add_playback_device(const std::shared_ptr<pipeline>& pipe,
                                                                 const std::string& file);
    std::shared_ptr<pipeline_profile> resolve_locked(const std::shared_ptr<pipeline>& pipe,
                                                     std::chrono::milliseconds timeout, const std::string& record_file);

    std::string device_serial_;
    std::string playback_file_;
    std::string record_file_;
    std::map<util::config::index_type, util::config::request_type> stream_requests_;
    std::mutex mutex_;
    bool enable_all_ = false;
    std::shared_ptr<pipeline_profile> resolved_profile_;
    std::atomic<bool> repeat_playback_{false};
};

}  // namespace liborvix
