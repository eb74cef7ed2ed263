/*
 * Presents device controls as options whose values are floats, and carries raw command packets
 * over an extension control. A set on a device control first converts the float to an integer,
 * then writes it inside invoke_powered, and reaches the recording call only if nothing threw.
 * Queries and ranges take the opposite path, from device integers or little-endian bytes back to
 * floats. auto_disabling_control wraps another option and switches its automatic partner to manual
 * before passing the value on. Failed transfers surface as invalid_value_exception with the errno
 * text attached.
 */
#include "uvc-options.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "error-handling.h"
#include "exceptions.h"
#include "log.h"
#include "to-string.h"

namespace liborvix {

namespace {

// Reads errno at the moment of the call, so it has to run before another library call can
// overwrite the failure's code.
std::string last_error() { return std::string(" Last Error: ") + std::strerror(errno); }

// A control value as the device takes it: truncated toward zero, refused when not representable.
template <class Integer>
Integer to_control_value(float value, const char* what) {
    const double v = value;
    // The upper bound is the negated minimum and is exclusive, because a power of two is exact in
    // a double while the maximum of a 64-bit type is not. For int32_t this accepts -2147483648 up
    // to, but not including, 2147483648. Negating after the cast to double also avoids integer
    // overflow. Checking first matters because casting an unrepresentable float to an integer is
    // undefined.
    if (!std::isfinite(v) || v < static_cast<double>(std::numeric_limits<Integer>::min()) ||
        v >= -static_cast<double>(std::numeric_limits<Integer>::min()))
        throw invalid_value_exception(to_string() << what << ": value " << value << " is out of the control's range");
    return static_cast<Integer>(v);
}

// Four little-endian bytes as a signed value; short data gives the neutral range.
option_range to_option_range(const platform::control_range& range) {
    if (range.min.size() < 4 || range.max.size() < 4 || range.step.size() < 4 || range.def.size() < 4)
        return {0, 0, 1, 0};
    // The bits are gathered unsigned and then reinterpreted, so FF FF FF FF reads as -1 and 10 27
    // 00 00 as 10000. Magnitudes above 2^24 may be rounded by the float.
    auto read = [](const std::vector<uint8_t>& bytes) {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(bytes[i]) << (8 * i);
        return static_cast<float>(static_cast<int32_t>(bits));
    };
    return {read(range.min), read(range.max), read(range.step), read(range.def)};
}

}  // namespace

uvc_pu_option::uvc_pu_option(uvc_sensor& ep, ox2_option id, std::map<float, std::string> description_per_value)
    : ep_(ep), id_(id), description_per_value_(std::move(description_per_value)) {}

void uvc_pu_option::set(float value) {
    // Converted before the device is powered, so a refused value causes no device traffic.
    const auto raw = to_control_value<int32_t>(value, "set_pu");
    ep_.invoke_powered([&](platform::uvc_device& dev) {
        if (!dev.set_pu(id_, raw))
            throw invalid_value_exception(to_string()
                                          << "set_pu(id=" << static_cast<int>(id_) << ") failed!" << last_error());
    });
    // Reached only when the write succeeded, since a failure throws out of invoke_powered.
    record_(*this);
}

float uvc_pu_option::query() const {
    return ep_.invoke_powered([&](platform::uvc_device& dev) {
        int32_t value = 0;
        if (!dev.get_pu(id_, value))
            throw invalid_value_exception(to_string()
                                          << "get_pu(id=" << static_cast<int>(id_) << ") failed!" << last_error());
        return static_cast<float>(value);
    });
}

option_range uvc_pu_option::get_range() const {
    return ep_.invoke_powered([&](platform::uvc_device& dev) { return to_option_range(dev.get_pu_range(id_)); });
}

const char* uvc_pu_option::get_description() const {
    switch (id_) {
        case OX2_OPTION_BACKLIGHT_COMPENSATION:
            return "Enable / disable backlight compensation";
        case OX2_OPTION_BRIGHTNESS:
            return "UVC image brightness";
        case OX2_OPTION_CONTRAST:
            return "UVC image contrast";
        case OX2_OPTION_EXPOSURE:
            return "Controls exposure time of color camera. Setting any value will disable auto exposure";
        case OX2_OPTION_GAIN:
            return "UVC image gain";
        case OX2_OPTION_GAMMA:
            return "UVC image gamma setting";
        case OX2_OPTION_HUE:
            return "UVC image hue";
        case OX2_OPTION_SATURATION:
            return "UVC image saturation setting";
        case OX2_OPTION_SHARPNESS:
            return "UVC image sharpness setting";
        case OX2_OPTION_WHITE_BALANCE:
            return "Controls white balance of color image. Setting any value will disable auto white balance";
        case OX2_OPTION_ENABLE_AUTO_EXPOSURE:
            return "Enable / disable auto-exposure";
        case OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE:
            return "Enable / disable auto-white-balance";
        case OX2_OPTION_POWER_LINE_FREQUENCY:
            return "Power Line Frequency";
        case OX2_OPTION_AUTO_EXPOSURE_PRIORITY:
            return "Limit exposure time when auto-exposure is ON to preserve constant fps rate";
        default:
            return get_string(id_);
    }
}

// The lookup needs an exact float match and gives nullptr for a value without a text. The returned
// pointer refers to a string held in this option's map, so it must not outlive the option.
const char* uvc_pu_option::get_value_description(float value) const {
    auto it = description_per_value_.find(value);
    return it == description_per_value_.end() ? nullptr : it->second.c_str();
}

template <class T>
void uvc_xu_option<T>::set(float value) {
    // The 32-bit control takes values above the signed 32-bit range, hence the wider truncation.
    using wide = typename std::conditional<sizeof(T) == 4, int64_t, int32_t>::type;
    const T raw = static_cast<T>(to_control_value<wide>(value, "set_xu"));
    ep_.invoke_powered([&](platform::uvc_device& dev) {
        uint8_t bytes[sizeof(T)];
        // Bytes go out lowest first whatever the host's byte order: a uint16_t of 0x1234 is sent
        // as 34 12.
        for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(raw) >> (8 * i));
        if (!dev.set_xu(xu_, id_, bytes, static_cast<int>(sizeof(T))))
            throw invalid_value_exception(to_string()
                                          << "set_xu(id=" << static_cast<int>(id_) << ") failed!" << last_error());
        // Runs after a successful transfer but still inside the powered call, unlike in
        // uvc_pu_option::set.
        record_(*this);
    });
}

template <class T>
float uvc_xu_option<T>::query() const {
    return ep_.invoke_powered([&](platform::uvc_device& dev) {
        uint8_t bytes[sizeof(T)] = {};
        if (!dev.get_xu(xu_, id_, bytes, static_cast<int>(sizeof(T))))
            throw invalid_value_exception(to_string()
                                          << "get_xu(id=" << static_cast<int>(id_) << ") failed!" << last_error());
        uint64_t value = 0;
        // Mirrors the byte order used in set. The instantiated types are all unsigned, so a
        // one-byte FF reads as 255, not -1.
        for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
        return static_cast<float>(static_cast<T>(value));
    });
}

template <class T>
option_range uvc_xu_option<T>::get_range() const {
    return ep_.invoke_powered([&](platform::uvc_device& dev) {
        // The size of T is passed to the device call, yet to_option_range wants four bytes in
        // every field even for a one-byte control; anything shorter yields the neutral range.
        return to_option_range(dev.get_xu_range(xu_, id_, static_cast<int>(sizeof(T))));
    });
}

// The member bodies are defined here, so a further control width needs its own instantiation line.
template class uvc_xu_option<uint8_t>;
template class uvc_xu_option<uint16_t>;
template class uvc_xu_option<uint32_t>;

auto_disabling_control::auto_disabling_control(std::shared_ptr<option> controlled, std::shared_ptr<option> automatic,
                                               std::vector<float> automatic_values, float manual_value)
    : controlled_(std::move(controlled)),
      automatic_(automatic),
      automatic_values_(std::move(automatic_values)),
      manual_value_(manual_value) {}

void auto_disabling_control::set(float value) {
    // A value no control takes (NaN) is refused before it can switch the automatic mode off.
    to_control_value<int64_t>(value, "auto_disabling_control");
    // The automatic option is held weakly: once it is gone, the value goes straight to the
    // controlled option.
    if (auto automatic = automatic_.lock()) {
        const auto mode = automatic->query();
        for (auto automatic_value : automatic_values_) {
            if (mode == automatic_value) {
                LOG_DEBUG("Move option to manual mode in order to set a value");
                // Has to come before the value is written, so that the control is already in
                // manual mode when it arrives. If this throws, the controlled option is left
                // untouched. When the current mode is not among the automatic values, no switch is
                // made.
                automatic->set(manual_value_);
                break;
            }
        }
    }
    controlled_->set(value);
    recording_function_(*this);
}

// The manual id is registered with the wrapper rather than the plain option, so setting it through
// the sensor goes through the mode switch. The automatic option is shared between the sensor's
// registration and the wrapper's weak reference.
void register_auto_disabling_pu(uvc_sensor& sensor, ox2_option manual, ox2_option automatic) {
    auto manual_option = std::make_shared<uvc_pu_option>(sensor, manual);
    auto automatic_option = std::make_shared<uvc_pu_option>(sensor, automatic);
    sensor.register_option(automatic, automatic_option);
    sensor.register_option(manual, std::make_shared<auto_disabling_control>(manual_option, automatic_option));
}

void polling_errors_disable::set(float value) {
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(value >= 0))
        throw invalid_value_exception(to_string()
                                      << "Invalid polling errors disable request " << std::to_string(value));
    if (value == 0) {
        handler_->stop();
        value_ = 0;
    } else {
        // Any positive value counts as on: 0.5 starts the handler and is stored as 1.
        handler_->start();
        value_ = 1;
    }
    recording_function_(*this);
}

const char* polling_errors_disable::get_value_description(float value) const {
    return value == 0 ? "Disable error polling" : "Enable error polling";
}

// Sends one command packet and, if asked, reads the reply through the same control. Without a
// required response it returns an empty vector.
std::vector<uint8_t> command_transfer_over_xu::send_receive(const std::vector<uint8_t>& data, int timeout_ms,
                                                            bool require_response) {
    // Both transfers wait as long as the command may take; none: the device's usual bound.
    const std::chrono::milliseconds timeout(std::max(timeout_ms, 0));
    return uvc_.invoke_powered([&](platform::uvc_device& dev) {
        std::vector<uint8_t> result;
        // Held across both the write and the read, so no other user of this lock can put its own
        // command between them and have the replies mixed up.
        std::lock_guard<platform::uvc_device> device_lock(dev);

        // Must precede the copy below, which would otherwise run past the end of the fixed-size
        // transmit buffer.
        if (data.size() > max_packet) {
            LOG_ERROR("XU command size is invalid");
            throw invalid_value_exception(to_string() << "Requested XU command size " << data.size()
                                                      << " exceeds permitted limit " << max_packet);
        }
        // The transfer is max_packet bytes long whatever the command's size; the unused tail is
        // sent as zeros.
        std::vector<uint8_t> transmit(max_packet, 0);
        std::copy(data.begin(), data.end(), transmit.begin());
        if (!dev.set_xu_within(xu_, ctrl_, transmit.data(), static_cast<int>(transmit.size()), timeout))
            throw invalid_value_exception(to_string()
                                          << "set_xu(ctrl=" << static_cast<int>(ctrl_) << ") failed!" << last_error());
        if (!require_response) return result;

        result.resize(max_packet);
        if (!dev.get_xu_within(xu_, ctrl_, result.data(), static_cast<int>(result.size()), timeout))
            throw invalid_value_exception(to_string()
                                          << "get_xu(ctrl=" << static_cast<int>(ctrl_) << ") failed!" << last_error());
        // The reply's length sits in its last four bytes; it is the device's word, so check it.
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(result[max_packet - 4 + i]) << (8 * i);
        // Bounding the length by max_packet - 4 also means the resize below can only shrink the
        // buffer or keep its size, never add bytes the device did not send.
        if (length > max_packet - 4)
            throw invalid_value_exception(to_string() << "Invalid XU reply: data length " << length << " exceeds "
                                                      << max_packet - 4 << " bytes");
        // The result keeps four bytes more than the reported length: a length of 16 returns the
        // first 20 bytes of the packet.
        result.resize(length + 4);
        return result;
    });
}

region_of_interest_method& roi_sensor_base::get_roi_method() const {
    // Throwing when no method is set lets callers use the returned reference without a null check.
    if (!roi_method_) throw not_implemented_exception("Region-of-interest is not implemented for this device!");
    return *roi_method_;
}

}  // namespace liborvix
