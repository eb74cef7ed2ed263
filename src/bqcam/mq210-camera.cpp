/*
 * Finds coded-light cameras in the lists of UVC and USB records and builds a device from each
 * match. Enumeration pairs the colour and depth interfaces of one unique id with that camera's
 * command interface and takes the used records out of the lists. The constructor then sets up the
 * sensors, the command channel, the streams, the camera info and the extrinsics, in that order,
 * because the later steps use the earlier ones. Calibration is shared by the extrinsics and the
 * depth units through one lazy member.
 */
#include "bqcam/mq210-camera.h"

#include "context.h"
#include "device-grouping.h"
#include "environment.h"
#include "frame-holder.h"
#include "log.h"
#include "matcher-factory.h"
#include "product-id.h"
#include "stream.h"

namespace liborvix {

namespace {

// USB interface numbers; enumeration tells the records of one camera apart by them.
constexpr uint16_t color_mi = 0, depth_mi = 2, command_mi = 4;
constexpr const char* debug_op_code = "53";

}  // namespace

namespace bqcam {

bool try_fetch_usb_device(std::vector<platform::usb_device_info>& usb, const platform::uvc_device_info& uvc,
                          platform::usb_device_info& result) {
    for (auto it = usb.begin(); it != usb.end(); ++it) {
        // The unique id ties a USB record to the camera; its other interfaces share that id, so
        // the interface number is checked as well.
        if (it->unique_id != uvc.unique_id) continue;
        result = *it;
        if (it->mi == command_mi) {
            // Erasing invalidates the iterator, which is why the function returns at once. Taking
            // the record out also stops a later group from claiming it.
            usb.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace bqcam

// Two UVC records, one USB record and an empty third list. create passes the same group to the
// device, so both describe the camera alike.
platform::backend_device_group mq210_info::get_device_data() const { return {{color_, depth_}, {command_}, {}}; }

std::shared_ptr<device_interface> mq210_info::create(std::shared_ptr<context> ctx,
                                                     bool register_device_notifications) const {
    return std::make_shared<mq210_camera>(std::move(ctx), color_, depth_, command_, get_device_data(),
                                          register_device_notifications);
}

std::vector<std::shared_ptr<device_info>> mq210_info::pick_mq210_devices(std::shared_ptr<context> ctx,
                                                                         std::vector<platform::uvc_device_info>& uvc,
                                                                         std::vector<platform::usb_device_info>& usb) {
    std::vector<std::shared_ptr<device_info>> results;
    std::vector<platform::uvc_device_info> chosen;
    for (const auto& group : group_devices_by_unique_id(filter_by_product(uvc, {mq210_pid}))) {
        // A camera needs exactly its colour and depth records. A group with one missing, or with a
        // third record, is skipped and stays in the UVC list.
        if (group.size() != 2 || !mi_present(group, color_mi) || !mi_present(group, depth_mi)) {
            LOG_WARNING("MQ210 group_devices is empty.");
            continue;
        }
        const auto color = get_mi(group, color_mi), depth = get_mi(group, depth_mi);
        platform::usb_device_info command;
        // On failure nothing has been added to chosen yet, so the camera's UVC records stay
        // available to the caller.
        if (!bqcam::try_fetch_usb_device(usb, color, command)) {
            LOG_WARNING("try_fetch_usb_device(...) failed.");
            continue;
        }
        results.push_back(std::make_shared<mq210_info>(ctx, color, depth, command));
        chosen.push_back(color);
        chosen.push_back(depth);
    }
    // Trimming waits until the loop is done and covers only accepted cameras, whose records were
    // collected in chosen.
    trim_device_list(uvc, chosen);
    return results;
}

mq210_camera::mq210_camera(std::shared_ptr<context> ctx, const platform::uvc_device_info& color,
                           const platform::uvc_device_info& depth, const platform::usb_device_info& command,
                           const platform::backend_device_group& group, bool register_device_notifications)
    : device(ctx, group, register_device_notifications) {
    // The depth sensor is kept in a local because the command channel and the depth units option
    // below both need it.
    auto depth_sensor = create_depth_device(ctx, depth);
    depth_device_idx_ = static_cast<uint8_t>(add_sensor(depth_sensor));
    color_device_idx_ = static_cast<uint8_t>(add_sensor(create_color_device(ctx, color)));

    // Commands go over the USB interface, but the transfer is also given the depth sensor, so that
    // sensor must exist before the first command.
    auto transfer = std::make_shared<locked_transfer>(ctx->get_backend().create_usb_device(command), *depth_sensor);
    hw_monitor_ = std::make_shared<hw_monitor>(std::move(transfer));

    depth_stream_ = std::make_shared<stream>(OX2_STREAM_DEPTH, 0);
    ir_stream_ = std::make_shared<stream>(OX2_STREAM_INFRARED, 0);
    color_stream_ = std::make_shared<stream>(OX2_STREAM_COLOR, 0);

    // These are the first commands sent to the camera. An exception from one of them leaves the
    // constructor, and no device is made.
    const auto firmware_version =
            hw_monitor_->get_firmware_version_string(bqcam::version_block, bqcam::firmware_version_offset);
    const auto serial = hw_monitor_->get_module_serial_string(bqcam::version_block, bqcam::serial_number_offset);
    // Only the way to get the record is stored here; the camera is asked for it when the value is
    // first needed. The function captures this, so it must not run after the camera is destroyed.
    calibration_ = [this] { return get_calibration(); };
    enable_timestamp(true, true);

    register_info(OX2_CAMERA_INFO_NAME, "Quellix OrVix MQ210");
    register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, serial);
    register_info(OX2_CAMERA_INFO_FIRMWARE_VERSION, firmware_version);
    register_info(OX2_CAMERA_INFO_PHYSICAL_PORT, depth.device_path);
    register_info(OX2_CAMERA_INFO_DEBUG_OP_CODE, debug_op_code);
    register_info(OX2_CAMERA_INFO_PRODUCT_ID, product_id_text(color.pid));

    // Evaluating this reads calibration_ in turn, so the extrinsics and the depth units come from
    // the same record.
    depth_to_color_extrinsics_ = std::make_shared<lazy<ox2_extrinsics>>(
            [this] { return bqcam::make_depth_to_color_extrinsics(*calibration_); });
    auto& graph = environment::get_instance().get_extrinsics_graph();
    // Depth and infrared are registered as one viewpoint, so the single depth-to-colour transform
    // also links infrared to colour.
    graph.register_same_extrinsics(*depth_stream_, *ir_stream_);
    graph.register_extrinsics(*depth_stream_, *color_stream_, depth_to_color_extrinsics_);
    register_stream_to_extrinsic_group(*depth_stream_, 0);
    register_stream_to_extrinsic_group(*ir_stream_, 0);
    register_stream_to_extrinsic_group(*color_stream_, 0);

    // The unit depends on the camera's calibrated range, so it is computed from the record instead
    // of being a fixed number.
    depth_sensor->register_option(
            OX2_OPTION_DEPTH_UNITS,
            std::make_shared<const_value_option>("Number of meters represented by a single depth unit",
                                                 lazy<float>([this] { return bqcam::depth_units(*calibration_); })));
}

std::vector<uint8_t> mq210_camera::send_receive_raw_data(const std::vector<uint8_t>& input) {
    return hw_monitor_->send(input);
}

void mq210_camera::hardware_reset() { force_hardware_reset(); }

std::shared_ptr<matcher> mq210_camera::create_matcher(const frame_holder& frame) const {
    const std::vector<std::shared_ptr<matcher>> depth_and_ir{matcher_factory::create_identity_matcher(depth_stream_.get()),
                                                             matcher_factory::create_identity_matcher(ir_stream_.get())};
    // An empty holder has no frame to ask, so the null test comes first and the choice falls to
    // timestamps. The matcher is chosen from this one frame.
    const bool numbered = frame.frame && frame.frame->supports_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER);
    auto paired = numbered ? matcher_factory::create_frame_number_composite_matcher(depth_and_ir)
                           : matcher_factory::create_timestamp_composite_matcher(depth_and_ir);
    // Depth and infrared are paired first, and the pair is then matched with colour. That outer
    // match uses timestamps even when the inner one goes by frame number.
    return matcher_factory::create_timestamp_composite_matcher(
            {paired, matcher_factory::create_identity_matcher(color_stream_.get())});
}

// Each call sends the command to the camera again; code in this class that can use the kept record
// reads calibration_ instead.
bqcam::camera_calib_params mq210_camera::get_calibration() const { return bqcam::read_calibration(*hw_monitor_); }
float mq210_camera::read_mems_temp() const { return bqcam::read_mems_temp(*hw_monitor_); }
int mq210_camera::read_ir_temp() const { return bqcam::read_ir_temp(*hw_monitor_); }
void mq210_camera::force_hardware_reset() const { bqcam::force_hardware_reset(*hw_monitor_); }
void mq210_camera::enable_timestamp(bool first_flag, bool second_flag) const {
    bqcam::enable_timestamp(*hw_monitor_, first_flag, second_flag);
}
void mq210_camera::set_auto_range(const bqcam::cam_auto_range_request& request) const {
    bqcam::set_auto_range(*hw_monitor_, request);
}

}  // namespace liborvix
