// The sensor controls a preset carries: options of the depth sensor and of the colour sensor.
#include <cmath>
#include <string>

#include "exceptions.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/kt7-color.h"

namespace liborvix {

namespace {

template <class Record>
void read_control(const options_interface& sensor, ox2_option id, Record* out) {
    // An unsupported option leaves the whole record alone, was_set included, so a record the
    // caller had already marked stays marked.
    if (!sensor.supports_option(id)) return;
    // Whole-number controls keep the option's value truncated toward zero.
    out->value = static_cast<decltype(out->value)>(sensor.get_option(id).query());
    // Marked after the query, so an exception from the sensor doesn't leave the record newly
    // marked with no value behind it.
    out->was_set = true;
}

template <class Record>
void write_control(options_interface& sensor, ox2_option id, const Record& in) {
    // Options take a float, which holds whole numbers exactly up to 16777216; larger ones may be
    // rounded on the way.
    sensor.get_option(id).set(static_cast<float>(in.value));
}

}  // namespace

// Searches the device that owns the depth sensor and takes the first colour sensor in its list. It
// runs through color_sensor_ when a colour control is first touched, so constructing the advanced
// mode needs no colour sensor to be present.
kt7_color_sensor* kt7_advanced_mode_base::find_color_sensor() const {
    auto& device = depth_sensor_.get_device();
    for (uint32_t i = 0; i < device.get_sensors_count(); ++i)
        if (auto* color = dynamic_cast<kt7_color_sensor*>(&device.get_sensor(i))) return color;
    // Null is a valid answer: the colour getters then leave their records alone, and the colour
    // setters throw for a record that was set.
    return nullptr;
}

// Generates a getter and a setter for each depth control, both tied to the option named in the
// preset's list. A record that was not set makes the setter do nothing, so get_all followed by
// set_all doesn't touch options the sensor lacks.
#define OX2_DEPTH_CONTROL_ACCESSORS(name, record, option)                                 \
    void kt7_advanced_mode_base::get_##name(record* out) const {                         \
        read_control(depth_sensor_, option, out);                                        \
    }                                                                                    \
    void kt7_advanced_mode_base::set_##name(const record& in) {                          \
        if (in.was_set) write_control(depth_sensor_, option, in);                        \
    }
OX2_PRESET_DEPTH_CONTROLS(OX2_DEPTH_CONTROL_ACCESSORS)
#undef OX2_DEPTH_CONTROL_ACCESSORS

#define OX2_COLOR_CONTROL_ACCESSORS(name, record, option)                                         \
    void kt7_advanced_mode_base::get_##name(record* out) const {                                 \
        if (auto* color = *color_sensor_) read_control(*color, option, out);                     \
    }                                                                                            \
    void kt7_advanced_mode_base::set_##name(const record& in) {                                  \
        if (!in.was_set) return;                                                                 \
        auto* color = *color_sensor_;                                                            \
        if (!color) throw invalid_value_exception("Can't set " #name " value! Color sensor not found."); \
        write_control(*color, option, in);                                                       \
    }
OX2_PRESET_COLOR_CONTROLS(OX2_COLOR_CONTROL_ACCESSORS)
#undef OX2_COLOR_CONTROL_ACCESSORS

}  // namespace liborvix
