// Exported option, camera-information and region-of-interest functions.
#include "api.h"
#include "core/roi.h"
#include "handle-access.h"
#include "handles.h"
#include "liborvix2/h/ox2_device.h"
#include "liborvix2/h/ox2_option.h"
#include "liborvix2/h/ox2_sensor.h"

using namespace liborvix;

namespace {

// The common way to an option for the functions that read, set or describe one. The handle may
// exist while its options pointer is null, for an object that has no options, and that is raised
// as a missing interface before the pointer is used.
option& option_of(const ox2_options* options, ox2_option id) {
    if (!options->options) throw_missing_interface(ExtensionToType<options_interface>::to_string());
    return options->options->get_option(id);
}

// Serves both devices and sensors; the last argument only words the error message. Support is
// tested first, so an absent entry gives an error naming the entry and the kind of holder.
const char* info_text(const info_interface& holder, ox2_camera_info info, const char* holder_kind) {
    if (!holder.supports_info(info))
        throw invalid_value_exception(std::string("info ") + get_string(info) + " not supported by the " + holder_kind +
                                      "!");
    // The result leaves as a bare character pointer, so the text has to outlive this call. A
    // pointer into a local string would dangle once the function returned.
    return lasting_text(holder.get_info(info));
}

// A sensor without region support is refused here, for the setter and the getter alike.
roi_sensor_interface& roi_of(const ox2_sensor* sensor) {
    return *VALIDATE_INTERFACE(sensor->sensor, roi_sensor_interface);
}

}  // namespace

int ox2_supports_option(const ox2_options* options, ox2_option option, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(options);
    VALIDATE_ENUM(option);
    // An object without options answers 0 with no error, whereas the other option functions go
    // through option_of and fail. This makes it the one to call first on an object whose abilities
    // are unknown.
    return options->options && options->options->supports_option(option) ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, options, option)

int ox2_is_option_read_only(const ox2_options* options, ox2_option option, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(options);
    VALIDATE_ENUM(option);
    return option_of(options, option).is_read_only() ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, options, option)

float ox2_get_option(const ox2_options* options, ox2_option option, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(options);
    VALIDATE_ENUM(option);
    return option_of(options, option).query();
}
HANDLE_EXCEPTIONS_AND_RETURN(0.0f, options, option)

void ox2_set_option(const ox2_options* options, ox2_option option, float value, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(options);
    VALIDATE_ENUM(option);
    // The value goes to the option unchanged and is not compared with its range here, so accepting
    // or refusing it is left to the option's own set.
    option_of(options, option).set(value);
}
HANDLE_EXCEPTIONS_AND_RETURN(, options, option, value)

void ox2_get_option_range(const ox2_options* options, ox2_option option, float* min, float* max, float* step,
                          float* def, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(options);
    VALIDATE_ENUM(option);
    VALIDATE_NOT_NULL(min);
    VALIDATE_NOT_NULL(max);
    VALIDATE_NOT_NULL(step);
    VALIDATE_NOT_NULL(def);
    // The whole range is fetched before the first output is written. If the lookup or the query
    // throws, all four outputs keep their former values.
    const auto range = option_of(options, option).get_range();
    *min = range.min;
    *max = range.max;
    *step = range.step;
    *def = range.def;
}
HANDLE_EXCEPTIONS_AND_RETURN(, options, option, min, max, step, def)

const char* ox2_get_option_description(const ox2_options* options, ox2_option option, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(options);
    VALIDATE_ENUM(option);
    return option_of(options, option).get_description();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, options, option)

const char* ox2_get_option_value_description(const ox2_options* options, ox2_option option, float value,
                                             ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(options);
    VALIDATE_ENUM(option);
    return option_of(options, option).get_value_description(value);
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, options, option, value)

const char* ox2_get_device_info(const ox2_device* dev, ox2_camera_info info, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(dev);
    VALIDATE_ENUM(info);
    // An unsupported entry is an error here; ox2_supports_device_info answers the same question
    // with 0 and no error.
    return info_text(*dev->device, info, "device");
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, dev, info)

int ox2_supports_device_info(const ox2_device* dev, ox2_camera_info info, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(dev);
    VALIDATE_ENUM(info);
    return dev->device->supports_info(info) ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, dev, info)

const char* ox2_get_sensor_info(const ox2_sensor* sensor, ox2_camera_info info, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_ENUM(info);
    return info_text(*sensor->sensor, info, "sensor");
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, sensor, info)

int ox2_supports_sensor_info(const ox2_sensor* sensor, ox2_camera_info info, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_ENUM(info);
    return sensor->sensor->supports_info(info) ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, sensor, info)

// The bounds are reported as plain errors, unlike the other range checks.
void ox2_set_region_of_interest(const ox2_sensor* sensor, int min_x, int min_y, int max_x, int max_y,
                                ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    // The order of the bounds is tested before their sign. With min_x 5 and max_x 3 this line
    // refuses the call; with min_x -1 and max_x 10 it passes and the sign test below refuses it.
    // Equal bounds, such as 4 and 4, are accepted.
    if (min_x > max_x) throw_plain_out_of_range("min_x");
    if (min_y > max_y) throw_plain_out_of_range("min_y");
    if (min_x < 0) throw_plain_out_of_range("min_x");
    if (min_y < 0) throw_plain_out_of_range("min_y");
    // By now both minimums are at least 0 and no maximum is below its minimum, so the maximums
    // need no sign test. They are not compared with the image size here. The sensor lookup comes
    // last, so bad bounds are reported even for a sensor without region support.
    roi_of(sensor).get_roi_method().set({min_x, min_y, max_x, max_y});
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, min_x, min_y, max_x, max_y)

void ox2_get_region_of_interest(const ox2_sensor* sensor, int* min_x, int* min_y, int* max_x, int* max_y,
                                ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_NOT_NULL(min_x);
    VALIDATE_NOT_NULL(min_y);
    VALIDATE_NOT_NULL(max_x);
    VALIDATE_NOT_NULL(max_y);
    // The region is read as one value after every output pointer has been checked, so a failure
    // leaves the four outputs untouched.
    const auto roi = roi_of(sensor).get_roi_method().get();
    *min_x = roi.min_x;
    *min_y = roi.min_y;
    *max_x = roi.max_x;
    *max_y = roi.max_y;
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, min_x, min_y, max_x, max_y)
