// Exported software-device functions: a device the application builds and feeds itself.
#include "api.h"
#include "handles.h"
#include "liborvix2/h/ox2_software_device.h"
#include "readonly-device-info.h"
#include "software-device.h"

using namespace liborvix;

namespace {
// Callers check the handle for null first. A device of any other kind is refused here, so the
// functions below cannot feed frames or sensors to real hardware.
software_device& software_device_of(const ox2_device* dev) {
    return *VALIDATE_INTERFACE(dev->device.get(), software_device);
}
software_sensor& software_sensor_of(const ox2_sensor* sensor) {
    return *VALIDATE_INTERFACE(sensor->sensor, software_sensor);
}
}  // namespace

ox2_device* ox2_create_software_device(ox2_error** error) BEGIN_API_CALL {
    // The handle shares ownership of the new device, which starts out with the sensors still to be
    // added by ox2_software_device_add_sensor.
    return make_device_handle(std::make_shared<software_device>());
}
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(nullptr)

void ox2_software_device_create_matcher(ox2_device* dev, ox2_matchers m, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(dev);
    software_device_of(dev).set_matcher_type(m);
}
HANDLE_EXCEPTIONS_AND_RETURN(, dev, m)

// A null name is refused like a null device.
ox2_sensor* ox2_software_device_add_sensor(ox2_device* dev, const char* sensor_name, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(dev);
    VALIDATE_NOT_NULL(sensor_name);
    // Resolved before anything is added, so a device of another kind is left unchanged.
    auto& device = software_device_of(dev);
    auto& sensor = device.add_software_sensor(sensor_name);
    // The new sensor is the last one, so its index is the count after adding, less one: with two
    // sensors present the count becomes 3 and the index 2. The copied device handle keeps the
    // sensor's owner alive.
    return new ox2_sensor(*dev, &sensor, device.get_sensors_count() - 1);
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, dev, sensor_name)

ox2_stream_profile* ox2_software_sensor_add_video_stream(ox2_sensor* sensor, ox2_video_stream video_stream,
                                                         ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    // The record returned is the wrapper of the profile just added, not a handle allocated for the
    // caller.
    return software_sensor_of(sensor).add_video_stream(video_stream)->get_c_wrapper();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, sensor, video_stream.type, video_stream.index, video_stream.fmt,
                             video_stream.width, video_stream.height, video_stream.uid)

// A frame without pixels or without a profile is refused before anything is made of it.
void ox2_software_sensor_on_video_frame(ox2_sensor* sensor, ox2_software_video_frame frame, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    // When one of these checks fails, on_video_frame is not reached and the pixels have not been
    // handed over.
    VALIDATE_NOT_NULL(frame.pixels);
    VALIDATE_NOT_NULL(frame.profile);
    software_sensor_of(sensor).on_video_frame(frame);
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, frame.pixels)

void ox2_software_sensor_add_read_only_option(ox2_sensor* sensor, ox2_option option, float val, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    // Read-only describes the view of those who use the sensor; the application feeding it sets
    // the value here and changes it through ox2_software_sensor_update_read_only_option.
    software_sensor_of(sensor).add_read_only_option(option, val);
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, option, val)

void ox2_software_sensor_update_read_only_option(ox2_sensor* sensor, ox2_option option, float val,
                                                 ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    software_sensor_of(sensor).update_read_only_option(option, val);
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, option, val)
