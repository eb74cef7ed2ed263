/*
 * Assembles the motion side of the device inside the constructor: stream identities and lazy
 * calibration readers first, then the fisheye sensor, the links between the streams, and finally
 * the HID sensor with its correction option. Firmware gates decide which options, profiles and
 * version line are registered. Calibration flows one way: the EEPROM reply is parsed into one
 * record, and the fisheye table, the inertial intrinsics and the fisheye-to-inertial transform are
 * derived from that record when first used. Both sensors hold a plain pointer back to this object.
 */
#include "kt7/kt7-motion.h"

#include <stdexcept>

#include "context.h"
#include "device-grouping.h"
#include "environment.h"
#include "exceptions.h"
#include "image.h"
#include "kt7/auto-exposure-options.h"
#include "kt7/fisheye-roi-method.h"
#include "kt7/kt7-firmware.h"
#include "kt7/kt7-hid-timestamp.h"
#include "kt7/kt7-metadata-parsers.h"
#include "kt7/kt7-metadata-timestamp.h"
#include "kt7/kt7-motion-sensors.h"
#include "kt7/kt7-options.h"
#include "kt7/kt7-tables.h"
#include "kt7/kt7-timestamp.h"
#include "log.h"
#include "metadata-parsers.h"
#include "stream.h"
#include "to-string.h"

namespace liborvix {

namespace {

const firmware_version gate_motion_module_firmware("5.5.8.0");
const firmware_version gate_gpio("5.6.0.0");
const firmware_version gate_software_auto_exposure("5.6.3.0");

// Where the version block keeps the motion module's firmware version.
constexpr size_t motion_module_fw_version_offset = 212;

// Where the vendor blocks start in the metadata of a fisheye frame.
constexpr size_t fisheye_control_offset = 132;
constexpr size_t configuration_offset = 156;

// A motion sample has no image size, so width and height are both 1. The index stays 0 except for
// GPIO, where it tells the inputs apart.
stream_profile motion_profile(ox2_stream stream, uint32_t fps, ox2_format format, int index = 0) {
    return {stream, index, 1, 1, fps, format};
}

// Pairs each HID sensor name with a profile it can deliver. The loops give 2 formats x 3 rates = 6
// gyroscope rows and 2 x 4 = 8 accelerometer rows; the three single rows below bring the list to
// 17.
std::vector<std::pair<std::string, stream_profile>> hid_profiles() {
    std::vector<std::pair<std::string, stream_profile>> rows;
    for (auto format : {OX2_FORMAT_MOTION_RAW, OX2_FORMAT_MOTION_XYZ32F})
        for (uint32_t fps : {200u, 400u, 1000u}) rows.emplace_back("gyro_3d", motion_profile(OX2_STREAM_GYRO, fps, format));
    for (auto format : {OX2_FORMAT_MOTION_RAW, OX2_FORMAT_MOTION_XYZ32F})
        for (uint32_t fps : {125u, 250u, 500u, 1000u})
            rows.emplace_back("accel_3d", motion_profile(OX2_STREAM_ACCEL, fps, format));
    // Sensors that go by these longer names are listed at 1000 only and without the raw format.
    rows.emplace_back("HID Sensor Class Device: Gyroscope", motion_profile(OX2_STREAM_GYRO, 1000, OX2_FORMAT_MOTION_XYZ32F));
    rows.emplace_back("HID Sensor Class Device: Accelerometer",
                      motion_profile(OX2_STREAM_ACCEL, 1000, OX2_FORMAT_MOTION_XYZ32F));
    // The custom sensor of this name reports accelerometer samples.
    rows.emplace_back("HID Sensor Class Device: Custom", motion_profile(OX2_STREAM_ACCEL, 1000, OX2_FORMAT_MOTION_XYZ32F));
    return rows;
}

// The inner keys are exactly the rates that hid_profiles lists for each stream, so the two must
// change together: accelerometer 250 maps to 2, gyroscope 400 maps to 4. The GPIO profiles, at
// rate 1, have no entry.
const std::map<ox2_stream, std::map<unsigned, unsigned>> sampling_frequencies = {
        {OX2_STREAM_ACCEL, {{125, 1}, {250, 2}, {500, 5}, {1000, 10}}},
        {OX2_STREAM_GYRO, {{200, 1}, {400, 4}, {1000, 10}}},
};

}  // namespace

// The device and kt7_device bases are virtual, so these two initialisers run only when this class
// is the most derived one; a model that combines several mixins has to initialise both itself.
kt7_motion::kt7_motion(std::shared_ptr<context> ctx, const platform::backend_device_group& group)
    : device(ctx, group, false),
      kt7_device(ctx, group),
      sensor_name_and_hid_profiles_(hid_profiles()),
      fps_and_sampling_frequency_per_ox2_stream_(sampling_frequencies),
      fisheye_stream_(std::make_shared<stream>(OX2_STREAM_FISHEYE, 0)),
      accel_stream_(std::make_shared<stream>(OX2_STREAM_ACCEL, 0)),
      gyro_stream_(std::make_shared<stream>(OX2_STREAM_GYRO, 0)) {
    // Array slots count from 0 and stream indices from 1: slot 0 holds GPIO 1, which is what
    // get_gpio_stream(1) returns and what the GPIO profile with index 1 refers to.
    for (size_t i = 0; i < gpio_count; ++i)
        gpio_streams_[i] = std::make_shared<stream>(OX2_STREAM_GPIO, static_cast<int>(i + 1));

    // Assigning these readers touches no hardware. The later three dereference tq8_eeprom_, so
    // whichever is used first triggers the EEPROM read and the others reuse the parsed record.
    // They capture this, so the object has to stay at its address.
    tq8_eeprom_ = [this] { return get_tq8_eeprom(); };
    fisheye_calibration_table_raw_ = [this] { return kt::get_fisheye_calibration_table(*tq8_eeprom_); };
    accel_intrinsics_ = [this] { return tq8_eeprom_->accel_intrinsics; };
    gyro_intrinsics_ = [this] { return tq8_eeprom_->gyro_intrinsics; };

    // Stays empty on firmware below the gate, and the end of the constructor then adds no second
    // version line.
    std::string motion_module_fw_version;
    if (fw_version_ >= gate_motion_module_firmware)
        motion_module_fw_version = hw_monitor_->get_firmware_version_string(kt::GVD, motion_module_fw_version_offset);

    create_fisheye_device(ctx, group);
    register_motion_extrinsics();

    // The HID sensor joins after the fisheye, so its index is the higher of the two. Both index
    // members hold 255 until their sensor has been added.
    auto hid_ep = create_hid_device(ctx, group.hid_devices, fw_version_);
    motion_module_device_idx_ = static_cast<uint8_t>(add_sensor(hid_ep));
    register_motion_correction(*hid_ep);

    // The camera's firmware is already there: the module's joins it on a line of its own.
    if (!motion_module_fw_version.empty()) register_info(OX2_CAMERA_INFO_FIRMWARE_VERSION, motion_module_fw_version);
}

// The pointer is null on firmware without the software auto-exposure, hence the test. A destructor
// body runs before members and bases are destroyed, so the worker stops while they still exist.
kt7_motion::~kt7_motion() {
    if (auto_exposure_) auto_exposure_->stop();
}

void kt7_motion::create_fisheye_device(std::shared_ptr<context> ctx, const platform::backend_device_group& group) {
    // Interface 3 has to match exactly one UVC device. With none or with two the exception leaves
    // the constructor, and no device object comes into being.
    const auto fisheye_infos = filter_by_mi(group.uvc_devices, 3);
    if (fisheye_infos.size() != 1)
        throw invalid_value_exception("OX755 model is expected to include a single fish-eye device!");

    // The outer reader takes ownership of the inner one, and the sensor then takes ownership of
    // the pair; the local pointer is null after the move below.
    auto timestamp_reader = std::make_unique<kt7_timestamp_reader_from_metadata>(
            std::make_unique<kt7_timestamp_reader>(environment::get_instance().get_time_service()));
    auto fisheye_ep = std::make_shared<kt7_fisheye_sensor>(this, ctx->get_backend().create_uvc_device(fisheye_infos.front()),
                                                           std::move(timestamp_reader));
    fisheye_ep->register_xu(kt::fisheye_xu);
    fisheye_ep->register_pixel_format(pf_raw8);
    fisheye_ep->register_pixel_format(pf_fe_raw8_unpatched_kernel);

    // The mechanism must be stored before the region-of-interest method is made, because that
    // method shares it. The other branch sets no such method and leaves auto_exposure_ null.
    if (fw_version_ >= gate_software_auto_exposure) {
        auto_exposure_ = register_auto_exposure_options(fisheye_ep.get(), &kt::fisheye_xu);
        fisheye_ep->set_roi_method(std::make_shared<fisheye_auto_exposure_roi_method>(auto_exposure_));
    } else {
        fisheye_ep->register_option(OX2_OPTION_GAIN, std::make_shared<uvc_pu_option>(*fisheye_ep, OX2_OPTION_GAIN));
        fisheye_ep->register_option(OX2_OPTION_EXPOSURE,
                                    std::make_shared<uvc_xu_option<uint16_t>>(*fisheye_ep, kt::fisheye_xu,
                                                                              kt::FISHEYE_EXPOSURE,
                                                                              "Exposure time of Fisheye camera"));
    }
    register_fisheye_metadata(*fisheye_ep);
    fisheye_device_idx_ = static_cast<uint8_t>(add_sensor(fisheye_ep));
}

void kt7_motion::register_fisheye_metadata(uvc_sensor& fisheye_ep) {
    register_capture_timing_metadata(fisheye_ep);
    // Set on every frame that arrives while the software auto-exposure is on.
    fisheye_ep.register_metadata(OX2_FRAME_METADATA_AUTO_EXPOSURE, std::make_shared<md_additional_parser<bool>>(
                                                                           &frame_additional_data::fisheye_auto_exposure));
    register_configuration_metadata(fisheye_ep, configuration_offset);
    // Gain and exposure are fields of the same block at byte 132, each paired with its own
    // attribute flag.
    fisheye_ep.register_metadata(OX2_FRAME_METADATA_GAIN_LEVEL,
                                 make_attribute_parser(&md_fisheye_control::manual_gain, gain_attribute,
                                                       fisheye_control_offset));
    fisheye_ep.register_metadata(OX2_FRAME_METADATA_ACTUAL_EXPOSURE,
                                 make_attribute_parser(&md_fisheye_control::manual_exposure,
                                                       exposure_time_control_attribute, fisheye_control_offset));
}

// Uses the accelerometer as the hub of the graph: the fisheye is tied to it by the calibrated
// transform, the gyroscope and GPIO streams by identity. Fisheye to GPIO 3 is therefore the same
// transform as fisheye to accelerometer. Only the lazy value is handed over, so no EEPROM read
// happens here, and all these streams share group 0.
void kt7_motion::register_motion_extrinsics() {
    fe_to_imu_ = std::make_shared<lazy<ox2_extrinsics>>(
            [this] { return kt::get_fisheye_to_imu_extrinsics(*tq8_eeprom_); });
    auto& graph = environment::get_instance().get_extrinsics_graph();
    graph.register_extrinsics(*fisheye_stream_, *accel_stream_, fe_to_imu_);
    register_stream_to_extrinsic_group(*fisheye_stream_, 0);
    register_stream_to_extrinsic_group(*accel_stream_, 0);
    graph.register_same_extrinsics(*accel_stream_, *gyro_stream_);
    register_stream_to_extrinsic_group(*gyro_stream_, 0);
    for (const auto& gpio : gpio_streams_) {
        graph.register_same_extrinsics(*accel_stream_, *gpio);
        register_stream_to_extrinsic_group(*gpio, 0);
    }
}

// Appends to the member profile list as well as building the sensor, so it is to run once per
// object; the constructor makes that call.
std::shared_ptr<hid_sensor> kt7_motion::create_hid_device(std::shared_ptr<context> ctx,
                                                          const std::vector<platform::hid_device_info>& all_hid_infos,
                                                          const firmware_version& camera_fw_version) {
    if (all_hid_infos.empty()) throw std::runtime_error("HID device is missing!");

    if (camera_fw_version >= gate_gpio) {
        // Built on first use and then shared by every device in the process. Its four rows carry
        // the indices 1 to 4.
        static const std::vector<std::pair<std::string, stream_profile>> custom_sensor_profiles = [] {
            std::vector<std::pair<std::string, stream_profile>> rows;
            for (int gpio = 1; gpio <= static_cast<int>(gpio_count); ++gpio)
                rows.emplace_back("custom", motion_profile(OX2_STREAM_GPIO, 1, OX2_FORMAT_GPIO_RAW, gpio));
            return rows;
        }();
        // The rows have to be in the list before the sensor is constructed below, since the sensor
        // takes the list by value and would not see later additions.
        sensor_name_and_hid_profiles_.insert(sensor_name_and_hid_profiles_.end(), custom_sensor_profiles.begin(),
                                             custom_sensor_profiles.end());
    }

    // Only the first HID entry is opened, which is why an empty list is refused above.
    auto hid_device = ctx->get_backend().create_hid_device(all_hid_infos.front());
    // A backend without motion sensors gives none.
    if (!hid_device) throw std::runtime_error("HID device is missing!");
    auto hid_ep = std::make_shared<kt7_hid_sensor>(this, hid_device, std::make_unique<kt7_iio_hid_timestamp_reader>(),
                                                   std::make_unique<kt7_custom_hid_timestamp_reader>(),
                                                   fps_and_sampling_frequency_per_ox2_stream_,
                                                   sensor_name_and_hid_profiles_);
    hid_ep->register_pixel_format(pf_accel_axes);
    hid_ep->register_pixel_format(pf_gyro_axes);
    // The temperature is read from the HID sensor named "custom", the same name the GPIO rows use,
    // so both depend on the same gate.
    if (camera_fw_version >= gate_gpio) {
        hid_ep->register_option(OX2_OPTION_MOTION_MODULE_TEMPERATURE,
                                std::make_shared<motion_module_temperature_option>(*hid_ep));
        hid_ep->register_pixel_format(pf_gpio_timestamp);
    }
    return hid_ep;
}

// Only stores the reader in the option. The range runs from 0 to 1 with default 1, which agrees
// with the option starting out active.
void kt7_motion::register_motion_correction(hid_sensor& hid_ep) {
    // Read through the same values as the intrinsics, so a read that failed is tried again.
    auto read_calibration = [this] {
        return enable_motion_correction::corrections{*accel_intrinsics_, *gyro_intrinsics_};
    };
    hid_ep.register_option(OX2_OPTION_ENABLE_MOTION_CORRECTION,
                           std::make_shared<enable_motion_correction>(&hid_ep, read_calibration, option_range{0, 1, 1, 1}));
}

std::shared_ptr<auto_exposure_mechanism> kt7_motion::register_auto_exposure_options(
        uvc_sensor* uvc_ep, const platform::extension_unit* fisheye_xu) {
    auto gain_option = std::make_shared<uvc_pu_option>(*uvc_ep, OX2_OPTION_GAIN);
    auto exposure_option = std::make_shared<uvc_xu_option<uint16_t>>(*uvc_ep, *fisheye_xu, kt::FISHEYE_EXPOSURE,
                                                                     "Exposure time of Fisheye camera");
    return register_software_auto_exposure(*uvc_ep, gain_option, exposure_option);
}

// Although const, the first call may read the EEPROM through the lazy value, so it can take time
// and can throw what that read or its parsing throws.
ox2_motion_device_intrinsic kt7_motion::get_motion_intrinsics(ox2_stream stream) const {
    if (stream == OX2_STREAM_ACCEL) return kt::to_motion_device_intrinsic(*accel_intrinsics_);
    if (stream == OX2_STREAM_GYRO) return kt::to_motion_device_intrinsic(*gyro_intrinsics_);
    throw std::runtime_error(to_string() << "Motion Intrinsics unknown for stream " << ox2_stream_to_string(stream) << "!");
}

std::vector<uint8_t> kt7_motion::get_tq8_eeprom_raw() const { return kt::get_tq8_eeprom_raw(*hw_monitor_); }

// A fresh read each time: only a block that passed the check is kept (by the record's value), so
// a cut or garbled reply is read again at the next use.
kt::tq8_eeprom kt7_motion::get_tq8_eeprom() const { return kt::parse_tq8_eeprom(get_tq8_eeprom_raw()); }

}  // namespace liborvix
