// The stereo model classes: each joins the stereo device base with the mixins of its hardware and
// the advanced-mode base, and chooses the matcher tree of its streams.
#pragma once
#include <memory>
#include <vector>

#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/kt7-active.h"
#include "kt7/kt7-color.h"
#include "kt7/kt7-device.h"
#include "kt7/kt7-motion.h"
#include "kt7/kt7u-device.h"

namespace liborvix {

// Forward declarations are enough, since the header uses these types only through references and
// shared_ptr; the source file includes what it needs to look inside a frame.
class frame_holder;
class matcher;

// Whether the frame carries the capture counter, which lets depth and infrared frames be matched
// by number.
bool has_frame_counter(const frame_holder& frame);
// DLR over depth, left and right infrared when the frame carries its counter, else DEFAULT.
std::shared_ptr<matcher> create_depth_trio_matcher(const kt7_device& device, const frame_holder& frame);

// The order of the bases is the order of construction, whatever the initializer list says.
// kt7_advanced_mode_base has to stay last, behind the parts that bring in the hardware monitor and
// the depth sensor it receives.
class ox700_device : public kt7_rolling_shutter, public kt7_advanced_mode_base {
public:
    // register_device_notifications reaches device alone; the other stereo parts get just the
    // context and the backend group.
    ox700_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                 bool register_device_notifications);
    // The answer depends on the frame passed in, so the same device can return a DLR matcher for
    // one frame and a DEFAULT one for another.
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

// Gets its stereo part through kt7u_device instead of a mixin.
class ox702_device : public kt7u_device, public kt7_advanced_mode_base {
public:
    ox702_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                 bool register_device_notifications);
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

// Two mixins over one shared stereo device; neither changes the streams to be matched.
class ox711_device : public kt7_rolling_shutter, public kt7_active, public kt7_advanced_mode_base {
public:
    ox711_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                 bool register_device_notifications);
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

// The only model here that lists kt7_device itself as a base.
class ox722_device : public kt7_device, public kt7_advanced_mode_base {
public:
    ox722_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                 bool register_device_notifications);
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

// Like ox711_device without the rolling shutter part.
class ox733_device : public kt7_active, public kt7_advanced_mode_base {
public:
    ox733_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                 bool register_device_notifications);
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

// Adds colour, so its matcher covers four streams: DLR_C with a frame counter, DEFAULT without.
class ox713_device : public kt7_rolling_shutter,
                     public kt7_active,
                     public kt7_color,
                     public kt7_advanced_mode_base {
public:
    ox713_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                 bool register_device_notifications);
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

// Matches as ox713_device does; the two differ only in the rolling shutter part.
class ox736_device : public kt7_active, public kt7_color, public kt7_advanced_mode_base {
public:
    ox736_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                 bool register_device_notifications);
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

// Adds fisheye, accelerometer and gyroscope to the depth trio, six streams to match in all.
class ox722_mm_device : public kt7_motion, public kt7_advanced_mode_base {
public:
    ox722_mm_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                    bool register_device_notifications);
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

// Adds the active part to what ox722_mm_device has, with the same six streams.
class ox733_mm_device : public kt7_active, public kt7_motion, public kt7_advanced_mode_base {
public:
    ox733_mm_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                    bool register_device_notifications);
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

// Joins active, colour and motion parts. With seven streams it has the longest list to match in
// this header.
class ox733_rgb_mm_device : public kt7_active, public kt7_color, public kt7_motion, public kt7_advanced_mode_base {
public:
    ox733_rgb_mm_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                        bool register_device_notifications);
    std::shared_ptr<matcher> create_matcher(const frame_holder& frame) const override;
};

}  // namespace liborvix
