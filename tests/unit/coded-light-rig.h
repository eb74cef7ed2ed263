// A coded-light camera on the simulated platform: colour on UVC interface 0, depth on UVC
// interface 2, and a firmware on USB interface 4 that answers the version block and the
// calibration read.
#pragma once
#include "bqcam/mq210-calibration.h"
#include "bqcam/mq210-camera.h"
#include "image.h"
#include "unit/maker-camera-support.h"

namespace ox2_test {

// Calibration record values at their byte offsets, as the calibration reply carries them.
using calibration_values = std::vector<std::pair<size_t, float>>;

inline bytes calibration_reply(const calibration_values& values) {
    bytes payload(788, 0);
    for (const auto& v : values) put_float(payload, liborvix::bqcam::calibration_record_offset + v.first, v.second);
    return payload;
}

inline bytes mq210_version_block() {
    bytes block(256, 0);
    const uint8_t version[] = {4, 3, 2, 1};
    std::copy(std::begin(version), std::end(version), block.begin());
    const uint8_t serial[] = {0x12, 0xAB, 0x0C, 0x34, 0x56, 0x78};
    std::copy(std::begin(serial), std::end(serial), block.begin() + 132);
    return block;
}

struct coded_light_rig : maker_rig {
    static constexpr uint32_t z16 = liborvix::make_fourcc("Z16 "), grey = liborvix::make_fourcc("GREY"),
                              yuy2 = liborvix::make_fourcc("YUY2");

    lp::uvc_device_info color_record = maker_uvc("2-1", liborvix::mq210_pid, 0);
    lp::uvc_device_info depth_record = maker_uvc("2-1", liborvix::mq210_pid, 2);
    lp::usb_device_info command_record = usb_interface("2-1", liborvix::mq210_pid, 4);
    std::shared_ptr<fake_uvc_device> depth = std::make_shared<fake_uvc_device>(std::vector<lp::stream_profile>{
            {640, 480, 30, z16}, {640, 480, 30, grey}, {320, 240, 60, z16}});
    std::shared_ptr<fake_uvc_device> color = std::make_shared<fake_uvc_device>(
            std::vector<lp::stream_profile>{{1920, 1080, 30, yuy2}, {640, 480, 30, yuy2}});
    std::shared_ptr<scripted_firmware> firmware = backend->firmware_for(command_record);

    coded_light_rig() {
        backend->set_uvc_devices({color_record, depth_record});
        backend->set_usb_devices({command_record});
        backend->attach(depth_record, depth);
        backend->attach(color_record, color);
        firmware->answer(liborvix::bqcam::version_block, mq210_version_block());
        firmware->answer(liborvix::bqcam::calibration_read, calibration_reply({{0, 65535.f}}));
        firmware->watch_power(depth);
        // The camera's own ranges of the depth controls: (min, max, step, default).
        const std::pair<uint8_t, lp::control_range> ranges[] = {
                {liborvix::bqcam::laser_power, {0, 16, 1, 16}},     {liborvix::bqcam::accuracy, {1, 3, 1, 2}},
                {liborvix::bqcam::motion_range, {0, 100, 1, 9}},    {liborvix::bqcam::filter_option, {0, 7, 1, 5}},
                {liborvix::bqcam::confidence_threshold, {0, 15, 1, 3}},
        };
        for (const auto& r : ranges) depth->set_xu_range(r.first, r.second);
    }

    // The first device of the context's list, built through the exported functions.
    ox2_device* create(ox2_error** error) {
        ox2_device_list* list = ox2_query_devices(handle, error);
        ox2_device* dev = ox2_get_device_count(list, error) ? ox2_create_device(list, 0, error) : nullptr;
        ox2_delete_device_list(list);
        return dev;
    }
    std::shared_ptr<liborvix::mq210_camera> camera() {
        auto devices = ctx->query_devices();
        return std::dynamic_pointer_cast<liborvix::mq210_camera>(devices.at(0)->create_device());
    }
};

}  // namespace ox2_test
