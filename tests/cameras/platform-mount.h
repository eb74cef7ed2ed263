// Puts a camera model on the simulated platform: its interface records are listed by a
// `fake_backend`, and every create call for one of them makes a new handle over the model.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "camera-model.h"
#include "fake-backend.h"

namespace ox2_cameras {

// The records a camera shows; edit them before mounting for the odd layouts (wrong or missing
// interface numbers, doubled interfaces, no command interface, HID under "*").
struct platform_records {
    struct uvc_record {
        lp::uvc_device_info info;
        uint16_t interface = 0;  // the model's interface that answers for the record
    };
    std::vector<uvc_record> uvc;
    std::vector<lp::usb_device_info> usb;
    std::vector<lp::hid_device_info> hid;
};

// One record per video interface, the vendor command interface when the product has one, and
// the HID record of a motion model, all under the model's port path as unique id.
platform_records records_of(const camera_model& model);

class platform_mount {
public:
    platform_mount(std::shared_ptr<ox2_test::fake_backend> backend, std::shared_ptr<camera_model> model,
                   platform_records records);
    ~platform_mount();

    camera_model& model() const { return *model_; }
    const platform_records& records() const { return records_; }

    // Applied to every handle, made already or later.
    void set_threaded(bool threaded, bool paced = true);
    // Handles the backend made for the model's interface `mi`, oldest first, while alive.
    std::vector<std::shared_ptr<ox2_test::fake_uvc_device>> handles(uint16_t mi) const;
    std::vector<std::shared_ptr<ox2_test::fake_hid_device>> hid_handles() const;
    // The next frame of `mode` on every handle of `mi` that has it committed and streaming, on
    // this thread; the number of handles that delivered.
    int emit(uint16_t mi, const lp::stream_profile& mode) const;

    // Unplugs the camera: its records leave the backend's lists (the watcher, when started, is
    // told), every handle fails from now on, and buffers already out still come back.
    void unplug();

private:
    std::shared_ptr<lp::uvc_device> make_uvc_handle(uint16_t mi);
    std::shared_ptr<lp::usb_device> make_command_handle();
    std::shared_ptr<lp::hid_device> make_hid_handle();
    lp::backend_device_group group() const;

    std::shared_ptr<ox2_test::fake_backend> backend_;
    std::shared_ptr<camera_model> model_;
    platform_records records_;
    mutable std::mutex mutex_;
    bool threaded_ = false;
    bool paced_ = true;
    std::vector<std::pair<uint16_t, std::weak_ptr<ox2_test::fake_uvc_device>>> handles_;
    std::vector<std::weak_ptr<ox2_test::fake_hid_device>> hid_handles_;
};

// Mounts `model` with its default records (or the given ones) on `backend`.
std::shared_ptr<platform_mount> mount(std::shared_ptr<ox2_test::fake_backend> backend,
                                      std::shared_ptr<camera_model> model);
std::shared_ptr<platform_mount> mount(std::shared_ptr<ox2_test::fake_backend> backend,
                                      std::shared_ptr<camera_model> model, platform_records records);

}  // namespace ox2_cameras
