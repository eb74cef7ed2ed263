// A recorded file played as a device, and a device recorded to a file.
#ifndef LIBORVIX2_OX2_RECORD_PLAYBACK_HPP
#define LIBORVIX2_OX2_RECORD_PLAYBACK_HPP

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "../h/ox2_record_playback.h"
#include "ox2_device.hpp"

namespace ox2 {

// A recorded file added to a context: its recorded sensors, and the playback controls.
class playback : public device {
public:
    playback(const context& ctx, const std::string& file)
        : device(std::shared_ptr<ox2_device>(
                  detail::call([&](ox2_error** e) { return ox2_context_add_device(ctx.get(), file.c_str(), e); }),
                  ox2_delete_device)) {}
    // The playback controls of a device that plays a file (a pipeline's that plays one, for
    // instance); any other device is refused with an invalid_value_error.
    explicit playback(const device& played) : device(played) {
        if (!played || !played.is_kind(OX2_EXTENSION_PLAYBACK))
            throw invalid_value_error("The device plays no recorded file: it has no playback controls",
                                      OX2_EXCEPTION_TYPE_INVALID_VALUE);
    }

    void pause() const { detail::call([&](ox2_error** e) { ox2_playback_device_pause(get(), e); }); }
    void resume() const { detail::call([&](ox2_error** e) { ox2_playback_device_resume(get(), e); }); }
    void stop() const { detail::call([&](ox2_error** e) { ox2_playback_device_stop(get(), e); }); }
    void seek(std::chrono::nanoseconds time) const {
        detail::call([&](ox2_error** e) { ox2_playback_seek(get(), static_cast<long long>(time.count()), e); });
    }
    std::chrono::nanoseconds get_position() const {
        return std::chrono::nanoseconds(
                static_cast<int64_t>(detail::call([&](ox2_error** e) { return ox2_playback_get_position(get(), e); })));
    }
    std::chrono::nanoseconds get_duration() const {
        return std::chrono::nanoseconds(
                static_cast<int64_t>(detail::call([&](ox2_error** e) { return ox2_playback_get_duration(get(), e); })));
    }
    void set_playback_speed(float speed) const {
        detail::call([&](ox2_error** e) { ox2_playback_device_set_playback_speed(get(), speed, e); });
    }
    void set_real_time(bool real_time) const {
        detail::call([&](ox2_error** e) { ox2_playback_device_set_real_time(get(), real_time ? 1 : 0, e); });
    }
    bool is_real_time() const {
        return detail::call([&](ox2_error** e) { return ox2_playback_device_is_real_time(get(), e); }) != 0;
    }
    // STOPPED until the device reads its first record after a start; see
    // ox2_playback_device_get_current_status.
    ox2_playback_status current_status() const {
        return detail::call([&](ox2_error** e) { return ox2_playback_device_get_current_status(get(), e); });
    }
    std::string file_name() const {
        return detail::call([&](ox2_error** e) { return ox2_playback_device_get_file_path(get(), e); });
    }
    // Called on the device's read thread at every status change until the device is destroyed.
    void set_status_changed_callback(std::function<void(ox2_playback_status)> callback) const {
        auto* adapter = new status_callback(std::move(callback));
        detail::call([&](ox2_error** e) { ox2_playback_device_set_status_changed_callback(get(), adapter, e); });
    }

private:
    class status_callback final : public ox2_playback_status_changed_callback {
    public:
        explicit status_callback(std::function<void(ox2_playback_status)> f) : f_(std::move(f)) {}
        void on_status_changed(ox2_playback_status status) override { f_(status); }
        void release() override { delete this; }

    private:
        std::function<void(ox2_playback_status)> f_;
    };
};

// A device recorded to `file` while it streams through this object's sensors; the file is
// complete once this object and every sensor and frame taken from it are gone.
class recorder : public device {
public:
    recorder(const std::string& file, const device& live)
        : device(std::shared_ptr<ox2_device>(
                  detail::call([&](ox2_error** e) { return ox2_create_record_device(live.get(), file.c_str(), e); }),
                  ox2_delete_device)) {}

    void pause() const { detail::call([&](ox2_error** e) { ox2_record_device_pause(get(), e); }); }
    void resume() const { detail::call([&](ox2_error** e) { ox2_record_device_resume(get(), e); }); }
    std::string filename() const {
        return detail::call([&](ox2_error** e) { return ox2_record_device_filename(get(), e); });
    }
};

}  // namespace ox2

#endif
