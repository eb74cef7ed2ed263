/*
 * Implements options that translate between a caller's float and a device's own format.
 * Temperatures are read afresh through their sensor and refuse while it is not streaming; the
 * depth unit is edited inside a firmware table through the hardware monitor. Motion correction
 * instead works on frames: its hook changes samples in place, while set() and the start of
 * streaming load the calibration it needs. An atomic flag passes that calibration from the control
 * side to the frame side.
 */
#include "kt7/kt7-options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "enum-names.h"
#include "exceptions.h"
#include "frame.h"
#include "kt7/kt7-firmware.h"
#include "kt7/kt7-tables.h"
#include "little-endian.h"
#include "log.h"
#include "to-string.h"

namespace liborvix {

namespace {

std::string not_temperature_text(ox2_option opt) {
    return to_string() << ox2_option_to_string(opt) << " is not temperature option!";
}

}  // namespace

emitter_option::emitter_option(uvc_sensor& ep)
    : uvc_xu_option<uint8_t>(ep, kt::depth_xu, kt::KT7_DEPTH_EMITTER_ENABLED,
                             "Power Control for K700 Projector, 0-off, 1-on, (2-deprecated)") {}

const char* emitter_option::get_value_description(float value) const {
    // Tested before the truncation, which NaN and values beyond an int would make undefined.
    if (!(value > -1.f && value < 3.f)) throw invalid_value_exception("value not found");
    // Truncation goes toward zero, so -0.5 reads as "Off" and 2.9 as "Auto". After the test above
    // only 0, 1 and 2 can get here.
    switch (static_cast<int>(value)) {
    case 0:
        return "Off";
    case 1:
        return "On";
    case 2:
        return "Auto";
    default:
        throw invalid_value_exception("value not found");
    }
}

float asic_and_projector_temperature_options::query() const {
    if (!is_enabled()) throw wrong_api_call_sequence_exception("query option is allow only in streaming!");

    uint8_t block[4] = {};
    ep_.invoke_powered([&](platform::uvc_device& dev) {
        if (!dev.get_xu(kt::depth_xu, kt::KT7_ASIC_AND_PROJECTOR_TEMPERATURES, block, sizeof(block)))
            throw invalid_value_exception(to_string() << "get_xu(ctrl=KT7_ASIC_AND_PROJECTOR_TEMPERATURES) failed!"
                                                      << " Last Error: " << std::strerror(errno));
    });

    // The reply holds two valid flags followed by two values, projector before ASIC in each pair.
    // For the bytes 1, 1, 30, 45 the ASIC option checks byte 1 and returns 45, and the projector
    // option checks byte 0 and returns 30.
    size_t valid_index = 0, value_index = 0;
    switch (option_) {
    case OX2_OPTION_ASIC_TEMPERATURE:
        valid_index = 1;
        value_index = 3;
        break;
    case OX2_OPTION_PROJECTOR_TEMPERATURE:
        valid_index = 0;
        value_index = 2;
        break;
    default:
        throw invalid_value_exception(not_temperature_text(option_));
    }
    // A zero flag is only logged; the value is still returned.
    if (block[valid_index] == 0) LOG_ERROR(ox2_option_to_string(option_) << " value is not valid!");
    // The byte is signed, so 0xF6 gives -10 rather than 246.
    return static_cast<float>(static_cast<int8_t>(block[value_index]));
}

const char* asic_and_projector_temperature_options::get_description() const {
    switch (option_) {
    case OX2_OPTION_ASIC_TEMPERATURE:
        return "Current Asic Temperature (degree celsius)";
    case OX2_OPTION_PROJECTOR_TEMPERATURE:
        return "Current Projector Temperature (degree celsius)";
    default:
        throw invalid_value_exception(not_temperature_text(option_));
    }
}

float motion_module_temperature_option::read_field(platform::custom_sensor_report_field field,
                                                   const char* failure) const {
    const auto bytes = ep_.get_custom_report_data(custom_sensor_name_, report_name_, field);
    if (bytes.empty()) throw invalid_value_exception(failure);
    // The device's text need not be terminated: read at most the buffer.
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    // Text such as "36.5" becomes 36.5. When the bytes before the first zero hold no number,
    // std::stof throws its own exception, not the one carrying the failure text.
    return std::stof(std::string(bytes.begin(), end));
}

float motion_module_temperature_option::query() const {
    if (!is_enabled()) throw wrong_api_call_sequence_exception("query option is allow only in streaming!");
    return read_field(platform::value, "query() motion_module_temperature_option failed! Empty buffer arrived.");
}

option_range motion_module_temperature_option::get_range() const {
    if (!is_enabled()) throw wrong_api_call_sequence_exception("get option range is allow only in streaming!");
    const char* failure = "get_range() motion_module_temperature_option failed! Empty buffer arrived.";
    // Each bound is a separate request to the device. Step and default are 0, as a reading has
    // neither.
    const float min = read_field(platform::minimum, failure);
    const float max = read_field(platform::maximum, failure);
    return {min, max, 0, 0};
}

enable_motion_correction::enable_motion_correction(sensor_base* mm_ep, calibration_reader read_calibration,
                                                   const option_range& opt_range)
    : option_base(opt_range), read_calibration_(std::move(read_calibration)) {
    // The hook and the callback below keep a plain pointer to this option, so it must outlive
    // their last call. Assigning frame_hook again would switch the correction off without any
    // sign.
    mm_ep->frame_hook = [this](ox2_stream stream, frame_interface* frame, callback_invocation_holder) {
        correct(stream, frame);
    };
    // On the thread that starts streaming, before the first sample.
    mm_ep->register_before_streaming_changes_callback([this](bool streaming) {
        // Since the option starts active, a first start of streaming normally reads the
        // calibration; a stop does nothing.
        if (streaming && is_active_) read_calibration_unless_read();
    });
}

// Called from set() and from the start of streaming, which may be different threads. The second
// caller waits for the lock and then finds the flag set, so a successful read is never repeated.
void enable_motion_correction::read_calibration_unless_read() {
    std::lock_guard<std::mutex> lock(calibration_mutex_);
    if (calibrated_) return;
    try {
        // The release store must follow this assignment: a frame thread that sees the flag then
        // also sees the complete corrections. If the reader throws, the flag stays false.
        corrections_ = read_calibration_();
        calibrated_.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
        // The exception ends here, so streaming still starts and set() still succeeds with
        // uncorrected samples.
        LOG_ERROR("Motion Device is not calibrated! Motion Data Correction will not be available! Error: " << e.what());
    }
}

void enable_motion_correction::set(float value) {
    if (!is_valid(value))
        throw invalid_value_exception(to_string() << "set(enable_motion_correction) failed! Given value " << value
                                                  << " is out of range.");
    // With the range 0 to 1, 0 switches off and 1 switches on. Frames arriving between this line
    // and the end of a first read pass unchanged, because the flag is not yet set.
    is_active_ = value > range_.min;
    if (is_active_) read_calibration_unless_read();
    record();
}

float enable_motion_correction::query() const { return is_active_ ? range_.max : range_.min; }

// Runs once per frame without a lock. Samples in the raw format and streams other than gyroscope
// and accelerometer, such as GPIO, leave unchanged.
void enable_motion_correction::correct(ox2_stream stream, frame_interface* frame) const {
    if (!is_active_ || !frame || !calibrated_.load(std::memory_order_acquire)) return;
    auto profile = frame->get_stream();
    if (!profile || profile->get_format() != OX2_FORMAT_MOTION_XYZ32F) return;
    const kt::imu_intrinsics* correction = nullptr;
    if (stream == OX2_STREAM_GYRO) correction = &corrections_.gyro;
    if (stream == OX2_STREAM_ACCEL) correction = &corrections_.accel;
    auto* concrete = dynamic_cast<liborvix::frame*>(frame);
    if (!correction || !concrete) return;
    // Three floats; a shorter sample is left as it came.
    constexpr size_t sample_size = 3 * sizeof(float);
    if (concrete->data.size() < sample_size) return;
    float axes[3];
    // Copying through a local array avoids relying on the byte buffer being aligned for floats.
    std::memcpy(axes, concrete->data.data(), sample_size);
    // For example, a sample of 10 with scale 1.02 and offset 0.2 becomes 10.2 - 0.2 = 10.
    for (int i = 0; i < 3; ++i) axes[i] = axes[i] * correction->scale[i] - correction->offset[i];
    std::memcpy(concrete->data.data(), axes, sample_size);
}

depth_scale_option::depth_scale_option(std::shared_ptr<hw_monitor> hwm) : hwm_(std::move(hwm)) {
    // Both bounds are requested on the first get_range() and kept from then on. A minimum count of
    // 1 becomes 0.000001 m; the step is one micrometre and the default one millimetre.
    range_ = [this] {
        const auto min = get_depth_table(kt::GET_MIN);
        const auto max = get_depth_table(kt::GET_MAX);
        return option_range{static_cast<float>(read_le32(min.data()) * 1e-6),
                            static_cast<float>(read_le32(max.data()) * 1e-6), 0.000001f, 0.001f};
    };
}

std::vector<uint8_t> depth_scale_option::get_depth_table(kt::advanced_query_mode mode) const {
    auto reply = hwm_->send(command{kt::GET_ADV, depth_table_group, mode});
    // A short reply fails and a longer one is cut to 20 bytes, so callers can read the first field
    // unchecked and set() sends back a record of exactly the table's size.
    if (reply.size() < depth_table_size) throw std::runtime_error("Not enough bytes returned from the firmware!");
    reply.resize(depth_table_size);
    return reply;
}

float depth_scale_option::query() const {
    const auto table = get_depth_table(kt::GET_VAL);
    // A count of 1000 gives 0.001 m. The count passes through single precision, so above 2^24 its
    // lowest digits may be rounded.
    return static_cast<float>(static_cast<double>(static_cast<float>(read_le32(table.data()))) * 1e-6);
}

void depth_scale_option::set(float value) {
    // The unit is a 32-bit count of micrometres.
    if (!(value >= 0.f && value <= 4294.967295f))
        throw invalid_value_exception(to_string() << "set(depth_scale_option) failed! Given value " << value
                                                  << " is out of range.");
    // The whole record is read first so that the 16 bytes after the unit go back as they were.
    auto table = get_depth_table(kt::GET_VAL);
    // The fraction is dropped on conversion: 0.001 m is stored as 1000, and 0.0000015 m as 1.
    const float micrometres = value * 1000000.f;
    // The range bound rounds up in single precision; the largest count is the limit.
    write_le32(table.data(), micrometres >= 4294967296.f ? UINT32_MAX : static_cast<uint32_t>(micrometres));
    command write{kt::SET_ADV, depth_table_group};
    write.data = table;
    hwm_->send(write);
    // Reached only when the write did not throw, so a failed change is not recorded. Until
    // enable_recording() is called the action does nothing.
    record_action_(*this);
}

}  // namespace liborvix
