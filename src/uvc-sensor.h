// The sensor over one platform UVC video function: builds its profiles from the device's modes
// and the registered native formats, runs open/start/stop/close under one configuration lock,
// commits the resolved modes with the per-frame routine, and counts power references so that the
// first user powers the device up (initialising its extension units) and the last suspends it.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rate-limit.h"
#include "sensor.h"
#include "timestamp-reader.h"

namespace liborvix {

class uvc_sensor : public sensor_base {
public:
    uvc_sensor(std::string name, std::shared_ptr<platform::uvc_device> uvc_device,
               std::unique_ptr<frame_timestamp_reader> timestamp_reader, device* dev);
    ~uvc_sensor() override;

    stream_profiles init_stream_profiles() override;
    void open(const stream_profiles& requests) override;
    void close() override;
    void start(std::shared_ptr<ox2_frame_callback> callback) override;
    void stop() override;

    void register_xu(platform::extension_unit xu);
    void register_pu(ox2_option id);
    void try_register_pu(ox2_option id);

    // Runs `action` on the platform device with the device powered for the duration of the call.
    template <class T>
    auto invoke_powered(T action) -> decltype(action(*static_cast<platform::uvc_device*>(nullptr))) {
        power p(std::dynamic_pointer_cast<uvc_sensor>(shared_from_this()));
        return action(*device_);
    }

    ox2_extension stream_to_frame_types(ox2_stream stream) const;
    // The modes of the last open; safe from any thread, also while an open runs its hook.
    std::vector<platform::stream_profile> get_committed_profiles() const;

    // A scoped power reference; a failing power-up passes to whoever takes the reference.
    class power {
    public:
        explicit power(std::weak_ptr<uvc_sensor> owner);
        ~power();
        power(const power&) = delete;
        power& operator=(const power&) = delete;

    private:
        std::weak_ptr<uvc_sensor> owner_;
    };

protected:
    // What a sensor being destroyed does first. A derived sensor calls it from its own destructor,
    // so that no frame reaches it while its parts are being destroyed.
    void stop_and_close() noexcept;

private:
    struct frame_path;
    friend struct frame_path;

    void acquire_power();
    void release_power();
    void reset_streaming();
    void close_modes(const std::vector<platform::stream_profile>& modes, bool ignore_failures);
    platform::frame_callback make_frame_routine(const request_mapping& mapping);

    std::shared_ptr<platform::uvc_device> device_;
    std::atomic<int> power_count_{0};
    std::mutex power_mutex_;
    std::mutex config_mutex_;
    mutable std::mutex committed_mutex_;  // guards committed_profiles' writes against other threads
    std::vector<platform::extension_unit> xus_;
    std::unique_ptr<power> power_ref_;
    std::unique_ptr<frame_timestamp_reader> timestamp_reader_;
    log_rate_limiter inactive_warning_;
    log_rate_limiter short_buffer_warning_;
};

}  // namespace liborvix
