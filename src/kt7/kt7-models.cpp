/*
 * Assembles the stereo devices from their parts and picks, from one frame, the matcher that will
 * group a model's streams. Each create_matcher goes through a shared helper, which tests the frame
 * for a counter and hands matcher_factory the model's stream list. The constructors differ only in
 * the parts they build; kt7_advanced_mode_base is built after the others because its arguments
 * come from the finished stereo device.
 */
#include "kt7/kt7-models.h"

#include "frame-holder.h"
#include "matcher-factory.h"

namespace liborvix {

namespace {

// The list holds plain pointers and owns nothing, so the device's streams have to outlive whatever
// uses it.
std::vector<stream_interface*> depth_trio(const kt7_device& device) {
    return {device.get_depth_stream().get(), device.get_left_ir_stream().get(), device.get_right_ir_stream().get()};
}

}  // namespace

// The holder is tested first, so an empty one answers false and the callers fall back to the
// DEFAULT matcher.
bool has_frame_counter(const frame_holder& frame) {
    return frame.frame && frame.frame->supports_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER);
}

std::shared_ptr<matcher> create_depth_trio_matcher(const kt7_device& device, const frame_holder& frame) {
    // The stream list is the same in both cases; only the kind of matching changes.
    return matcher_factory::create(has_frame_counter(frame) ? OX2_MATCHER_DLR : OX2_MATCHER_DEFAULT,
                                   depth_trio(device));
}

// device and kt7_device are virtual bases, which the most derived class must construct itself, so
// they are named here although neither is a direct base. Leaving them to the mixins would not
// work: a mixin's own call to a virtual base is ignored when it is part of a larger object.
ox700_device::ox700_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_rolling_shutter(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox700_device::create_matcher(const frame_holder& frame) const {
    return create_depth_trio_matcher(*this, frame);
}

// kt7u_device is built here where the other models name kt7_device. The hardware monitor handed to
// the advanced-mode base is still the kt7_device member.
ox702_device::ox702_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7u_device(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox702_device::create_matcher(const frame_holder& frame) const {
    return create_depth_trio_matcher(*this, frame);
}

// Both mixins share the single kt7_device built before them. ctx is copied into each base, not
// moved, because the initializers that follow still need it.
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

// No mixin is added, so the advanced-mode base follows directly on kt7_device.
ox722_device::ox722_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox722_device::create_matcher(const frame_holder& frame) const {
    return create_depth_trio_matcher(*this, frame);
}

// Takes the active part without the rolling shutter one; its matcher is still chosen from the same
// three streams.
ox733_device::ox733_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_active(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox733_device::create_matcher(const frame_holder& frame) const {
    return create_depth_trio_matcher(*this, frame);
}

namespace {

// Colour is appended after depth, left and right infrared, giving four streams. The kt7_color
// argument also serves as the kt7_device that depth_trio expects.
std::vector<stream_interface*> depth_trio_and_color(const kt7_color& device) {
    auto streams = depth_trio(device);
    streams.push_back(device.get_color_stream().get());
    return streams;
}

// The GPIO streams that kt7_motion also offers are left out, so no matcher built here is given
// them.
std::vector<stream_interface*> motion_trio(const kt7_motion& device) {
    return {device.get_fisheye_stream().get(), device.get_accel_stream().get(), device.get_gyro_stream().get()};
}

// first is taken by value and extended as a copy, so a caller's own list stays as it was. Both
// orders are kept, first's entries in front.
std::vector<stream_interface*> joined(std::vector<stream_interface*> first, const std::vector<stream_interface*>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// With frame counters the camera streams match by number (colour joining by time) and the motion
// streams by time among themselves and with the rest; without them every stream by time.
std::shared_ptr<matcher> camera_and_motion_matcher(ox2_matchers camera_kind, const std::vector<stream_interface*>& camera,
                                                   const kt7_motion& device, const frame_holder& frame) {
    // This case makes one flat matcher: 3 + 3 = 6 streams for a depth trio with motion, 4 + 3 = 7
    // when colour is present.
    if (!has_frame_counter(frame))
        return matcher_factory::create(OX2_MATCHER_DEFAULT, joined(camera, motion_trio(device)));
    // The two inner matchers become children of an outer one that works by time. camera_kind has
    // to fit the list passed with it: DLR for the trio, DLR_C for the trio with colour.
    return matcher_factory::create_timestamp_composite_matcher(
            {matcher_factory::create(camera_kind, camera), matcher_factory::create(OX2_MATCHER_DEFAULT, motion_trio(device))});
}

std::shared_ptr<matcher> depth_and_color_matcher(const kt7_color& device, const frame_holder& frame) {
    // Whether a counter is present is asked of the given frame alone, whichever stream it belongs
    // to.
    return matcher_factory::create(has_frame_counter(frame) ? OX2_MATCHER_DLR_C : OX2_MATCHER_DEFAULT,
                                   depth_trio_and_color(device));
}

}  // namespace

// Rolling shutter, active and colour parts are all built on one shared kt7_device.
ox713_device::ox713_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_rolling_shutter(ctx, group),
      kt7_active(ctx, group),
      kt7_color(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox713_device::create_matcher(const frame_holder& frame) const {
    return depth_and_color_matcher(*this, frame);
}

// The same parts as ox713_device except the rolling shutter one, and the same matcher choice.
ox736_device::ox736_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                           bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_active(ctx, group),
      kt7_color(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox736_device::create_matcher(const frame_holder& frame) const {
    return depth_and_color_matcher(*this, frame);
}

ox722_mm_device::ox722_mm_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                                 bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_motion(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox722_mm_device::create_matcher(const frame_holder& frame) const {
    // The device is passed twice because each parameter sees it through another base: depth_trio
    // as kt7_device, the matcher helper as kt7_motion.
    return camera_and_motion_matcher(OX2_MATCHER_DLR, depth_trio(*this), *this, frame);
}

ox733_mm_device::ox733_mm_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                                 bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_active(ctx, group),
      kt7_motion(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox733_mm_device::create_matcher(const frame_holder& frame) const {
    // The active part adds no stream, so the choice equals that of ox722_mm_device.
    return camera_and_motion_matcher(OX2_MATCHER_DLR, depth_trio(*this), *this, frame);
}

ox733_rgb_mm_device::ox733_rgb_mm_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                                         bool register_device_notifications)
    : device(ctx, group, register_device_notifications),
      kt7_device(ctx, group),
      kt7_active(ctx, group),
      kt7_color(ctx, group),
      kt7_motion(ctx, group),
      kt7_advanced_mode_base(kt7_device::hw_monitor_, get_depth_uvc_sensor()) {}

std::shared_ptr<matcher> ox733_rgb_mm_device::create_matcher(const frame_holder& frame) const {
    // A frame with a counter gives a DLR_C matcher over four camera streams beside a DEFAULT one
    // over three motion streams; a frame without gives one DEFAULT matcher over all seven.
    return camera_and_motion_matcher(OX2_MATCHER_DLR_C, depth_trio_and_color(*this), *this, frame);
}

}  // namespace liborvix
