/*
 * Keeps an application's requests under one mutex and resolves them into a profile: a device
 * together with the stream profiles chosen on it. A successful change to the requests drops the
 * cached profile, so the next start resolves afresh. Resolving settles the device first (a played
 * file, else a serial number, else left open), then chooses streams in one of three ways: best
 * quality, the explicit requests, or the device's defaults. The streams are matched only in the
 * profile's constructor, so a device that cannot serve them shows itself as an exception from
 * there.
 */
#include "pipeline/pipeline-config.h"

#include <stdexcept>

#include "context.h"
#include "device-info.h"
#include "exceptions.h"
#include "log.h"
#include "media/record/record_device.h"
#include "pipeline/pipeline.h"
#include "stream.h"

namespace liborvix {

// ---- pipeline_profile --------------------------------------------------------------------------

pipeline_profile::pipeline_profile(std::shared_ptr<device_interface> device, util::config config,
                                   const std::string& record_file)
    : device_(std::move(device)), record_file_(record_file) {
    if (!record_file_.empty()) {
        if (!device_) throw invalid_value_exception("Failed to create a pipeline_profile, device is null");
        recording_ = make_staged_record_device(device_, record_file_);
        device_ = recording_.device;
    }
    // Must follow the wrapping above: resolved against the plain device, multistream would hold
    // that device's sensors and the frames would bypass the recorder. Without a device it stays
    // empty.
    if (device_) multistream = config.resolve(*device_);
}

void pipeline_profile::end_recording() const {
    if (recording_.device) recording_.device->finish_recording();
}

bool pipeline_profile::is_reusable() const {
    // A profile without a record file can serve start after start while its device is valid; one
    // with a record file is spent once its recording ends.
    if (recording_.device && recording_.device->has_finished_recording()) return false;
    return device_ && device_->is_valid();
}

std::shared_ptr<device_interface> pipeline_profile::get_device() const {
    if (!device_) throw std::runtime_error("Device is unavailable");
    return device_;
}

stream_profiles pipeline_profile::get_active_streams() const {
    stream_profiles all;
    for (const auto& entry : multistream.profiles()) all.insert(all.end(), entry.second.begin(), entry.second.end());
    return all;
}

// ---- pipeline_config ---------------------------------------------------------------------------

pipeline_config::pipeline_config(const pipeline_config& other) {
    // The source's lock keeps a setter on another thread from being copied half done; the cast is
    // needed because the mutex is not mutable. The new object needs no lock, since no other thread
    // can reach it yet.
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(other.mutex_));
    device_serial_ = other.device_serial_;
    playback_file_ = other.playback_file_;
    record_file_ = other.record_file_;
    stream_requests_ = other.stream_requests_;
    enable_all_ = other.enable_all_;
    repeat_playback_ = other.repeat_playback_.load();
}

void pipeline_config::enable_stream(ox2_stream stream, int index, uint32_t width, uint32_t height, ox2_format format,
                                    uint32_t fps) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stream and index form the key, so a second request for the same pair replaces the first:
    // depth 0 at 640x480 and then at 1280x720 leaves only the latter.
    stream_requests_[{stream, index}] = util::config::request_type{stream, index, width, height, format, fps};
    resolved_profile_.reset();
}

void pipeline_config::enable_all_stream() {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_requests_.clear();
    enable_all_ = true;
    resolved_profile_.reset();
}

void pipeline_config::enable_device(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    device_serial_ = serial;
    resolved_profile_.reset();
}

void pipeline_config::enable_device_from_file(const std::string& file, bool repeat_playback) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before anything is written, so a refusal leaves the requests and the cached profile
    // as they were.
    if (!record_file_.empty())
        throw std::runtime_error("Configuring both device from file, and record to file is unsupported");
    playback_file_ = file;
    repeat_playback_ = repeat_playback;
    resolved_profile_.reset();
}

void pipeline_config::enable_record_to_file(const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!playback_file_.empty())
        throw std::runtime_error("Configuring both device from file, and record to file is unsupported");
    record_file_ = file;
    resolved_profile_.reset();
}

void pipeline_config::disable_stream(ox2_stream stream, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = stream_requests_.begin(); it != stream_requests_.end();) {
        // With infrared 1 and 2 requested, index 2 removes just the second and -1 removes both.
        const bool same = it->first.stream == stream && (index == -1 || it->first.index == index);
        it = same ? stream_requests_.erase(it) : std::next(it);
    }
    resolved_profile_.reset();
}

void pipeline_config::disable_all_streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_requests_.clear();
    enable_all_ = false;
    resolved_profile_.reset();
}

std::shared_ptr<pipeline_profile> pipeline_config::get_cached_resolved_profile() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A lost device's profile would open stale handles; a finished recording would write nothing.
    if (resolved_profile_ && !resolved_profile_->is_reusable()) resolved_profile_.reset();
    return resolved_profile_;
}

std::string pipeline_config::get_record_file() {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_file_;
}

std::shared_ptr<pipeline_profile> pipeline_config::resolve(const std::shared_ptr<pipeline>& pipe,
                                                          std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the attempt, so a failure leaves no profile of earlier requests behind to be
    // started.
    resolved_profile_.reset();
    auto profile = resolve_locked(pipe, timeout, record_file_);
    resolved_profile_ = profile;
    return profile;
}

// The caller holds mutex_, which is not recursive, so nothing here may call a member that locks
// it. The record file is a parameter because can_resolve passes an empty one in place of
// record_file_.
std::shared_ptr<pipeline_profile> pipeline_config::resolve_locked(const std::shared_ptr<pipeline>& pipe,
                                                                  std::chrono::milliseconds timeout,
                                                                  const std::string& record_file) {
    auto device = resolve_device_requests(pipe, timeout);
    // Waits only when called: explicit requests can then go through the devices already listed
    // without blocking first.
    auto any_device = [&] { return device ? device : pipe->wait_for_device(timeout, ""); };

    // enable_all_ outranks explicit requests. A played file without requests also takes this way
    // instead of the device defaults.
    if (enable_all_ || (!playback_file_.empty() && stream_requests_.empty())) {
        util::config config;
        config.enable_all(util::config_preset::best_quality);
        return std::make_shared<pipeline_profile>(any_device(), config, record_file);
    }
    if (!stream_requests_.empty()) {
        util::config config;
        for (const auto& entry : stream_requests_) {
            const auto& r = entry.second;
            config.enable_stream(r.stream, r.stream_index, r.width, r.height, r.format, r.fps);
        }
        // A device named by file or serial number is the sole candidate, so its own error reaches
        // the caller.
        if (device) return std::make_shared<pipeline_profile>(device, config, record_file);
        const auto listed = pipe->get_context()->query_devices();
        if (listed.empty()) return std::make_shared<pipeline_profile>(any_device(), config, record_file);
        // The first listed device whose profile can be built wins, so the order of the list
        // decides between several that would do.
        for (const auto& info : listed) {
            try {
                return std::make_shared<pipeline_profile>(info->create_device(true), config, record_file);
            } catch (...) {
                // This device cannot serve the requests; the next one may.
            }
        }
        throw std::runtime_error("Failed to resolve request. No device found that satisfies all requirements");
    }

    device = any_device();
    util::config config;
    for (const auto& profile : get_default_configuration(*device)) {
        auto video = std::dynamic_pointer_cast<video_stream_profile>(profile);
        // A request needs width and height, so a single default profile that is not video fails
        // the whole resolve.
        if (!video) {
            LOG_ERROR("prof is not video_stream_profile");
            throw std::logic_error("Failed to resolve request. internal error");
        }
        config.enable_stream(video->get_stream_type(), video->get_stream_index(), video->get_width(),
                             video->get_height(), video->get_format(), video->get_framerate());
    }
    return std::make_shared<pipeline_profile>(device, config, record_file);
}

std::shared_ptr<device_interface> pipeline_config::resolve_device_requests(const std::shared_ptr<pipeline>& pipe,
                                                                           std::chrono::milliseconds timeout) {
    // The file outranks the serial number, which then only verifies it: a file recorded from "A1"
    // with "B2" requested is an error, not a reason to look for a connected "B2".
    if (!playback_file_.empty()) {
        std::shared_ptr<device_interface> device;
        try {
            device = get_or_add_playback_device(pipe, playback_file_);
        } catch (const std::exception& e) {
            throw std::runtime_error("Failed to resolve request. Request to enable_device_from_file(\"" +
                                     playback_file_ + "\") was invalid, Reason: " + e.what());
        }
        if (!device_serial_.empty()) {
            const std::string conflict = "Failed to resolve request. Conflic between enable_device_from_file(\"" +
                                         playback_file_ + "\") and enable_device(\"" + device_serial_;
            if (!device->supports_info(OX2_CAMERA_INFO_SERIAL_NUMBER))
                throw std::runtime_error(conflict + "\"), File does not contain a device with such serial");
            const auto serial = device->get_info(OX2_CAMERA_INFO_SERIAL_NUMBER);
            if (serial != device_serial_)
                throw std::runtime_error(conflict + "\"), File contains device with different serial number (" +
                                         serial + "\")");
        }
        return device;
    }
    if (!device_serial_.empty()) return pipe->wait_for_device(timeout, device_serial_);
    // Null means no particular device was asked for; resolve_locked then picks one itself.
    return nullptr;
}

std::shared_ptr<device_interface> pipeline_config::get_or_add_playback_device(const std::shared_ptr<pipeline>& pipe,
                                                                              const std::string& file) {
    auto ctx = pipe->get_context();
    // Reuses a file the context already plays, so resolving again does not add it twice. Paths are
    // compared as plain text: "a.bag" and "./a.bag" count as different files.
    for (const auto& info : ctx->query_devices())
        for (const auto& played : info->get_device_data().playback_devices)
            if (played.file_path == file) return info->create_device(false);
    return ctx->add_device(file);
}

stream_profiles pipeline_config::get_default_configuration(device_interface& device) {
    stream_profiles kept;
    for (uint32_t i = 0; i < device.get_sensors_count(); ++i)
        for (const auto& p : device.get_sensor(i).get_stream_profiles())
            if (p->is_default()) kept.push_back(p);
    bool has_color = false;
    for (const auto& p : kept) has_color = has_color || p->get_stream_type() == OX2_STREAM_COLOR;
    // Depth, infrared 1, infrared 2 and colour become depth, infrared 2 and colour. Leaving the
    // loop right after the erase is required, as the erase invalidates the iterator.
    if (has_color)
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if ((*it)->get_stream_type() == OX2_STREAM_INFRARED) {
                kept.erase(it);
                break;
            }
    return kept;
}

bool pipeline_config::can_resolve(const std::shared_ptr<pipeline>& pipe) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Even a successful check costs the cached profile, so the next start resolves again. A played
    // file new to the context is still added to it by the check.
    resolved_profile_.reset();
    try {
        // Without the record device: asking must not create, open or truncate the record file.
        // Nothing is cached, so no other thread can start from this record-less profile.
        resolve_locked(pipe, std::chrono::milliseconds(0), std::string());
    } catch (const std::exception& e) {
        LOG_DEBUG("Config can not be resolved. " << e.what());
        return false;
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace liborvix
