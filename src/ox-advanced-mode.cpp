// Exported advanced-mode functions: the switch, the twelve parameter groups and the JSON preset of
// stereo cameras.
#include <memory>
#include <string>

#include "api.h"
#include "core/advanced_mode.h"
#include "enum-names.h"
#include "handles.h"
#include "liborvix2/h/ox2_advanced_mode.h"

using namespace liborvix;

namespace {
// Finds the advanced-mode interface of the device behind the handle. `dev` is dereferenced without
// a test, so each exported function runs VALIDATE_NOT_NULL(dev) before calling this. The reference
// refers to an object the handle's device provides, so it is used within the call and not stored.
kt7_advanced_mode_interface& advanced_mode_of(ox2_device* dev) {
    return *VALIDATE_INTERFACE(dev->device.get(), kt7_advanced_mode_interface);
}
}  // namespace

// Has no error parameter and does not use the API-call macros, unlike the other functions here, so
// it has no way to report a failure to the caller.
const char* ox2_ox700_visual_preset_to_string(ox2_ox700_visual_preset preset) { return get_string(preset); }

void ox2_toggle_advanced_mode(ox2_device* dev, int enable, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(dev);
    // Only positive values switch the mode on: 1 and 5 enable it, while 0 and -1 disable it.
    advanced_mode_of(dev).toggle_advanced_mode(enable > 0);
}
// The first macro argument is the value to return after a failure. It is empty here because the
// function returns void; ox2_serialize_json passes nullptr in the same place.
HANDLE_EXCEPTIONS_AND_RETURN(, dev, enable)

void ox2_is_enabled(ox2_device* dev, int* enabled, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(dev);
    // Checked before the device is queried, because the answer is written through this pointer. If
    // the query throws, the assignment never happens and `*enabled` keeps its earlier value, so
    // callers have to look at the error before reading it.
    VALIDATE_NOT_NULL(enabled);
    *enabled = advanced_mode_of(dev).is_enabled() ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(, dev, enabled)

// The exported pair of one group: the public name differs from the accessor's for some groups.
#define OX2_EXPORT_GROUP(exported, record, accessor)                                            \
    void ox2_set_##exported(ox2_device* dev, const record* group, ox2_error** error) BEGIN_API_CALL { \
        VALIDATE_NOT_NULL(dev);                                                                 \
        VALIDATE_NOT_NULL(group);                                                               \
        advanced_mode_of(dev).set_##accessor(*group);                                           \
    }                                                                                           \
    HANDLE_EXCEPTIONS_AND_RETURN(, dev, group)                                                  \
    void ox2_get_##exported(ox2_device* dev, record* group, int mode, ox2_error** error) BEGIN_API_CALL { \
        VALIDATE_NOT_NULL(dev);                                                                 \
        VALIDATE_NOT_NULL(group);                                                               \
        advanced_mode_of(dev).get_##accessor(group, mode);                                      \
    }                                                                                           \
    HANDLE_EXCEPTIONS_AND_RETURN(, dev, group, mode)

OX2_EXPORT_GROUP(depth_control, STDepthControlGroup, depth_control_group)
OX2_EXPORT_GROUP(rsm, STRsm, rsm)
OX2_EXPORT_GROUP(rau_support_vector_control, STRauSupportVectorControl, rau_support_vector_control)
OX2_EXPORT_GROUP(color_control, STColorControl, color_control)
OX2_EXPORT_GROUP(rau_thresholds_control, STRauColorThresholdsControl, rau_color_thresholds_control)
OX2_EXPORT_GROUP(slo_color_thresholds_control, STSloColorThresholdsControl, slo_color_thresholds_control)
OX2_EXPORT_GROUP(slo_penalty_control, STSloPenaltyControl, slo_penalty_control)
OX2_EXPORT_GROUP(hdad, STHdad, hdad)
OX2_EXPORT_GROUP(color_correction, STColorCorrection, color_correction)
OX2_EXPORT_GROUP(depth_table, STDepthTableControl, depth_table_control)
OX2_EXPORT_GROUP(ae_control, STAEControl, ae_control)
OX2_EXPORT_GROUP(census, STCensusRadius, census_radius)
#undef OX2_EXPORT_GROUP

// Exactly `content_size` bytes: the text needs no terminating zero, and one inside it stays.
void ox2_load_json(ox2_device* dev, const void* json_content, unsigned int content_size, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(dev);
    VALIDATE_NOT_NULL(json_content);
    // The length is passed explicitly so that the constructor does not search for a terminating
    // zero. The caller must supply at least `content_size` readable bytes; a size of 0 gives an
    // empty string.
    const std::string content(static_cast<const char*>(json_content), content_size);
    advanced_mode_of(dev).load_json(content);
}
HANDLE_EXCEPTIONS_AND_RETURN(, dev, json_content, content_size)

ox2_raw_data_buffer* ox2_serialize_json(ox2_device* dev, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(dev);
    // Held by a unique_ptr because serialize_json() may throw, in which case the buffer is freed
    // on the way out. release() comes last and passes ownership to the caller.
    auto buffer = std::make_unique<ox2_raw_data_buffer>();
    buffer->buffer = advanced_mode_of(dev).serialize_json();
    return buffer.release();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, dev)
