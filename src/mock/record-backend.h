// The backend of a recording context: a decorator over the live backend that records every call,
// result and failure, every frame, HID sample and device change into a recording, and writes it
// as a new section of the backend recording file when it is destroyed.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "backend.h"
#include "liborvix2/h/ox2_types.h"
#include "mock/compression.h"
#include "mock/recording.h"

namespace liborvix {
namespace platform {

// What the recording devices and the watcher share: they hold this, never the backend, so a
// device that outlives the backend stays safe (its calls then go nowhere).
struct call_recorder {
    std::shared_ptr<recording> store;
    std::shared_ptr<compression_algorithm> compression;
    ox2_recording_mode mode;
};

class record_backend : public backend {
public:
    // Refuses at once, touching nothing, a file that saving could not write the section into.
    record_backend(std::shared_ptr<backend> source, std::string filename, std::string section,
                   ox2_recording_mode mode);
    ~record_backend() override;

    std::shared_ptr<uvc_device> create_uvc_device(uvc_device_info info) const override;
    std::vector<uvc_device_info> query_uvc_devices() const override;
    std::shared_ptr<usb_device> create_usb_device(usb_device_info info) const override;
    std::vector<usb_device_info> query_usb_devices() const override;
    std::shared_ptr<hid_device> create_hid_device(hid_device_info info) const override;
    std::vector<hid_device_info> query_hid_devices() const override;
    std::shared_ptr<time_service> create_time_service() const override;
    std::shared_ptr<device_watcher> create_device_watcher() const override;

    // Closes the recording and saves it as a new section; errors pass to the caller.
    void write_to_file();

private:
    template <class Device, class Create>
    std::shared_ptr<Device> create_recorded(call_type type, Create create) const;

    std::shared_ptr<backend> source_;
    std::shared_ptr<call_recorder> recorder_;
    mutable std::atomic<int32_t> entity_counter_{1};
    std::string filename_;
    std::string section_;
};

}  // namespace platform
}  // namespace liborvix
