/*
 * Assembles the stereo device during construction and afterwards forwards commands to its
 * firmware. The depth sensor is created first, then a command channel, then the camera is asked
 * for its versions, serial, mode and link, and those answers decide which formats and options are
 * registered. The order matters: the identity needs hw_monitor_, and the gated options need the
 * fw_version_ that reading the identity fills in. The coefficients table is stored as a lazy read
 * shared by the infrared extrinsics, the baseline and the depth sensor's intrinsics.
 */
#include "kt7/kt7-device.h"

#include <iomanip>
#include <sstream>

#include "context.h"
#include "device-grouping.h"
#include "environment.h"
#include "image.h"
#include "kt7/kt7-depth-sensor.h"
#include "kt7/kt7-firmware.h"
#include "kt7/kt7-metadata-parsers.h"
#include "kt7/kt7-metadata-timestamp.h"
#include "kt7/kt7-options.h"
#include "kt7/kt7-tables.h"
#include "kt7/kt7-timestamp.h"
#include "metadata-parsers.h"
#include "multi-pins-uvc-device.h"
#include "product-id.h"
#include "stream.h"
#include "uvc-options.h"

namespace liborvix {

namespace {

const firmware_version gate_trigger_and_polling("5.5.8.0");
const firmware_version gate_exposure_and_depth_units("5.6.3.0");
const firmware_version gate_usb_type("5.9.8.0");
const char* const recommended_firmware = "5.9.9.2";

// Where the vendor blocks start in the metadata of a depth-interface frame.
constexpr size_t capture_stats_offset = 52;
constexpr size_t depth_control_offset = 132;
constexpr size_t configuration_offset = 192;

// An unknown product id gets the generic name instead of an error, so a new model still opens.
std::string device_name(uint16_t pid) {
    const auto name = kt::ox700_sku_names.find(pid);
    return name != kt::ox700_sku_names.end() ? name->second : "OX7xx";
}

}  // namespace

// The streams are made in the initialiser list because init registers them in the extrinsics
// graph, and a derived class such as kt7_color links to depth_stream_ as soon as this constructor
// is done.
kt7_device::kt7_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group)
    : device(ctx, group, false),
      depth_stream_(std::make_shared<stream>(OX2_STREAM_DEPTH, 0)),
      left_ir_stream_(std::make_shared<stream>(OX2_STREAM_INFRARED, 1)),
      right_ir_stream_(std::make_shared<stream>(OX2_STREAM_INFRARED, 2)) {
    // The sensor has to be added before init, which fetches it back from the device.
    depth_device_idx_ = static_cast<uint8_t>(add_sensor(create_depth_device(ctx, group.uvc_devices)));
    init(ctx, group);
}

kt7_device::~kt7_device() = default;

// Opens all UVC entries with interface number 0 and joins them into one device, so the sensor
// above sees a single source. The timestamp reader is built alongside and handed over with it.
kt7_device::depth_device_parts kt7_device::open_depth_interfaces(
        const context& ctx, const std::vector<platform::uvc_device_info>& all_device_infos) {
    const auto& backend = ctx.get_backend();
    std::vector<std::shared_ptr<platform::uvc_device>> pins;
    for (const auto& info : filter_by_mi(all_device_infos, 0)) pins.push_back(backend.create_uvc_device(info));
    auto reader = std::make_unique<kt7_timestamp_reader_from_metadata>(
            std::make_unique<kt7_timestamp_reader>(backend.create_time_service()));
    return {std::make_shared<platform::multi_pins_uvc_device>(pins), std::move(reader)};
}

// Registers just the formats that need no answer from the firmware; Y8I and Y12I wait until init
// knows the link and the mode.
std::shared_ptr<kt7_depth_sensor> kt7_device::create_depth_device(
        std::shared_ptr<context> ctx, const std::vector<platform::uvc_device_info>& all_device_infos) {
    auto parts = open_depth_interfaces(*ctx, all_device_infos);
    auto depth_ep = std::make_shared<kt7_depth_sensor>(this, parts.uvc_device, std::move(parts.timestamp_reader));
    // Comes before anything that addresses this extension unit: the firmware channel may run over
    // it, and the exposure, trigger and error options do.
    depth_ep->register_xu(kt::depth_xu);
    depth_ep->register_pixel_format(pf_z16);
    depth_ep->register_pixel_format(pf_y8);
    depth_ep->register_pixel_format(pf_yuyv);
    return depth_ep;
}

// Runs once, from the constructor. Its steps depend on each other, so a new one that sends a
// command belongs after open_firmware_channel, and one that compares versions after read_identity.
void kt7_device::init(std::shared_ptr<context> ctx, const platform::backend_device_group& group) {
    auto& depth_ep = get_depth_uvc_sensor();
    open_firmware_channel(*ctx, group, depth_ep);
    register_streams();
    // register_streams has already handed out a lazy value that reads this member. That works
    // because neither is evaluated before its first use, which comes after this assignment.
    coefficients_table_raw_ = [this] { return get_raw_calibration_table(kt::coefficients_table_id); };

    const auto camera = read_identity(depth_ep);
    // Both conditions are needed: a camera in advanced mode on a USB 2 link gets neither
    // interleaved format. Firmware below the USB gate counts as USB 3, so there the mode alone
    // decides.
    if (camera.usb_mode >= platform::usb3_type && camera.advanced_mode) {
        depth_ep.register_pixel_format(pf_y8i);
        depth_ep.register_pixel_format(pf_y12i);
    }
    register_firmware_gated_options(depth_ep);
    // The region of interest is set through firmware commands, so the method shares the monitor
    // opened above.
    if (auto roi_ep = dynamic_cast<roi_sensor_interface*>(&depth_ep))
        roi_ep->set_roi_method(std::make_shared<kt7_auto_exposure_roi_method>(hw_monitor_));
    register_depth_quantities(depth_ep, camera.advanced_mode);
    register_metadata_parsers(depth_ep);
    register_camera_info(group.uvc_devices.front(), camera);

    // A version equal to the recommended one gives no notice, nor does a newer one.
    if (fw_version_ < recommended_fw_version_)
        firmware_notice_ = std::make_unique<firmware_update_notice>(depth_ep.get_notifications_processor(),
                                                                    camera.firmware, recommended_firmware);
}

void kt7_device::open_firmware_channel(const context& ctx, const platform::backend_device_group& group,
                                       uvc_sensor& depth_ep) {
    std::shared_ptr<platform::command_transfer> transfer;
    // With no separate USB device in the group, commands travel through the extension unit of the
    // depth sensor; otherwise the first USB device carries them.
    if (group.usb_devices.empty())
        transfer = std::make_shared<command_transfer_over_xu>(depth_ep, kt::depth_xu, kt::KT7_HWMONITOR);
    else
        transfer = ctx.get_backend().create_usb_device(group.usb_devices.front());
    // Both routes get the same wrapper, which is also given the depth sensor. The resulting
    // monitor is shared with the options and the region method, so their commands all pass through
    // it.
    hw_monitor_ = std::make_shared<hw_monitor>(std::make_shared<locked_transfer>(transfer, depth_ep));
}

// Depth and left infrared are declared to coincide, while the right imager is offset by the
// baseline. The offset stays lazy, so registering it reads nothing: a table value of 55 mm in
// magnitude later becomes a shift of 0.055 m.
void kt7_device::register_streams() {
    left_right_extrinsics_ = std::make_shared<lazy<ox2_extrinsics>>(
            [this] { return kt::get_left_to_right_extrinsics(*coefficients_table_raw_); });
    auto& graph = environment::get_instance().get_extrinsics_graph();
    graph.register_same_extrinsics(*depth_stream_, *left_ir_stream_);
    graph.register_extrinsics(*depth_stream_, *right_ir_stream_, left_right_extrinsics_);
    // All three join group 0, which the colour stream joins as well on models that have one.
    register_stream_to_extrinsic_group(*depth_stream_, 0);
    register_stream_to_extrinsic_group(*left_ir_stream_, 0);
    register_stream_to_extrinsic_group(*right_ir_stream_, 0);
}

// Besides returning the identity it sets fw_version_ and recommended_fw_version_, which the
// registration steps after it compare.
kt7_device::identity kt7_device::read_identity(uvc_sensor& depth_ep) {
    identity camera;
    // The texts as the firmware gives them ("5.9.9.2"); the versions only compare.
    camera.firmware = hw_monitor_->get_firmware_version_string(kt::GVD, kt::gvd_fw_version_offset);
    fw_version_ = firmware_version(camera.firmware);
    recommended_fw_version_ = firmware_version(recommended_firmware);
    // Taken from the same firmware command as the version text, at another offset.
    camera.serial = hw_monitor_->get_module_serial_string(kt::GVD, kt::gvd_module_serial_offset);
    camera.advanced_mode = is_camera_in_advanced_mode();

    // Below the gate the link is not asked and taken as USB 3.
    camera.usb_mode = platform::usb3_type;
    if (fw_version_ >= gate_usb_type) {
        // The cast to a reference throws std::bad_cast for any other sensor type, so this must be
        // given the device's own depth sensor.
        camera.usb_mode = dynamic_cast<kt7_depth_sensor&>(depth_ep).get_uvc_device()->get_usb_specification();
        const auto text = platform::usb_spec_names.find(camera.usb_mode);
        // An undefined or unlisted link leaves the text empty, and register_camera_info then
        // leaves the entry out. The same happens below the gate: the mode is assumed to be USB 3
        // for choosing formats, but it is not reported as a fact.
        if (text != platform::usb_spec_names.end() && camera.usb_mode != platform::usb_undefined)
            camera.usb_type = text->second;
    }
    return camera;
}

void kt7_device::register_depth_quantities(uvc_sensor& depth_ep, bool advanced_mode) {
    // The value is lazy, so the table is read when the option is first queried and not during
    // construction.
    depth_ep.register_option(OX2_OPTION_STEREO_BASELINE,
                             std::make_shared<const_value_option>("Distance in mm between the stereo imagers",
                                                                  lazy<float>([this] { return get_stereo_baseline_mm(); })));
    // Needs both advanced mode and the firmware gate; otherwise the unit is fixed at 0.001 m,
    // where a raw depth of 1500 means 1.5 m. One of the two must be registered in every case,
    // because kt7_depth_sensor::open queries this option.
    if (advanced_mode && fw_version_ >= gate_exposure_and_depth_units)
        depth_ep.register_option(OX2_OPTION_DEPTH_UNITS, std::make_shared<depth_scale_option>(hw_monitor_));
    else
        depth_ep.register_option(OX2_OPTION_DEPTH_UNITS,
                                 std::make_shared<const_value_option>("Number of meters represented by a single depth unit",
                                                                      lazy<float>([] { return 0.001f; })));
}

// The name, port and product id come from the first UVC entry of the group, the rest from the
// identity read earlier.
void kt7_device::register_camera_info(const platform::uvc_device_info& first, const identity& camera) {
    register_info(OX2_CAMERA_INFO_NAME, device_name(first.pid));
    register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, camera.serial);
    register_info(OX2_CAMERA_INFO_FIRMWARE_VERSION, camera.firmware);
    register_info(OX2_CAMERA_INFO_PHYSICAL_PORT, first.device_path);
    register_info(OX2_CAMERA_INFO_DEBUG_OP_CODE, "15");
    register_info(OX2_CAMERA_INFO_ADVANCED_MODE, camera.advanced_mode ? "YES" : "NO");
    register_info(OX2_CAMERA_INFO_PRODUCT_ID, product_id_text(first.pid));
    register_info(OX2_CAMERA_INFO_RECOMMENDED_FIRMWARE_VERSION, recommended_firmware);
    if (!camera.usb_type.empty()) register_info(OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR, camera.usb_type);
}

void kt7_device::register_firmware_gated_options(uvc_sensor& depth_ep) {
    if (fw_version_ >= gate_exposure_and_depth_units) {
        depth_ep.register_pu(OX2_OPTION_GAIN);
        auto exposure = std::make_shared<uvc_xu_option<uint32_t>>(depth_ep, kt::depth_xu, kt::KT7_EXPOSURE,
                                                                  "Depth Exposure (usec)");
        depth_ep.register_option(OX2_OPTION_EXPOSURE, exposure);
        auto auto_exposure = std::make_shared<uvc_xu_option<uint8_t>>(depth_ep, kt::depth_xu,
                                                                       kt::KT7_ENABLE_AUTO_EXPOSURE,
                                                                       "Enable Auto Exposure");
        depth_ep.register_option(OX2_OPTION_ENABLE_AUTO_EXPOSURE, auto_exposure);
        // Combines the manual exposure with its automatic switch, which is why both options are
        // kept in shared pointers above.
        depth_ep.register_option(OX2_OPTION_EXPOSURE, std::make_shared<auto_disabling_control>(exposure, auto_exposure));
    }

    if (fw_version_ >= gate_trigger_and_polling) {
        depth_ep.register_option(OX2_OPTION_OUTPUT_TRIGGER_ENABLED,
                                 std::make_shared<uvc_xu_option<uint8_t>>(
                                         depth_ep, kt::depth_xu, kt::KT7_EXT_TRIGGER,
                                         "Generate trigger from the camera to external device once per frame"));
        // The handler owns its error option and decoder, and the device owns the handler.
        polling_error_handler_ = std::make_unique<polling_error_handler>(
                1000,
                std::make_unique<uvc_xu_option<uint8_t>>(depth_ep, kt::depth_xu, kt::KT7_ERROR_REPORTING,
                                                         "Error reporting"),
                depth_ep.get_notifications_processor(), std::make_unique<kt7_notification_decoder>());
        // The option receives a plain pointer, so the handler has to be created first and must
        // stay alive for as long as the option is used.
        depth_ep.register_option(OX2_OPTION_ERROR_POLLING_ENABLED,
                                 std::make_shared<polling_errors_disable>(polling_error_handler_.get()));
        depth_ep.register_option(OX2_OPTION_ASIC_TEMPERATURE, std::make_shared<asic_and_projector_temperature_options>(
                                                                       depth_ep, OX2_OPTION_ASIC_TEMPERATURE));
    }
}

// A parser combines a struct member, an attribute constant and the offset of its block. The three
// must belong together: md_depth_control goes with depth_control_offset, md_capture_stats with
// capture_stats_offset.
void kt7_device::register_metadata_parsers(uvc_sensor& depth_ep) {
    register_capture_timing_metadata(depth_ep);
    depth_ep.register_metadata(OX2_FRAME_METADATA_WHITE_BALANCE,
                               make_attribute_parser(&md_capture_stats::white_balance, white_balance_attribute,
                                                     capture_stats_offset));
    depth_ep.register_metadata(OX2_FRAME_METADATA_GAIN_LEVEL,
                               make_attribute_parser(&md_depth_control::manual_gain, gain_attribute,
                                                     depth_control_offset));
    depth_ep.register_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE,
                               make_attribute_parser(&md_depth_control::manual_exposure,
                                                     exposure_time_control_attribute, depth_control_offset));
    // The mode is passed on unchanged here, whereas the colour sensor has to turn its value round.
    depth_ep.register_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE,
                               make_attribute_parser(&md_depth_control::auto_exposure_mode,
                                                     auto_exposure_mode_attribute, depth_control_offset));
    register_configuration_metadata(depth_ep, configuration_offset);
    // Needs no exposure converter, unlike the colour sensor with its units of 100 us.
    depth_ep.register_metadata(OX2_FRAME_METADATA_ACTUAL_FPS, std::make_shared<kt7_md_attribute_actual_fps>());
}

// The caller supplies a complete command; the bytes go to the firmware as given and the reply
// comes back as the monitor returns it.
std::vector<uint8_t> kt7_device::send_receive_raw_data(const std::vector<uint8_t>& input) {
    return hw_monitor_->send(input);
}

void kt7_device::hardware_reset() { hw_monitor_->send(command{kt::HWRST}); }

bool kt7_device::is_camera_in_advanced_mode() const { return kt::is_camera_in_advanced_mode(*hw_monitor_); }

// Keeps nothing itself: each call asks the firmware again. The callers in this device and in
// kt7_color wrap it in a lazy member so that a table is fetched once.
std::vector<uint8_t> kt7_device::get_raw_calibration_table(kt::calibration_table_id id) const {
    return kt::get_raw_calibration_table(*hw_monitor_, id);
}

// Gives the magnitude in millimetres, while the left-to-right extrinsics keep the sign and use
// metres. The first call may trigger the table read.
float kt7_device::get_stereo_baseline_mm() const { return kt::get_stereo_baseline_mm(*coefficients_table_raw_); }

}  // namespace liborvix
