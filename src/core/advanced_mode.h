// The tunable depth engine of stereo devices: the advanced-mode switch and the twelve parameter
// groups, each read with a query mode and written whole.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/extension.h"
#include "firmware-version.h"
#include "liborvix2/h/ox2_advanced_mode.h"
#include "platform-stream-profile.h"

namespace liborvix {

// Each group: its accessor name, its record and its firmware id, in id order.
#define OX2_ADVANCED_MODE_GROUPS(X)                                         \
    X(depth_control_group, STDepthControlGroup, 0)                          \
    X(rsm, STRsm, 1)                                                        \
    X(rau_support_vector_control, STRauSupportVectorControl, 2)             \
    X(color_control, STColorControl, 3)                                     \
    X(rau_color_thresholds_control, STRauColorThresholdsControl, 4)         \
    X(slo_color_thresholds_control, STSloColorThresholdsControl, 5)         \
    X(slo_penalty_control, STSloPenaltyControl, 6)                          \
    X(hdad, STHdad, 7)                                                      \
    X(color_correction, STColorCorrection, 8)                               \
    X(depth_table_control, STDepthTableControl, 9)                          \
    X(ae_control, STAEControl, 10)                                          \
    X(census_radius, STCensusRadius, 11)

class kt7_advanced_mode_interface : public recordable<kt7_advanced_mode_interface> {
public:
    ~kt7_advanced_mode_interface() override = default;

    virtual bool is_enabled() const = 0;
    // The camera resets after the switch and comes back as a new device.
    virtual void toggle_advanced_mode(bool enable) = 0;
    // Reads the whole state, overwrites it from the visual preset's table (chosen by product,
    // the first profile's width or the firmware) and writes it back.
    virtual void apply_preset(const std::vector<platform::stream_profile>& profiles, ox2_ox700_visual_preset preset,
                              uint16_t product_id, const firmware_version& fw) = 0;

#define OX2_ADVANCED_MODE_GETTER(name, record, id) virtual void get_##name(record* out, int mode) const = 0;
    OX2_ADVANCED_MODE_GROUPS(OX2_ADVANCED_MODE_GETTER)
#undef OX2_ADVANCED_MODE_GETTER
#define OX2_ADVANCED_MODE_SETTER(name, record, id) virtual void set_##name(const record& in) = 0;
    OX2_ADVANCED_MODE_GROUPS(OX2_ADVANCED_MODE_SETTER)
#undef OX2_ADVANCED_MODE_SETTER

    // The whole state as a JSON preset (the text's bytes, no terminating zero), and a JSON preset
    // laid over the camera's state and written back; a refused text writes nothing.
    virtual std::vector<uint8_t> serialize_json() const = 0;
    virtual void load_json(const std::string& content) = 0;
};
MAP_EXTENSION(OX2_EXTENSION_ADVANCED_MODE, kt7_advanced_mode_interface);

}  // namespace liborvix
