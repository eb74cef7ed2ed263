/*
 * Builds the device in a fixed order: the base device, then its own depth sensor at
 * depth_device_idx_, then init, and last the changes to the sensor's options. The sensor adds
 * three pixel formats and prepares its profiles itself, starting from the list uvc_sensor makes.
 */
#include "kt7/kt7u-device.h"

#include "environment.h"
#include "image.h"
#include "kt7/kt7-active.h"
#include "kt7/kt7-tables.h"

namespace liborvix {

kt7u_depth_sensor::kt7u_depth_sensor(kt7u_device* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                                     std::unique_ptr<frame_timestamp_reader> timestamp_reader)
    : kt7_depth_sensor(owner, std::move(uvc_device), std::move(timestamp_reader)) {}

stream_profiles kt7u_depth_sensor::init_stream_profiles() {
    // Held until the function returns, so the stream assignment and the intrinsics of the whole
    // list are set up under one hold of the extrinsics graph's lock.
    auto lock = environment::get_instance().get_extrinsics_graph().lock();
    auto results = uvc_sensor::init_stream_profiles();
    for (auto& p : results) {
        assign_device_stream(p);
        // Null for a profile that is not video; the test below relies on that before it asks for a
        // size.
        auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(p);
        if (video && video->get_width() == 720 && video->get_height() == 720 && p->get_format() == OX2_FORMAT_Z16 &&
            p->get_framerate() == 30)
            p->make_default();
        attach_intrinsics(p);
    }
    return results;
}

// `device` is a virtual base, so this most derived class has to construct it itself; the arguments
// kt7_device names for it are not used here.
kt7u_device::kt7u_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group)
    : device(ctx, group, false), kt7_device(ctx, group) {
    assign_sensor(create_kt7u_depth_device(ctx, group.uvc_devices), depth_device_idx_);
    init(ctx, group);

    auto& depth_ep = get_depth_uvc_sensor();
    // Comes after init, so that options registered under these ids by then are removed too.
    depth_ep.unregister_option(OX2_OPTION_OUTPUT_TRIGGER_ENABLED);
    depth_ep.unregister_option(OX2_OPTION_ERROR_POLLING_ENABLED);
    depth_ep.unregister_option(OX2_OPTION_ASIC_TEMPERATURE);
    if (group.uvc_devices.front().pid != kt7_usb2_pid) register_projector_options(depth_ep);
}

std::shared_ptr<kt7u_depth_sensor> kt7u_device::create_kt7u_depth_device(
        std::shared_ptr<context> ctx, const std::vector<platform::uvc_device_info>& all_device_infos) {
    auto parts = open_depth_interfaces(*ctx, all_device_infos);
    auto depth_ep = std::make_shared<kt7u_depth_sensor>(this, parts.uvc_device, std::move(parts.timestamp_reader));
    depth_ep->register_xu(kt::depth_xu);
    depth_ep->register_pixel_format(pf_z16);
    depth_ep->register_pixel_format(pf_w10);
    depth_ep->register_pixel_format(pf_uyvyl);
    return depth_ep;
}

}  // namespace liborvix
