#include "kt7/kt7-models.h"

#include "frame-holder.h"
#include "matcher-factory.h"

namespace liborvix {

bool has_frame_counter(const frame_holder& frame) {
    return frame.frame && frame.frame->supports_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER);
}

std::shared_ptr<matcher> create_depth_trio_matcher(const kt7_device& device, const frame_holder& frame) {
    const std::vector<stream_interface*> streams = {device.get_depth_stream().get(), device.get_left_ir_stream().get(),
                                                    device.get_right_ir_stream().get()};
    return matcher_factory::create(has_frame_counter(frame) ? OX2_MATCHER_DLR : OX2_MATCHER_DEFAULT, streams);
}

ox700_device::ox700_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_rolling_shutter(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox700_device::create_matcher(const frame_holder& frame) const {
    return create_depth_trio_matcher(*this, frame);
}

ox702_device::ox702_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7u_device(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox702_device::create_matcher(const frame_holder& frame) const {
    return create_depth_trio_matcher(*this, frame);
}

ox711_device::ox711_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_rolling_shutter(ctx, group),
      kt7_active(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox711_device::create_matcher(const frame_holder& frame) const {
    return create_depth_trio_matcher(*this, frame);
}

ox722_device::ox722_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox722_device::create_matcher(const frame_holder& frame) const {
    return create_depth_trio_matcher(*this, frame);
}

ox733_device::ox733_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_active(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox733_device::create_matcher(const frame_holder& frame) const {
    return create_depth_trio_matcher(*this, frame);
}

}  // namespace liborvix
