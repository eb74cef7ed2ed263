// Writes the starting corpus of the backend recording fuzz target: recordings of the simulated
// platform, section "fuzz", in each frame storage mode.
//   ox2-fuzz-backend-recording-seeds DIR   -> DIR/*.db
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "fake-backend.h"
#include "mock/record-backend.h"

namespace lp = liborvix::platform;

namespace {

// Plays one fixed session against the fake platform through a record_backend, so the file holds
// hotplug, control, streaming, USB and HID calls. `live` is used directly only to prepare answers
// and to fire events; each call meant for the recording goes through `backend` or an object it
// made.
void record(const std::string& file, ox2_recording_mode mode) {
    // A rerun starts without the old file. The result is ignored, since on a first run there is
    // nothing to remove.
    std::remove(file.c_str());
    auto live = std::make_shared<ox2_test::fake_backend>();
    lp::uvc_device_info cam;
    cam.id = "cam";
    cam.vid = 0x1209;
    cam.pid = 0x00A3;
    cam.unique_id = "1-4";
    // `small` goes first in the device's list because the session commits profiles.front() and
    // then emits frames of `small`.
    const lp::stream_profile vga{640, 480, 30, 0x59555956}, small{8, 2, 30, 0x59555956};
    auto video = std::make_shared<ox2_test::fake_uvc_device>(std::vector<lp::stream_profile>{small, vga});
    video->set_pu_control(OX2_OPTION_BRIGHTNESS, 10, lp::control_range(-64, 64, 1, 0));
    const lp::usb_device_info usb{"usb", 0x1209, 0x00A4, 0, "1-4", lp::usb2_type};
    const lp::hid_device_info hid{"imu", "1a2b", "00f0", "1-4", "/dev/hidraw0"};
    auto motion = std::make_shared<ox2_test::fake_hid_device>(std::vector<std::string>{"accel", "gyro"});
    motion->set_custom_report("gyro", "fw", lp::value, {1, 2, 3});
    live->set_uvc_devices({cam});
    live->set_usb_devices({usb});
    live->set_hid_devices({hid});
    live->attach(cam, video);
    live->attach(hid, motion);
    auto command = live->create_usb_device(usb);
    // The reply is queued before the session starts, so that it is ready when send_receive runs
    // near the end.
    std::dynamic_pointer_cast<ox2_test::fake_command_transfer>(command)->queue_reply({0x14, 0, 1});

    lp::record_backend backend(live, file, "fuzz", mode);
    auto watcher = backend.create_device_watcher();
    watcher->start([](lp::backend_device_group, lp::backend_device_group) {});
    auto device = backend.create_uvc_device(backend.query_uvc_devices().at(0));
    // One group holds the camera and the other is empty, so the two sides of the change differ.
    // The watcher must have been created and started by now.
    live->watcher()->fire(lp::backend_device_group({cam}, {}, {}), lp::backend_device_group());
    int32_t value = 0;
    device->get_pu(OX2_OPTION_BRIGHTNESS, value);
    device->get_pu_range(OX2_OPTION_BRIGHTNESS);
    device->set_pu(OX2_OPTION_BRIGHTNESS, 20);
    const auto profiles = device->get_profiles();
    // The callback calls done() at once, so no frame is held after its emit.
    device->probe_and_commit(profiles.front(), [](lp::stream_profile, lp::frame_object, std::function<void()> done) { done(); }, 4);
    device->stream_on([](const liborvix::notification&) {});
    device->start_callbacks();
    std::vector<uint8_t> pixels(8 * 2 * 2);
    const uint8_t metadata[12] = {12, 0x8d};
    for (int frame = 0; frame < 5; ++frame) {
        // The product wraps at 256 and the frame number shifts the pattern: byte 31 is 217 in
        // frame 0 and 257 - 256 = 1 in frame 1.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + frame * 40);
        video->emit(small, pixels.data(), pixels.size(), metadata, sizeof metadata);
    }
    device->stop_callbacks();
    device->close(profiles.front());
    backend.query_usb_devices();
    backend.create_usb_device(usb)->send_receive({0x14, 0, 0xab, 0xcd}, 5000, true);
    backend.query_hid_devices();
    auto imu = backend.create_hid_device(hid);
    imu->get_sensors();
    imu->get_custom_report_data("gyro", "fw", lp::value);
    watcher->stop();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    // The same session runs once per mode, each into its own file.
    record(root + "/size-only.db", OX2_RECORDING_MODE_SIZE_ONLY);
    record(root + "/compressed.db", OX2_RECORDING_MODE_COMPRESSED);
    record(root + "/raw.db", OX2_RECORDING_MODE_RAW);
    return 0;
}
