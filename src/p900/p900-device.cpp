/*
 * Finds cameras of this model among the attached interfaces and runs each as a device with one
 * depth sensor and a command channel. pick_p900_devices pairs each camera's video interfaces with
 * its USB command interface, and p900_info later turns that pair into a p900_device. The
 * constructor adds the sensor, creates the streams, then opens the command channel and reads the
 * version and serial number through it. The stream objects are shared state: both the sensor's
 * profiles and the frame matchers refer to them.
 */
#include "p900/p900-device.h"

#include "context.h"
#include "device-grouping.h"
#include "exceptions.h"
#include "frame-holder.h"
#include "log.h"
#include "matcher-factory.h"
#include "product-id.h"
#include "stream.h"

namespace liborvix {

namespace {

constexpr uint16_t depth_mi = 0;
constexpr const char* debug_op_code = "15";

}  // namespace

platform::backend_device_group p900_info::get_device_data() const {
    // The command interface is the sole USB entry, which is why the device constructor can take
    // the front one.
    return {depth_interfaces_, {command_interface_}, {}};
}

std::shared_ptr<device_interface> p900_info::create(std::shared_ptr<context> ctx,
                                                    bool register_device_notifications) const {
    return std::make_shared<p900_device>(std::move(ctx), get_device_data(), register_device_notifications);
}

// Takes the matching cameras out of uvc as it goes, so the caller's list is changed. A camera that
// cannot be used is logged and skipped, and the search goes on with the next.
std::vector<std::shared_ptr<device_info>> p900_info::pick_p900_devices(std::shared_ptr<context> ctx,
                                                                       std::vector<platform::uvc_device_info>& uvc,
                                                                       std::vector<platform::usb_device_info>& usb) {
    std::vector<std::shared_ptr<device_info>> results;
    std::vector<platform::uvc_device_info> chosen;
    // Grouping by unique id brings the interfaces of one physical camera together, so two attached
    // cameras give two groups.
    for (const auto& group : group_devices_by_unique_id(filter_by_product(uvc, {p900_pid}))) {
        if (group.empty() || !mi_present(group, depth_mi)) {
            LOG_WARNING("P900 group_devices is empty.");
            continue;
        }
        const auto depth = get_mi(group, depth_mi);
        platform::usb_device_info command;
        // The depth interface is the key for finding the USB interface of the same camera. Without
        // a command interface the device could not be constructed, so such a group is dropped
        // here.
        if (!bqcam2::try_fetch_usb_device(usb, depth, command)) {
            LOG_WARNING("try_fetch_usb_device(...) failed.");
            continue;
        }
        // The info gets the whole group, while only the depth interface is noted for trimming.
        results.push_back(std::make_shared<p900_info>(ctx, group, command));
        chosen.push_back(depth);
    }
    // Done after the loop, with only the cameras that were accepted; skipped ones are not among
    // the chosen.
    trim_device_list(uvc, chosen);
    return results;
}

p900_device::p900_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group,
                         bool register_device_notifications)
    : device(ctx, group, register_device_notifications) {
    auto depth_sensor = create_depth_device(ctx, group.uvc_devices);
    // The index is kept because the sensor is fetched by it for the command channel below, so the
    // sensor has to be added first.
    depth_device_index_ = static_cast<uint8_t>(add_sensor(depth_sensor));

    // Profiles and matchers both refer to these very objects, so they must not be replaced later:
    // create_matcher identifies streams by their address.
    depth_stream_ = std::make_shared<stream>(OX2_STREAM_DEPTH, 0);
    ir_stream_ = std::make_shared<stream>(OX2_STREAM_INFRARED, 0);
    confidence_stream_ = std::make_shared<stream>(OX2_STREAM_CONFIDENCE, 0);

    // Guards front() below, which is undefined on an empty vector.
    if (group.usb_devices.empty()) throw invalid_value_exception("The lidar-type camera has no command interface");
    // Ties the USB command interface to the depth sensor, so commands are sent in coordination
    // with that sensor.
    auto transfer = std::make_shared<locked_transfer>(ctx->get_backend().create_usb_device(group.usb_devices.front()),
                                                      get_uvc_sensor(depth_device_index_));
    monitor_ = std::make_shared<hw_monitor>(std::move(transfer));

    // Version and serial number come from the same block and differ only in the offset, so the
    // monitor must exist by now.
    const auto firmware_version =
            monitor_->get_firmware_version_string(bqcam2::version_block, bqcam2::firmware_version_offset);
    const auto serial = monitor_->get_module_serial_string(bqcam2::version_block, bqcam2::serial_number_offset);
    // The group is not empty here: pick_p900_devices accepts only groups that contain the depth
    // interface.
    const auto& first = group.uvc_devices.front();

    register_info(OX2_CAMERA_INFO_NAME, "Quellix OrVix P900");
    register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, serial);
    register_info(OX2_CAMERA_INFO_FIRMWARE_VERSION, firmware_version);
    register_info(OX2_CAMERA_INFO_DEBUG_OP_CODE, debug_op_code);
    register_info(OX2_CAMERA_INFO_PHYSICAL_PORT, first.device_path);
    register_info(OX2_CAMERA_INFO_PRODUCT_ID, product_id_text(first.pid));
}

void p900_device::create_snapshot(std::shared_ptr<debug_interface>&) const {
    throw not_implemented_exception("create_snapshot(...) not implemented!");
}

void p900_device::enable_recording(std::function<void(const debug_interface&)>) {
    throw not_implemented_exception("enable_recording(...) not implemented!");
}

std::vector<uint8_t> p900_device::send_receive_raw_data(const std::vector<uint8_t>& input) {
    // The bytes go out as given, with no command built around them, so the caller must supply a
    // complete message.
    return monitor_->send(input);
}

// Shares the const implementation below, so both ways to reset behave the same.
void p900_device::hardware_reset() { force_hardware_reset(); }

void p900_device::force_hardware_reset() const {
    command reset(bqcam2::hardware_reset);
    // A camera that is restarting cannot be relied on to answer, so the monitor is told not to
    // expect a reply.
    reset.require_response = false;
    monitor_->send(reset);
}

std::shared_ptr<matcher> p900_device::create_matcher(const frame_holder& frame) const {
    // One leaf per stream, holding the plain address of a stream object that this device owns.
    const std::vector<std::shared_ptr<matcher>> leaves{matcher_factory::create_identity_matcher(depth_stream_.get()),
                                                       matcher_factory::create_identity_matcher(ir_stream_.get()),
                                                       matcher_factory::create_identity_matcher(confidence_stream_.get())};
    // An empty holder is tested first, so it is not dereferenced and falls back to timestamps. A
    // frame with a counter gets matching by frame number: depth 57 then belongs with infrared 57
    // even if their times differ slightly.
    const bool numbered = frame.frame && frame.frame->supports_frame_metadata(OX2_FRAME_METADATA_FRAME_COUNTER);
    auto inner = numbered ? matcher_factory::create_frame_number_composite_matcher(leaves)
                          : matcher_factory::create_timestamp_composite_matcher(leaves);
    // The outer matcher works by timestamp and has the inner one as its only child, whichever kind
    // was chosen.
    return matcher_factory::create_timestamp_composite_matcher({inner});
}

}  // namespace liborvix
