// The coded-light camera's depth and colour sensors: their formats, options, metadata and
// profiles.
#include "bqcam/camera-profiles.h"
#include "bqcam/mq210-camera.h"
#include "bqcam/mq210-metadata.h"
#include "bqcam/mq210-timestamp.h"
#include "context.h"
#include "depth-sensor-snapshot.h"
#include "image.h"
#include "uvc-options.h"

namespace liborvix {

namespace bqcam {

// create_depth_device registers this unit with the sensor and register_depth_xu builds each depth
// control on the same object, so both must keep using this one definition.
const platform::extension_unit depth_xu = {1, 6, 1, {0xA55751A1, 0xF3C5, 0x4A5E, {0x8D, 0x5A, 0x68, 0x54, 0xB8, 0xFA, 0x27, 0x16}}};

}  // namespace bqcam

namespace {

// One row per control of depth_xu. Adding a row to the table below is enough to expose another
// control, provided its value fits in one byte, because register_depth_xu builds each option for
// uint8_t.
struct depth_control {
    ox2_option id;
    uint8_t control;
    const char* description;
};

// Registered in this order.
constexpr depth_control depth_controls[] = {
        {OX2_OPTION_LASER_POWER, bqcam::laser_power, "Power of the MQ210 projector, with 0 meaning projector off"},
        {OX2_OPTION_ACCURACY, bqcam::accuracy,
         "Set the number of patterns projected per frame.\nThe higher the accuracy value the more patterns "
         "projected.\nIncreasing the number of patterns help to achieve better accuracy.\nNote that this control "
         "is affecting the Depth FPS"},
        {OX2_OPTION_MOTION_RANGE, bqcam::motion_range,
         "Motion vs. Range trade-off, with lower values allowing for better motion\nsensitivity and higher values "
         "allowing for better depth range"},
        {OX2_OPTION_CONFIDENCE_THRESHOLD, bqcam::confidence_threshold,
         "The confidence level threshold used by the Depth algorithm pipe to set whether\na pixel will get a valid "
         "range or will be marked with invalid range"},
        {OX2_OPTION_FILTER_OPTION, bqcam::filter_option,
         "Set the filter to apply to each depth frame.\nEach one of the filter is optimized per the application "
         "requirements"},
};

// White balance and exposure are left out on purpose of this list: create_color_device registers
// each of them together with its automatic switch.
constexpr ox2_option color_pu_options[] = {
        OX2_OPTION_BACKLIGHT_COMPENSATION, OX2_OPTION_BRIGHTNESS, OX2_OPTION_CONTRAST,   OX2_OPTION_GAIN,
        OX2_OPTION_GAMMA,                  OX2_OPTION_HUE,        OX2_OPTION_SATURATION, OX2_OPTION_SHARPNESS,
};

// Exposure modifier for both layouts: a raw 83 in the block is reported as 8300.
long long times_100(const long long& value) { return value * 100; }
// The camera reports 1 for manual exposure.
long long auto_exposure_from_mode(const long long& value) { return value == 1 ? 0 : 1; }

// Used by both sensors. The time comes from the UVC header and not from the vendor block, so no
// block offset is passed. The modifier drops the fraction of a millisecond: 3,333,333 ticks are
// 33.33333 ms and are reported as 33.
void register_frame_timestamp(uvc_sensor& sensor) {
    sensor.register_metadata(OX2_FRAME_METADATA_FRAME_TIMESTAMP,
                             make_uvc_header_parser(&platform::uvc_header::timestamp, mq210_ticks_to_ms));
}

}  // namespace

void mq210_camera::register_depth_xu(uvc_sensor& sensor, ox2_option id, uint8_t control, const char* description) {
    sensor.register_option(id, std::make_shared<uvc_xu_option<uint8_t>>(sensor, bqcam::depth_xu, control, description));
}

// Builds the depth sensor and hands it back without adding it to the camera. The preset code finds
// the sensor through the camera's depth index, so the caller has to add it there before a preset
// can be set.
std::shared_ptr<mq210_camera::mq210_depth_sensor> mq210_camera::create_depth_device(
        std::shared_ptr<context> ctx, const platform::uvc_device_info& depth) {
    auto sensor = std::make_shared<mq210_depth_sensor>(this, ctx->get_backend().create_uvc_device(depth),
                                                       std::make_unique<mq210_timestamp_reader_from_metadata>());
    sensor->register_xu(bqcam::depth_xu);
    for (const auto* pf : {&pf_invz, &pf_y8, &pf_mq210_invi, &pf_mq210_inzi}) sensor->register_pixel_format(*pf);
    for (const auto& control : depth_controls)
        register_depth_xu(*sensor, control.id, control.control, control.description);
    // The preset works on the camera, not on a control of its own: setting it writes through to
    // the five controls registered just above, so all of them have to exist. Value 5, for example,
    // writes laser power 16, accuracy 1, filter 5, confidence threshold 1 and motion range 22.
    sensor->register_option(OX2_OPTION_VISUAL_PRESET, std::make_shared<preset_option>(*this));

    register_frame_timestamp(*sensor);
    // Each parser adds the field's place in the struct to this offset. The frame counter is thus
    // read at byte 12 + 6 = 18 of the metadata. A frame with fewer than 144 bytes of metadata
    // supports none of the fields registered with it.
    constexpr auto at = mq210_md_block_offset;
    sensor->register_metadata(OX2_FRAME_METADATA_FRAME_COUNTER,
                              make_mq210_attribute_parser(&md_mq210_depth::frame_counter, at));
    sensor->register_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE,
                              make_mq210_attribute_parser(&md_mq210_depth::exposure_time, at, times_100));
    sensor->register_metadata(OX2_FRAME_METADATA_ACTUAL_FPS,
                              make_mq210_attribute_parser(&md_mq210_depth::frame_rate, at));
    return sensor;
}

// The colour sensor gets a timestamp reader of its own, so its tick unwrapping, fallback count and
// warning are independent of the depth sensor's.
std::shared_ptr<mq210_camera::mq210_color_sensor> mq210_camera::create_color_device(
        std::shared_ptr<context> ctx, const platform::uvc_device_info& color) {
    auto sensor = std::make_shared<mq210_color_sensor>(this, ctx->get_backend().create_uvc_device(color),
                                                       std::make_unique<mq210_timestamp_reader_from_metadata>());
    sensor->register_pixel_format(pf_yuy2);
    sensor->register_pixel_format(pf_yuyv);
    for (auto option : color_pu_options) sensor->register_pu(option);
    register_auto_disabling_pu(*sensor, OX2_OPTION_WHITE_BALANCE, OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE);
    register_auto_disabling_pu(*sensor, OX2_OPTION_EXPOSURE, OX2_OPTION_ENABLE_AUTO_EXPOSURE);

    register_frame_timestamp(*sensor);
    // The offset is the same as for depth but the layout is not: exposure is at byte 48 of the
    // colour block and 36 of the depth block, the frame rate at 44 and 43. The parsers here must
    // therefore name members of md_mq210_rgb.
    constexpr auto at = mq210_md_block_offset;
    sensor->register_metadata(OX2_FRAME_METADATA_FRAME_COUNTER,
                              make_mq210_attribute_parser(&md_mq210_rgb::frame_counter, at));
    sensor->register_metadata(OX2_FRAME_METADATA_ACTUAL_FPS, make_mq210_attribute_parser(&md_mq210_rgb::frame_rate, at));
    sensor->register_metadata(OX2_FRAME_METADATA_SENSOR_TIMESTAMP,
                              make_mq210_attribute_parser(&md_mq210_rgb::sensor_timestamp, at));
    sensor->register_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE,
                              make_mq210_attribute_parser(&md_mq210_rgb::exposure_time, at, times_100));
    // Mode 1 is reported as 0, and every other mode byte, 0 included, as 1.
    sensor->register_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE,
                              make_mq210_attribute_parser(&md_mq210_rgb::auto_exposure_mode, at, auto_exposure_from_mode));
    sensor->register_metadata(OX2_FRAME_METADATA_GAIN_LEVEL, make_mq210_attribute_parser(&md_mq210_rgb::gain, at));
    sensor->register_metadata(OX2_FRAME_METADATA_WHITE_BALANCE,
                              make_mq210_attribute_parser(&md_mq210_rgb::color_temperature, at));
    return sensor;
}

// The camera is passed to the base class and also kept here under its own type, which gives access
// to its streams and calibration. It is a plain pointer, so the camera has to outlive any use of
// the sensor.
mq210_camera::mq210_depth_sensor::mq210_depth_sensor(mq210_camera* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                                                     std::unique_ptr<frame_timestamp_reader> timestamp_reader)
    : uvc_sensor("Coded-Light Depth Sensor", std::move(uvc_device), std::move(timestamp_reader), owner),
      owner_(owner) {}

// Supplies the two choices specific to this sensor: which of the camera's stream objects a stream
// type belongs to, and which single profile is singled out.
stream_profiles mq210_camera::mq210_depth_sensor::init_stream_profiles() {
    return make_camera_profiles(
            *this, *this,
            [this](ox2_stream type) -> std::shared_ptr<stream_interface> {
                if (type == OX2_STREAM_DEPTH) return owner_->depth_stream_;
                if (type == OX2_STREAM_INFRARED) return owner_->ir_stream_;
                // This lambda needs its written return type, since none can be deduced from a
                // shared pointer in one branch and nullptr in another.
                return nullptr;
            },
            [](const stream_profile& p) {
                // All four properties have to match: 640x480 Z16 at 60 frames per second is not
                // picked.
                return p.width == 640 && p.height == 480 && p.format == OX2_FORMAT_Z16 && p.fps == 30;
            });
}

// Only the width and height of the profile are used, so its format and rate have no influence. The
// calibration is dereferenced here and must be present by then.
ox2_intrinsics mq210_camera::mq210_depth_sensor::get_intrinsics(const stream_profile& profile) const {
    return make_depth_intrinsics(*owner_->calibration_, static_cast<int>(profile.width), static_cast<int>(profile.height));
}

// Queried on every call, so a changed option shows up at once. The option must already be
// registered, and create_depth_device does not add it.
float mq210_camera::mq210_depth_sensor::get_depth_scale() const { return get_option(OX2_OPTION_DEPTH_UNITS).query(); }

// The snapshot receives the scale as a number, so a later change of the depth units option does
// not reach it.
void mq210_camera::mq210_depth_sensor::create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const {
    snapshot = std::make_shared<depth_sensor_snapshot>(get_depth_scale());
}

// Recording hooks into the depth units option, yet the callback is given the whole sensor rather
// than the option. The function is copied into the lambda to remain valid after this call, while
// the sensor is captured as a bare pointer and must still exist when the hook runs.
void mq210_camera::mq210_depth_sensor::enable_recording(std::function<void(const depth_sensor&)> recording_function) {
    get_option(OX2_OPTION_DEPTH_UNITS).enable_recording([this, recording_function](const option&) {
        recording_function(*this);
    });
}

mq210_camera::mq210_color_sensor::mq210_color_sensor(mq210_camera* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                                                     std::unique_ptr<frame_timestamp_reader> timestamp_reader)
    : uvc_sensor("RGB Camera", std::move(uvc_device), std::move(timestamp_reader), owner), owner_(owner) {}

stream_profiles mq210_camera::mq210_color_sensor::init_stream_profiles() {
    // Types other than colour map to null. Here the conditional expression already yields a shared
    // pointer, so the return type can be deduced.
    return make_camera_profiles(
            *this, *this,
            [this](ox2_stream type) { return type == OX2_STREAM_COLOR ? owner_->color_stream_ : nullptr; },
            [](const stream_profile& p) {
                return p.width == 1920 && p.height == 1080 && p.format == OX2_FORMAT_RGB8 && p.fps == 30;
            });
}

// Same scheme as the depth sensor, from the same calibration object, but with the colour model.
ox2_intrinsics mq210_camera::mq210_color_sensor::get_intrinsics(const stream_profile& profile) const {
    return make_color_intrinsics(*owner_->calibration_, static_cast<int>(profile.width), static_cast<int>(profile.height));
}

}  // namespace liborvix
