/*
 * Translates a kind of unit into the numeric id this camera's descriptors give it, which control
 * requests must carry. The id is written on success only; a camera that lacks the unit ends in
 * UVC_ERROR_NOT_SUPPORTED, so the caller must check the result before using it.
 */
#include "libuvc/uvc_device_info.h"
#include "libuvc/uvc_typed_control_access.h"

namespace liborvix::libuvc {

int uvc_control_unit_id(uvc_device_handle* devh, uvc_control_unit unit, uint8_t* id) {
    if (!devh) return UVC_ERROR_NO_DEVICE;
    switch (unit) {
    case uvc_control_unit::camera_terminal:
        if (const uvc_input_terminal* terminal = uvc_get_camera_terminal(devh)) {
            *id = terminal->bTerminalID;
            return UVC_SUCCESS;
        }
        break;
    case uvc_control_unit::processing_unit:
        if (const uvc_processing_unit* pu = uvc_get_processing_units(devh)) {
            *id = pu->bUnitID;
            return UVC_SUCCESS;
        }
        break;
    case uvc_control_unit::selector_unit:
        if (const uvc_selector_unit* su = uvc_get_selector_units(devh)) {
            *id = su->bUnitID;
            return UVC_SUCCESS;
        }
        break;
    }
    return UVC_ERROR_NOT_SUPPORTED;
}

}  // namespace liborvix::libuvc
