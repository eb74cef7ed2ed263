// Choosing a visual preset's table and applying it over the camera's current state.
#include <sstream>
#include <string>

#include "exceptions.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/advanced_mode/advanced-mode-preset-tables.h"

namespace liborvix {

namespace {

using table_function = void (*)(preset&);

// Writes the digits without a prefix, so the messages add "0x" themselves: 0x0AD1 gives "ad1".
std::string hex(uint16_t value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// Maps a product id to its default table and throws for an id outside the list. Returning the
// function instead of running it lets a caller use the lookup as a mere check.
table_function default_table(uint16_t pid) {
    switch (pid) {
    case 0x0AD1: return default_700;
    case 0x0AD2:
    case 0x0AD3: return default_711;
    case 0x0AD4:
    case 0x0B07: return default_733;
    case 0x0AF6: return default_722;
    case 0x0B0C: return default_702;
    default:
        throw invalid_value_exception("apply_preset(...) failed! Given device doesn't support Default Preset (pid=0x" +
                                      hex(pid) + ")");
    }
}

// The firmware is checked before the product, so an old firmware on a product outside the lists is
// reported as a firmware problem.
table_function remove_ir_table(uint16_t pid, const firmware_version& fw) {
    static const firmware_version required("5.9.10.0");
    if (!fw.is_any() && fw < required)
        throw invalid_value_exception(
                "apply_preset(...) failed! FW version doesn't support Remove IR Pattern Preset (curr_fw_ver=" +
                fw.to_string() + " ; required_fw_ver=" + required.to_string() + ")");
    if (pid == 0x0AD1 || pid == 0x0AD2 || pid == 0x0AD3) return k713_remove_ir;
    if (pid == 0x0B03) return k764_remove_ir;
    throw invalid_value_exception(
            "apply_preset(...) failed! Given device doesn't support Remove IR Pattern Preset (pid=0x" + hex(pid) + ")");
}

// The resolution presets pick their table by the first committed profile's width.
table_function by_width(const std::vector<platform::stream_profile>& profiles, table_function high, table_function mid,
                        table_function low) {
    // front() on an empty vector is undefined, so the resolution presets need at least one
    // committed profile.
    if (profiles.empty())
        throw invalid_value_exception("apply_preset(...) failed! No stream profile to choose the preset table by.");
    const uint32_t width = profiles.front().width;
    // Exactly 640 takes the middle table: a width of 848 gives the high one, 640 the middle one
    // and 480 the low one.
    return width > 640 ? high : width == 640 ? mid : low;
}

// Picks the table without running it. Only the resolution presets look at the profiles, and only
// the default and IR pattern presets look at the product id, so the other arguments don't matter
// to a given choice.
table_function choose_table(const std::vector<platform::stream_profile>& profiles, ox2_ox700_visual_preset preset,
                            uint16_t pid, const firmware_version& fw) {
    switch (preset) {
    case OX2_OX700_VISUAL_PRESET_DEFAULT: return default_table(pid);
    case OX2_OX700_VISUAL_PRESET_HAND: return hand_gesture;
    case OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY:
        return by_width(profiles, high_res_high_accuracy, mid_res_high_accuracy, low_res_high_accuracy);
    case OX2_OX700_VISUAL_PRESET_HIGH_DENSITY:
        return by_width(profiles, high_res_high_density, mid_res_high_density, low_res_high_density);
    case OX2_OX700_VISUAL_PRESET_MEDIUM_DENSITY:
        return by_width(profiles, high_res_mid_density, mid_res_mid_density, low_res_mid_density);
    case OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN: return remove_ir_table(pid, fw);
    // A value with no table of its own, custom among them, ends here and is refused.
    default:
        throw invalid_value_exception("apply_preset(...) failed! Invalid preset! (" +
                                      std::to_string(static_cast<int>(preset)) + ")");
    }
}

}  // namespace

void kt7_advanced_mode_base::check_preset_supported(ox2_ox700_visual_preset preset, uint16_t product_id,
                                                    const firmware_version& fw) {
    // The returned table is dropped; the call is made for the exception it throws when the product
    // is refused.
    if (preset == OX2_OX700_VISUAL_PRESET_DEFAULT) default_table(product_id);
    if (preset == OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN) remove_ir_table(product_id, fw);
}

// The table is chosen before anything is read, so a refused preset leaves the camera untouched.
void kt7_advanced_mode_base::apply_preset(const std::vector<platform::stream_profile>& profiles,
                                          ox2_ox700_visual_preset preset, uint16_t product_id,
                                          const firmware_version& fw) {
    const auto table = choose_table(profiles, preset, product_id, fw);
    // The table edits the state just read, so whatever it doesn't assign is written back with the
    // camera's own value.
    auto state = get_all();
    table(state);
    // Goes through the plain group writes, which leave the visual preset option alone; the public
    // group setters would switch it to custom.
    set_all(state);
}

}  // namespace liborvix
