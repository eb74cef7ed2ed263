/*
 * Adds an RGB camera to a stereo device and serves the profiles and intrinsics of its sensor. The
 * constructor runs after the stereo base is complete: it prepares the calibration as lazy values,
 * links the colour stream to the base's depth stream, then opens the UVC interface and registers
 * formats, controls and metadata parsers on the new sensor. The sensor keeps a plain pointer to
 * the device and asks it for the stream identity and the calibration table. Extrinsics and
 * intrinsics both derive from that one table.
 */
#include "kt7/kt7-color.h"

#include "context.h"
#include "device-grouping.h"
#include "environment.h"
#include "exceptions.h"
#include "image.h"
#include "kt7/kt7-metadata-parsers.h"
#include "kt7/kt7-metadata-timestamp.h"
#include "kt7/kt7-timestamp.h"
#include "metadata-parsers.h"
#include "profile-intrinsics.h"
#include "stream.h"
#include "to-string.h"
#include "uvc-options.h"

namespace liborvix {

namespace {

// Where the vendor blocks start in the metadata of a colour frame.
constexpr size_t capture_stats_offset = 52;
constexpr size_t rgb_control_offset = 132;

// The colour camera reports its exposure in units of 100 us.
constexpr long long exposure_unit_us = 100;

}  // namespace

// device and kt7_device are virtual bases, so the arguments given here count only when kt7_color
// is the most derived class; a class derived further must initialise both itself. Either way
// depth_stream_ and the firmware channel exist before this body runs.
kt7_color::kt7_color(std::shared_ptr<context> ctx, const platform::backend_device_group& group)
    : device(ctx, group, false),
      kt7_device(ctx, group),
      color_stream_(std::make_shared<stream>(OX2_STREAM_COLOR, 0)) {
    // Stores the read without running it, so construction sends no calibration command. The
    // closures capture this and are valid only while the device lives.
    color_calib_table_raw_ = [this] { return get_raw_calibration_table(kt::rgb_calibration_id); };
    color_extrinsic_ = std::make_shared<lazy<ox2_extrinsics>>(
            [this] { return kt::get_color_stream_extrinsic(*color_calib_table_raw_); });
    environment::get_instance().get_extrinsics_graph().register_extrinsics(*color_stream_, *depth_stream_,
                                                                           color_extrinsic_);
    // Group 0 is the one kt7_device puts the depth and infrared streams in.
    register_stream_to_extrinsic_group(*color_stream_, 0);

    const auto color_devices_info = filter_by_mi(group.uvc_devices, 3);
    // None and two are both refused, and the throw abandons the whole device. create_color_device
    // relies on this check when it takes front().
    if (color_devices_info.size() != 1)
        throw invalid_value_exception(to_string() << "OX7XX with RGB models are expected to include a single color device! - "
                                                  << color_devices_info.size() << " found");
    create_color_device(ctx, color_devices_info);
}

kt7_color::~kt7_color() = default;

std::shared_ptr<uvc_sensor> kt7_color::create_color_device(
        std::shared_ptr<context> ctx, const std::vector<platform::uvc_device_info>& color_devices_info) {
    const auto& backend = ctx->get_backend();
    auto timestamp_reader = std::make_unique<kt7_timestamp_reader_from_metadata>(
            std::make_unique<kt7_timestamp_reader>(backend.create_time_service()));
    auto color_ep = std::make_shared<kt7_color_sensor>(this, backend.create_uvc_device(color_devices_info.front()),
                                                       std::move(timestamp_reader));
    // Until this assignment the index reads 255, its initial value.
    color_device_idx_ = static_cast<uint8_t>(add_sensor(color_ep));

    color_ep->register_pixel_format(pf_yuyv);
    color_ep->register_pixel_format(pf_yuy2);
    color_ep->register_pixel_format(pf_bayer16);

    // These controls have no automatic partner, so they are registered directly.
    for (auto id : {OX2_OPTION_BACKLIGHT_COMPENSATION, OX2_OPTION_BRIGHTNESS, OX2_OPTION_CONTRAST, OX2_OPTION_GAIN,
                    OX2_OPTION_GAMMA, OX2_OPTION_HUE, OX2_OPTION_SATURATION, OX2_OPTION_SHARPNESS})
        color_ep->register_pu(id);

    // Each manual control moves its automatic partner to manual first.
    const std::pair<ox2_option, ox2_option> manual_and_auto[] = {
            {OX2_OPTION_WHITE_BALANCE, OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE},
            {OX2_OPTION_EXPOSURE, OX2_OPTION_ENABLE_AUTO_EXPOSURE},
    };
    for (const auto& pair : manual_and_auto) register_auto_disabling_pu(*color_ep, pair.first, pair.second);

    color_ep->register_option(OX2_OPTION_POWER_LINE_FREQUENCY,
                              std::make_shared<uvc_pu_option>(*color_ep, OX2_OPTION_POWER_LINE_FREQUENCY,
                                                              std::map<float, std::string>{{0.f, "Disabled"},
                                                                                           {1.f, "50Hz"},
                                                                                           {2.f, "60Hz"},
                                                                                           {3.f, "Auto"}}));
    color_ep->register_pu(OX2_OPTION_AUTO_EXPOSURE_PRIORITY);

    register_color_metadata(*color_ep);
    return color_ep;
}

void kt7_color::register_color_metadata(uvc_sensor& color_ep) {
    register_capture_timing_metadata(color_ep);
    // The converter turns the reported exposure into microseconds before the rate is worked out:
    // 330 becomes 330 * 100 = 33000 us.
    color_ep.register_metadata(OX2_FRAME_METADATA_ACTUAL_FPS,
                               std::make_shared<kt7_md_attribute_actual_fps>(
                                       false, [](long long exposure) { return exposure * exposure_unit_us; }));
    color_ep.register_metadata(OX2_FRAME_METADATA_WHITE_BALANCE,
                               make_attribute_parser(&md_capture_stats::white_balance, white_balance_attribute,
                                                     capture_stats_offset));
    color_ep.register_metadata(OX2_FRAME_METADATA_GAIN_LEVEL,
                               make_attribute_parser(&md_rgb_control::gain, rgb_gain_attribute, rgb_control_offset));
    color_ep.register_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE,
                               make_attribute_parser(&md_rgb_control::manual_exposure, rgb_manual_exposure_attribute,
                                                     rgb_control_offset));
    // The camera reports 1 for manual exposure.
    color_ep.register_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE,
                               make_attribute_parser(&md_rgb_control::auto_exposure_mode,
                                                     rgb_auto_exposure_mode_attribute, rgb_control_offset,
                                                     [](const long long& mode) { return mode == 1 ? 0LL : 1LL; }));
}

// The owner is kept a second time under its own type because the methods below need the colour
// stream and table, which the base class does not know.
kt7_color_sensor::kt7_color_sensor(kt7_color* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                                   std::unique_ptr<frame_timestamp_reader> timestamp_reader)
    : uvc_sensor("RGB Camera", std::move(uvc_device), std::move(timestamp_reader), owner), owner_(owner) {}

stream_profiles kt7_color_sensor::init_stream_profiles() {
    // Held until the return, so building the list and tying the streams happen under one lock.
    auto lock = environment::get_instance().get_extrinsics_graph().lock();
    auto results = uvc_sensor::init_stream_profiles();
    for (auto& p : results) {
        if (p->get_stream_type() == OX2_STREAM_COLOR) assign_stream(owner_->get_color_stream(), p);
        tie_intrinsics_to_sensor(*p, *this, *this);
        auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(p);
        // A profile without a size cannot be the default, but it already has its stream and
        // intrinsics by now.
        if (!video) continue;
        // All four values must match: 640x480 RGB8 at 60 fps is not marked. Without an exact match
        // no colour default is set here.
        if (video->get_width() == 640 && video->get_height() == 480 && p->get_format() == OX2_FORMAT_RGB8 &&
            p->get_framerate() == 30)
            p->make_default();
    }
    return results;
}

// Only the size selects the result; format and frame rate play no part. The first call may have to
// read the table from the camera, so it can be slow or fail where later ones use the stored bytes.
ox2_intrinsics kt7_color_sensor::get_intrinsics(const stream_profile& profile) const {
    return kt::get_intrinsic_by_resolution(owner_->get_color_calibration_table(), kt::rgb_calibration_id, profile.width,
                                           profile.height);
}

}  // namespace liborvix
