// The pipeline: a configuration resolved to a device and streams, handing out frame sets.
#ifndef LIBORVIX2_OX2_PIPELINE_HPP
#define LIBORVIX2_OX2_PIPELINE_HPP

#include <memory>
#include <string>
#include <vector>

#include "../h/ox2_pipeline.h"
#include "ox2_device.hpp"
#include "ox2_frame.hpp"

namespace ox2 {

// The device and streams a configuration resolved to; keeps the device usable after its
// pipeline stopped. Its stream profiles live as long as this object.
class pipeline_profile {
public:
    pipeline_profile() = default;
    explicit pipeline_profile(ox2_pipeline_profile* handle) : profile_(handle, ox2_delete_pipeline_profile) {}

    device get_device() const {
        return device(std::shared_ptr<ox2_device>(
                detail::call([&](ox2_error** e) { return ox2_pipeline_profile_get_device(profile_.get(), e); }),
                ox2_delete_device));
    }
    std::vector<stream_profile> get_streams() const {
        return detail::profiles_of(
                detail::call([&](ox2_error** e) { return ox2_pipeline_profile_get_streams(profile_.get(), e); }));
    }

    ox2_pipeline_profile* get() const { return profile_.get(); }
    explicit operator bool() const { return profile_ != nullptr; }

private:
    std::shared_ptr<ox2_pipeline_profile> profile_;
};

class pipeline;

// What a pipeline should stream: streams by kind, index, size, format and rate (0 or -1: any), or
// all of them; a device by serial number; a file to play, or a file to record to.
class config {
public:
    config() : config_(detail::call([](ox2_error** e) { return ox2_create_config(e); }), ox2_delete_config) {}

    void enable_stream(ox2_stream stream, int index = -1, int width = 0, int height = 0,
                       ox2_format format = OX2_FORMAT_ANY, int framerate = 0) const {
        detail::call([&](ox2_error** e) {
            ox2_config_enable_stream(config_.get(), stream, index, width, height, format, framerate, e);
        });
    }
    void enable_all_streams() const { detail::call([&](ox2_error** e) { ox2_config_enable_all_stream(config_.get(), e); }); }
    void enable_device(const std::string& serial) const {
        detail::call([&](ox2_error** e) { ox2_config_enable_device(config_.get(), serial.c_str(), e); });
    }
    void enable_device_from_file(const std::string& file, bool repeat_playback = true) const {
        detail::call([&](ox2_error** e) {
            ox2_config_enable_device_from_file_repeat_option(config_.get(), file.c_str(), repeat_playback ? 1 : 0, e);
        });
    }
    void enable_record_to_file(const std::string& file) const {
        detail::call([&](ox2_error** e) { ox2_config_enable_record_to_file(config_.get(), file.c_str(), e); });
    }
    // Every stream of that kind, whatever its index.
    void disable_stream(ox2_stream stream) const {
        detail::call([&](ox2_error** e) { ox2_config_disable_stream(config_.get(), stream, e); });
    }
    void disable_stream(ox2_stream stream, int index) const {
        detail::call([&](ox2_error** e) { ox2_config_disable_indexed_stream(config_.get(), stream, index, e); });
    }
    void disable_all_streams() const { detail::call([&](ox2_error** e) { ox2_config_disable_all_streams(config_.get(), e); }); }

    // Without waiting for a device.
    inline pipeline_profile resolve(const pipeline& pipe) const;
    inline bool can_resolve(const pipeline& pipe) const;

    ox2_config* get() const { return config_.get(); }

private:
    std::shared_ptr<ox2_config> config_;
};

class pipeline {
public:
    explicit pipeline(const context& ctx = context())
        : ctx_(ctx),
          pipeline_(detail::call([&](ox2_error** e) { return ox2_create_pipeline(ctx_.get(), e); }), ox2_delete_pipeline) {}

    pipeline_profile start() const {
        return pipeline_profile(detail::call([&](ox2_error** e) { return ox2_pipeline_start(pipeline_.get(), e); }));
    }
    pipeline_profile start(const config& cfg) const {
        return pipeline_profile(detail::call(
                [&](ox2_error** e) { return ox2_pipeline_start_with_config(pipeline_.get(), cfg.get(), e); }));
    }
    void stop() const { detail::call([&](ox2_error** e) { ox2_pipeline_stop(pipeline_.get(), e); }); }
    // Holds the pipeline for the whole wait: a stop() on another thread returns once it ends.
    frameset wait_for_frames(unsigned int timeout_ms = 5000) const {
        return frameset(frame(
                detail::call([&](ox2_error** e) { return ox2_pipeline_wait_for_frames(pipeline_.get(), timeout_ms, e); })));
    }
    // True and the newest frame set in `out` when one waits.
    bool poll_for_frames(frameset* out) const {
        ox2_frame* handle = nullptr;
        const int got = detail::call([&](ox2_error** e) { return ox2_pipeline_poll_for_frames(pipeline_.get(), &handle, e); });
        if (got) *out = frameset(frame(handle));
        return got != 0;
    }
    pipeline_profile get_active_profile() const {
        return pipeline_profile(
                detail::call([&](ox2_error** e) { return ox2_pipeline_get_active_profile(pipeline_.get(), e); }));
    }

    ox2_pipeline* get() const { return pipeline_.get(); }

private:
    context ctx_;
    std::shared_ptr<ox2_pipeline> pipeline_;
};

pipeline_profile config::resolve(const pipeline& pipe) const {
    return pipeline_profile(detail::call([&](ox2_error** e) { return ox2_config_resolve(config_.get(), pipe.get(), e); }));
}

bool config::can_resolve(const pipeline& pipe) const {
    return detail::call([&](ox2_error** e) { return ox2_config_can_resolve(config_.get(), pipe.get(), e); }) != 0;
}

}  // namespace ox2

#endif
