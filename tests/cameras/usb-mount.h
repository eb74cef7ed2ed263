// Puts a camera model on the simulated USB bench: a usbsim camera whose descriptors, controls,
// frames and vendor command interface all answer from the model, so that the live backend and
// the real libusb talk to it unchanged.
#pragma once
#include <memory>

#include "camera-model.h"
#include "usbsim.h"

namespace ox2_cameras {

// The camera's USB description: each video interface's VideoControl interface at the UVC
// interface number with its VideoStreaming interface right after, placeholders (class 0xFF, no
// endpoints) in the gaps and at the motion models' HID interface 5, the vendor interface (bulk
// 0x01/0x81) last at the command interface number. Edit it before mounting for odd layouts
// (drop `vendor`, move an interface).
usbsim::camera_desc usb_description_of(const camera_model& model);

class usb_mount {
public:
    usb_mount(usbsim::testbed& bench, std::shared_ptr<camera_model> model, usbsim::camera_desc desc);
    ~usb_mount();

    camera_model& model() const { return *model_; }
    usbsim::camera& camera() const { return *camera_; }
    // The bench's stream of the model's video interface `mi`.
    usbsim::stream& stream_of(uint16_t mi) const;
    // Frames at the committed rate on interface `mi` while it streams.
    void set_frame_clock(uint16_t mi, bool on) const;
    // Unplugs: the bench removes the camera and the model fails from now on.
    void unplug();

private:
    void install_controls(uint16_t mi, video_role role, uint8_t control_interface);
    void install_frames(uint16_t mi, size_t stream_index);

    usbsim::testbed& bench_;
    std::shared_ptr<camera_model> model_;
    std::shared_ptr<usbsim::camera> camera_;
    bool plugged_ = true;
};

std::shared_ptr<usb_mount> mount(usbsim::testbed& bench, std::shared_ptr<camera_model> model);
std::shared_ptr<usb_mount> mount(usbsim::testbed& bench, std::shared_ptr<camera_model> model,
                                 usbsim::camera_desc desc);

}  // namespace ox2_cameras
