// The backend of a mock context: every platform operation is answered from a loaded recording
// (see recording's replay half), without hardware. UVC frames are replayed by one thread per
// device, HID samples by one thread per capturing device, device changes through the watcher.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "backend.h"
#include "concurrency.h"
#include "mock/recording.h"

namespace liborvix {
namespace platform {

// Reports the replay clock, so the whole library runs on recorded time. Shares the clock with the
// recording: the process-wide time service may outlive the mock context.
class recording_time_service : public time_service {
public:
    explicit recording_time_service(std::shared_ptr<std::atomic<double>> clock) : clock_(std::move(clock)) {}
    ox2_time_t get_time() const override { return clock_->load(); }

private:
    std::shared_ptr<std::atomic<double>> clock_;
};

// Delivers replayed device changes on its dispatcher (capacity 10); events raised while it is
// stopped are lost.
class playback_device_watcher : public device_watcher,
                                public replayed_event_sink,
                                public std::enable_shared_from_this<playback_device_watcher> {
public:
    playback_device_watcher();
    ~playback_device_watcher() override;

    void start(device_changed_callback callback) override;
    void stop() override;
    void raise_callback(backend_device_group old, backend_device_group curr) override;

private:
    std::atomic<bool> started_{false};
    dispatcher dispatcher_{10};
    // Read by the dispatcher's actions, so guarded apart from start and stop, which wait for them.
    std::mutex callback_mutex_;
    device_changed_callback callback_;
    std::recursive_mutex watcher_mutex_;
};

class playback_backend : public backend {
public:
    // Loads the section at once: a load failure leaves the constructor.
    playback_backend(const std::string& filename, const std::string& section);
    // The same from the content of a recording file held in memory.
    playback_backend(const std::vector<uint8_t>& image, const std::string& section);

    std::shared_ptr<uvc_device> create_uvc_device(uvc_device_info info) const override;
    std::vector<uvc_device_info> query_uvc_devices() const override;
    std::shared_ptr<usb_device> create_usb_device(usb_device_info info) const override;
    std::vector<usb_device_info> query_usb_devices() const override;
    std::shared_ptr<hid_device> create_hid_device(hid_device_info info) const override;
    std::vector<hid_device_info> query_hid_devices() const override;
    std::shared_ptr<time_service> create_time_service() const override;
    std::shared_ptr<device_watcher> create_device_watcher() const override;

private:
    std::shared_ptr<playback_device_watcher> device_watcher_;
    std::shared_ptr<recording> recording_;
};

}  // namespace platform
}  // namespace liborvix
