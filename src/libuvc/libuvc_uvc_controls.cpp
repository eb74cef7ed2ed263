// Extension-unit, processing-unit and camera-terminal controls of the live UVC device.
#include <libusb.h>

#include <chrono>

#include "exceptions.h"
#include "libuvc/libuvc.h"
#include "libuvc/libuvc_uvc_device.h"
#include "libuvc/uvc_controls.h"
#include "to-string.h"

namespace liborvix::platform {

namespace {

constexpr uint8_t request_type_get = 0xA1;  // class request to an interface, device to host
constexpr uint8_t request_type_set = 0x21;  // host to device

// The table names the kind of unit only, because unit ids differ between cameras;
// ox2_option_to_ctrl_selector puts in the id of the opened one.
enum class unit_kind { processing_unit, input_terminal };

// The standard control behind an option, with the control's length and sign in the UVC standard.
struct option_control {
    ox2_option option;
    unit_kind unit;
    // Unique only within its unit: 0x04 is exposure on the input terminal and gain on the
    // processing unit.
    uint8_t selector;
    // In bytes and at most 4, the size of the buffers in get_data_usb and set_data_usb.
    int length;
    // Makes decode extend the sign of a control narrower than 4 bytes.
    bool is_signed;
};

constexpr option_control option_controls[] = {
    {OX2_OPTION_BACKLIGHT_COMPENSATION, unit_kind::processing_unit, 0x01, 2, false},
    {OX2_OPTION_BRIGHTNESS, unit_kind::processing_unit, 0x02, 2, true},
    {OX2_OPTION_CONTRAST, unit_kind::processing_unit, 0x03, 2, false},
    {OX2_OPTION_EXPOSURE, unit_kind::input_terminal, 0x04, 4, false},
    {OX2_OPTION_GAIN, unit_kind::processing_unit, 0x04, 2, false},
    {OX2_OPTION_GAMMA, unit_kind::processing_unit, 0x09, 2, false},
    {OX2_OPTION_HUE, unit_kind::processing_unit, 0x06, 2, true},
    {OX2_OPTION_SATURATION, unit_kind::processing_unit, 0x07, 2, false},
    {OX2_OPTION_SHARPNESS, unit_kind::processing_unit, 0x08, 2, false},
    {OX2_OPTION_WHITE_BALANCE, unit_kind::processing_unit, 0x0A, 2, false},
    {OX2_OPTION_ENABLE_AUTO_EXPOSURE, unit_kind::input_terminal, 0x02, 1, false},
    {OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE, unit_kind::processing_unit, 0x0B, 1, false},
    {OX2_OPTION_POWER_LINE_FREQUENCY, unit_kind::processing_unit, 0x05, 1, false},
    {OX2_OPTION_AUTO_EXPOSURE_PRIORITY, unit_kind::input_terminal, 0x03, 1, false},
};

// Reads little-endian bytes. For a signed 2-byte control, F6 FF gives 0xFFF6; the sign bit 0x8000
// is set, so the upper 16 bits are filled with ones and the result is -10. Read as unsigned, the
// same bytes give 65526. Four bytes already fill the value and need no extension.
int32_t decode(const uint8_t* bytes, int length, bool is_signed) {
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    if (is_signed && length < 4) {
        const uint32_t sign_bit = 1u << (8 * length - 1);
        if (value & sign_bit) value |= ~((sign_bit << 1) - 1);
    }
    return static_cast<int32_t>(value);
}

// The inverse of decode: -10 in two bytes becomes F6 FF. Going through the unsigned type keeps the
// two's complement bits, and bytes beyond `length` are dropped.
void encode(int32_t value, uint8_t* bytes, int length) {
    const auto raw = static_cast<uint32_t>(value);
    for (int i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
}

// A camera that is gone or does not answer gains nothing from the control being tried again: both
// leave at once as exceptions. Any other failure is the camera refusing, which may pass.
void throw_if_final(int result, const char* operation) {
    if (result == LIBUSB_ERROR_NO_DEVICE)
        throw backend_exception(to_string() << operation << " failed: the camera is disconnected",
                                OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED);
    if (result == LIBUSB_ERROR_TIMEOUT)
        throw backend_exception(to_string() << operation << " returned " << libusb_error_name(result),
                                OX2_EXCEPTION_TYPE_BACKEND);
}

// Zero or less stands for the library's default, which is how set_xu and get_xu ask for it.
unsigned int timeout_of(std::chrono::milliseconds timeout) {
    return timeout.count() > 0 ? static_cast<unsigned int>(timeout.count()) : libuvc::UVC_CONTROL_TIMEOUT_MS;
}

}  // namespace

libuvc_uvc_device::pu_control libuvc_uvc_device::ox2_option_to_ctrl_selector(ox2_option option) const {
    for (const auto& row : option_controls) {
        if (row.option != option) continue;
        const int unit = row.unit == unit_kind::input_terminal ? input_terminal_id_ : processing_unit_id_;
        return {row.selector, static_cast<uint8_t>(unit), row.length, row.is_signed};
    }
    // Reached when an option has no row in the table, before any transfer is made.
    throw linux_backend_exception(to_string() << "invalid option : " << static_cast<int>(option));
}

// Shared by reads and writes of the standard controls. Every negative libusb code leaves as an
// exception, with a vanished camera given its own type; otherwise the byte count is returned, and
// the callers compare it with the control's length.
int libuvc_uvc_device::control_transfer(uint8_t request_type, libuvc::uvc_req_code request,
                                        const pu_control& control, uint8_t* buffer) const {
    const int result = libusb_control_transfer(
        libuvc::uvc_get_libusb_handle(open_handle()), request_type, request,
        static_cast<uint16_t>(control.selector << 8), static_cast<uint16_t>(control.unit << 8 | interface_number_),
        buffer, static_cast<uint16_t>(control.length), control_timeout_ms);
    if (result < 0)
        throw backend_exception(to_string() << "libusb_control_transfer(...) returned " << libusb_error_name(result),
                                result == LIBUSB_ERROR_NO_DEVICE ? OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED
                                                                 : OX2_EXCEPTION_TYPE_BACKEND);
    return result;
}

int32_t libuvc_uvc_device::get_data_usb(libuvc::uvc_req_code request, const pu_control& control) const {
    uint8_t buffer[4] = {};
    // A short reply is refused rather than decoded, since the bytes left at zero would pass for
    // part of the value.
    if (control_transfer(request_type_get, request, control, buffer) != control.length)
        throw backend_exception("insufficient data read from USB", OX2_EXCEPTION_TYPE_BACKEND);
    return decode(buffer, control.length, control.is_signed);
}

void libuvc_uvc_device::set_data_usb(libuvc::uvc_req_code request, const pu_control& control, int32_t value) const {
    uint8_t buffer[4] = {};
    encode(value, buffer, control.length);
    if (control_transfer(request_type_set, request, control, buffer) != control.length)
        throw backend_exception("insufficient data writen to USB", OX2_EXCEPTION_TYPE_BACKEND);
}

// Never returns false: an unknown option, a failed transfer and a short reply all leave as
// exceptions, and `value` is then unchanged. set_pu reports failure the same way.
bool libuvc_uvc_device::get_pu(ox2_option opt, int32_t& value) const {
    value = get_data_usb(libuvc::UVC_GET_CUR, ox2_option_to_ctrl_selector(opt));
    return true;
}

bool libuvc_uvc_device::set_pu(ox2_option opt, int32_t value) {
    set_data_usb(libuvc::UVC_SET_CUR, ox2_option_to_ctrl_selector(opt), value);
    return true;
}

// Four separate requests, each decoded with the control's own width and sign, so a signed control
// such as brightness can have a negative minimum. If one of them fails the exception ends the
// call, and no partial range is returned.
control_range libuvc_uvc_device::get_pu_range(ox2_option opt) const {
    const auto control = ox2_option_to_ctrl_selector(opt);
    const int32_t min = get_data_usb(libuvc::UVC_GET_MIN, control);
    const int32_t max = get_data_usb(libuvc::UVC_GET_MAX, control);
    const int32_t step = get_data_usb(libuvc::UVC_GET_RES, control);
    const int32_t def = get_data_usb(libuvc::UVC_GET_DEF, control);
    return control_range(min, max, step, def);
}

// Nothing to prepare: the calls below address the unit by the number in `xu` each time.
void libuvc_uvc_device::init_xu(const extension_unit&) {}

bool libuvc_uvc_device::set_xu(const extension_unit& xu, uint8_t control, const uint8_t* data, int length) {
    return set_xu_within(xu, control, data, length, std::chrono::milliseconds(0));
}

bool libuvc_uvc_device::get_xu(const extension_unit& xu, uint8_t control, uint8_t* data, int length) const {
    return get_xu_within(xu, control, data, length, std::chrono::milliseconds(0));
}

// Only the whole control moved counts: a short reply would leave part of `data` as it was. A
// short write is retried as a refusal is; a short read fails at once (below).
bool libuvc_uvc_device::set_xu_within(const extension_unit& xu, uint8_t control, const uint8_t* data, int length,
                                      std::chrono::milliseconds timeout) {
    const int result = libuvc::uvc_set_ctrl_with_timeout(open_handle(), xu.unit, control, const_cast<uint8_t*>(data),
                                                         length, timeout_of(timeout));
    // Has to come before the comparison, which would turn a disconnected camera or a timeout into
    // a plain false, the answer that invites another try.
    throw_if_final(result, "uvc_set_ctrl(...)");
    return result == length;
}

bool libuvc_uvc_device::get_xu_within(const extension_unit& xu, uint8_t control, uint8_t* data, int length,
                                      std::chrono::milliseconds timeout) const {
    const int result = libuvc::uvc_get_ctrl_with_timeout(open_handle(), xu.unit, control, data, length,
                                                         libuvc::UVC_GET_CUR, timeout_of(timeout));
    // Takes out disconnection and timeout first; the check after it deals with short replies. What
    // is left is either the full length or the negative code of a refusal, so false below means
    // that the camera refused.
    throw_if_final(result, "uvc_get_ctrl(...)");
    // A camera that refuses stalls; one that answers short has answered, and would again.
    if (result >= 0 && result < length)
        throw backend_exception(to_string() << "uvc_get_ctrl(...) returned a short reply: " << result << " of "
                                            << length << " bytes",
                                OX2_EXCEPTION_TYPE_BACKEND);
    return result == length;
}

// Ignores the caller's length and asks for 4 bytes each time. Unlike get_xu_within it accepts a
// shorter answer, and it throws on a refusal instead of returning false, since a range has no
// value that could signal failure.
control_range libuvc_uvc_device::get_xu_range(const extension_unit& xu, uint8_t control, int /*length*/) const {
    struct range_read {
        libuvc::uvc_req_code request;
        const char* message;
    };
    // The order of the rows fixes the places in `values`: 0 is the maximum, 1 the minimum, 2 the
    // step and 3 the default.
    static constexpr range_read reads[] = {
        {libuvc::UVC_GET_MAX, "uvc_get_ctrl(...) returned for UVC_GET_MAX "},
        {libuvc::UVC_GET_MIN, "uvc_get_ctrl(...) returned for UVC_GET_MIN"},
        {libuvc::UVC_GET_RES, "uvc_get_ctrl(...) returned for UVC_GET_RES"},
        {libuvc::UVC_GET_DEF, "uvc_get_ctrl(...) returned for UVC_GET_DEF"},
    };
    int32_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        // Zeroed anew for each request, so a narrow control does not pick up bytes of the previous
        // answer. A 2-byte reply 10 27 leaves 10 27 00 00, which decodes to 10000.
        uint8_t buffer[4] = {};
        const int result = libuvc::uvc_get_ctrl(open_handle(), xu.unit, control, buffer, 4, reads[i].request);
        throw_if_final(result, "uvc_get_ctrl(...)");
        // Other errors than the two handled above end here, with the name of the request and the
        // raw code in the message.
        if (result < 0) throw backend_exception(to_string() << reads[i].message << result, OX2_EXCEPTION_TYPE_BACKEND);
        // A control narrower than 4 bytes answers its own width: the rest reads as zero.
        values[i] = decode(buffer, 4, false);
    }
    // control_range takes minimum before maximum, while the maximum was read first; hence index 1
    // before 0.
    return control_range(values[1], values[0], values[2], values[3]);
}

}  // namespace liborvix::platform
