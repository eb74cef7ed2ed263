// The shared body of the typed control functions: look the unit up in the descriptor model and
// move the fields, little-endian and in order, as one control.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "libuvc/uvc_controls.h"
#include "libuvc/uvc_result.h"

namespace liborvix::libuvc {

enum class uvc_control_unit { camera_terminal, processing_unit, selector_unit };

// The id of the handle's camera terminal, first processing unit or first selector unit;
// -4 without a handle, -12 when the device has no such unit.
int uvc_control_unit_id(uvc_device_handle* device_handle, uvc_control_unit unit, uint8_t* id);

template <class T>
void unpack_control_field(const uint8_t* bytes, size_t& offset, T* field) {
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<U>(value | (U(bytes[offset + i]) << (8 * i)));
    *field = static_cast<T>(value);
    offset += sizeof(T);
}

template <class T>
void pack_control_field(uint8_t* bytes, size_t& offset, T field) {
    auto value = static_cast<std::make_unsigned_t<T>>(field);
    for (size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    offset += sizeof(T);
}

template <class... Fields>
int get_typed_control(uvc_device_handle* devh, uvc_control_unit unit, uint8_t selector, uvc_req_code request,
                      Fields*... fields) {
    constexpr int length = static_cast<int>((sizeof(Fields) + ...));
    uint8_t unit_id = 0;
    int result = uvc_control_unit_id(devh, unit, &unit_id);
    if (result < 0) return result;
    if ((!fields || ...)) return UVC_ERROR_INVALID_PARAM;
    uint8_t bytes[length] = {};
    result = uvc_get_ctrl(devh, unit_id, selector, bytes, length, request);
    if (result < 0) return result;
    if (result != length) return UVC_ERROR_IO;
    size_t offset = 0;
    (unpack_control_field(bytes, offset, fields), ...);
    return UVC_SUCCESS;
}

template <class... Fields>
int set_typed_control(uvc_device_handle* devh, uvc_control_unit unit, uint8_t selector, Fields... fields) {
    constexpr int length = static_cast<int>((sizeof(Fields) + ...));
    uint8_t unit_id = 0;
    int result = uvc_control_unit_id(devh, unit, &unit_id);
    if (result < 0) return result;
    uint8_t bytes[length] = {};
    size_t offset = 0;
    (pack_control_field(bytes, offset, fields), ...);
    result = uvc_set_ctrl(devh, unit_id, selector, bytes, length);
    if (result < 0) return result;
    return result == length ? UVC_SUCCESS : UVC_ERROR_IO;
}

}  // namespace liborvix::libuvc
