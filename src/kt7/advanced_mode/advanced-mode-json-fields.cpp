/*
 * Maps the keys of a JSON preset to field objects that parse a text into one member of a
 * preset_param_group and print it back. The group starts as a copy of a preset,
 * initialize_field_parsers builds the table over it, each effective load marks its record for
 * update, and copy_back moves the marked records into a preset. Nothing here writes to the camera.
 * The fields keep plain pointers into the group, so it must outlive the table and stay at the same
 * address.
 */
#include "kt7/advanced_mode/advanced-mode-json-fields.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "exceptions.h"
#include "kt7/advanced_mode/advanced-mode-json-number.h"
#include "to-string.h"

namespace liborvix {

preset_param_group::preset_param_group(const preset& p) {
// Every record starts from the given preset, so a key that is not loaded keeps that preset's value
// even when its neighbours in the same group change.
#define OX2_COPY_RECORD(name, record, id_or_option) name.current = p.name;
    OX2_ADVANCED_MODE_GROUPS(OX2_COPY_RECORD)
    OX2_PRESET_DEPTH_CONTROLS(OX2_COPY_RECORD)
    OX2_PRESET_COLOR_CONTROLS(OX2_COPY_RECORD)
#undef OX2_COPY_RECORD
}

// Records without the update mark are left as they are in p. A group goes back whole, so loading
// one key is enough to copy all its fields. A control goes back with was_set true, because set_all
// skips a control without it.
void preset_param_group::copy_back(preset& p) const {
#define OX2_COPY_BACK_GROUP(name, record, id) \
    if (name.update) p.name = name.current;
    OX2_ADVANCED_MODE_GROUPS(OX2_COPY_BACK_GROUP)
#undef OX2_COPY_BACK_GROUP
#define OX2_COPY_BACK_CONTROL(name, record, option) \
    if (name.update) p.name = {name.current.value, true};
    OX2_PRESET_DEPTH_CONTROLS(OX2_COPY_BACK_CONTROL)
    OX2_PRESET_COLOR_CONTROLS(OX2_COPY_BACK_CONTROL)
#undef OX2_COPY_BACK_CONTROL
}

// The numbers are what the laser state option receives, and set_all sends a laser power only for
// "on". The table is built at the first call and lives until the program ends, so fields may keep
// a pointer to it.
const value_table& laser_state_values() {
    static const value_table values{{"off", 0.f}, {"on", 1.f}, {"auto", 2.f}};
    return values;
}

// Shared by the auto exposure and auto white balance controls. "False" is the 0 that set_all looks
// for before it writes the manual values.
const value_table& auto_control_values() {
    static const value_table values{{"False", 0.f}, {"True", 1.f}};
    return values;
}

namespace {

// A control's value must lie in its sensor option's range, or `set_all` would fail half-way
// through; group fields have no such limit.
struct control_limit {
    std::shared_ptr<const control_range_lookup> ranges;  // shared by the table's control fields
    // A default-made limit has no ranges, so check returns before this placeholder is looked up;
    // the group fields rely on that.
    ox2_option option = OX2_OPTION_COUNT;
    bool color_sensor = false;

    void check(float value) const {
        if (!ranges) return;
        // The range is asked for at each load, not when the table is built.
        const option_range range = (*ranges)(option, color_sensor);
        // Both ends of the range are allowed. The test is written as a negated "inside" because
        // comparisons with NaN are false: NaN is refused here, while testing for below or above
        // would let it pass.
        if (!(value >= range.min && value <= range.max))
            throw invalid_value_exception(to_string() << value << " is outside the option's range " << range.min
                                                      << " to " << range.max);
    }
};

// A number field's text, and the value a text gives it before it is stored.
std::string field_text(float value, float scale) { return preset_number_text(value / scale); }
// The file's number is narrowed to float before it is multiplied, and field_text divides by the
// same scale: with 1022, "0.5" becomes 511 and 511 is printed as 0.5 again.
float scaled_value_of(const std::string& text, float scale) { return narrow_to_float(preset_number_of(text)) * scale; }

// What a number field stores: the scaled value as is for a float (NaN and the infinities
// included: the writer writes them); for an integer truncated, or rounded to nearest when scaled
// (truncation would move a saved value at every load). An integer beyond the field is refused,
// never wrapped, but for the top: six digits print a field's maximum above it ("4.29497e+09"), so
// up to what that text reads back the maximum is stored.
template <class T>
T stored_value(float scaled, float scale) {
    if constexpr (std::is_floating_point<T>::value) {
        return scaled;
    } else {
        // Converting NaN or an infinity to an integer is undefined, so they are stopped before any
        // rounding.
        if (!std::isfinite(scaled)) throw invalid_value_exception(to_string() << scaled << " is not a finite number");
        constexpr T lowest = std::numeric_limits<T>::min(), highest = std::numeric_limits<T>::max();
        // With scale 168, a stored 100 is printed as 0.595238 and reads back as about 99.99998;
        // truncation would store 99, rounding restores 100. With scale 1, "2.9" stores 2.
        const double whole = scale != 1.f ? std::round(scaled) : std::trunc(scaled);
        // For a uint32_t the maximum 4294967295 is printed as 4.29497e+09, which reads back as
        // about 4294970000. Values between the two store the maximum, while 5e9 falls through and
        // is refused.
        if (whole > static_cast<double>(highest) &&
            whole <= scaled_value_of(field_text(static_cast<float>(highest), scale), scale))
            return highest;
        // The bounds are compared as doubles, which hold 32-bit limits exactly. A float would
        // round 4294967295 up to 4294967296 and let through a value whose conversion is undefined.
        // For an unsigned field, -0.5 has already been truncated to zero and passes, while -1 is
        // refused.
        if (whole < static_cast<double>(lowest) || whole > static_cast<double>(highest))
            throw invalid_value_exception(to_string() << scaled << " does not fit the field");
        return static_cast<T>(whole);
    }
}

// Ties one key to one numeric member of a record. The member's type T decides whether a loaded
// value stays a float or is made whole and checked against the type's limits.
template <class R, class T>
class json_struct_field : public json_field {
public:
    json_struct_field(param_group<R>& target, T R::*field, float scale, control_limit limit = {})
        : target_(&target), field_(field), scale_(scale), limit_(limit) {}

    void load(const std::string& value) override {
        // Parsing and both checks come before the assignment, so a refused text leaves the member
        // and the update mark as they were.
        const T stored = stored_value<T>(scaled_value_of(value, scale_), scale_);
        // The limit is applied to the value as stored, after truncation: for a whole-number
        // control with a maximum of 10, "10.5" becomes 10 and passes.
        limit_.check(static_cast<float>(stored));
        target_->current.*field_ = stored;
        target_->update = true;
    }
    std::string save() const override {
        return field_text(static_cast<float>(target_->current.*field_), scale_);
    }

private:
    param_group<R>* target_;
    T R::*field_;
    float scale_;
    control_limit limit_;
};

// A flag the text carries inverted: "1" means the field is 0.
template <class R, class T>
class json_invert_struct_field : public json_field {
public:
    json_invert_struct_field(param_group<R>& target, T R::*field) : target_(&target), field_(field) {}

    void load(const std::string& value) override {
        // "1" stores 0 and "0" stores 1; a negative number or NaN is not above zero and also
        // stores 1. save mirrors this, printing "0" for any non-zero field.
        target_->current.*field_ = preset_number_of(value) > 0 ? 0 : 1;
        target_->update = true;
    }
    std::string save() const override { return target_->current.*field_ ? "0" : "1"; }

private:
    param_group<R>* target_;
    T R::*field_;
};

// A value written as one of a table's texts; a text outside the table is refused.
template <class R, class T>
class json_string_struct_field : public json_field {
public:
    // The value table is kept by address, so it has to outlive the field, as the function-local
    // static tables do.
    json_string_struct_field(param_group<R>& target, T R::*field, const value_table& values, control_limit limit)
        : target_(&target), field_(field), values_(&values), limit_(limit) {}

    void load(const std::string& value) override {
        const auto found = values_->find(value);
        if (found == values_->end()) throw invalid_value_exception("\"" + value + "\" is not one of the key's texts");
        // A text from the table can still be refused when the sensor's range is narrower: "auto"
        // stands for 2 and fails against a range of 0 to 1.
        limit_.check(found->second);
        target_->current.*field_ = static_cast<T>(found->second);
        target_->update = true;
    }
    std::string save() const override {
        const T value = target_->current.*field_;
        // Looks the text up by its number. The tables hold small whole numbers, which floats
        // represent exactly, so comparing for equality is enough.
        for (const auto& entry : *values_)
            if (entry.second == static_cast<float>(value)) return entry.first;
        // A value with no text stops the save, since a made-up text would be refused by load.
        throw invalid_value_exception("Value not found in map! value=" + std::to_string(value));
    }

private:
    param_group<R>* target_;
    T R::*field_;
    const value_table* values_;
    control_limit limit_;
};

// Gives a key a place in the table with nothing behind it: any text is accepted, no record is
// marked for update, and saving yields an empty string.
class json_ignored_field : public json_field {
public:
    void load(const std::string&) override {}
    std::string save() const override { return {}; }
};

// The record and value types are deduced from the member pointer, so changing a field's type in
// its struct also changes how its key is parsed. skip_on_save is for a key that is read but not
// written; load pays no attention to it.
template <class R, class T>
void insert_group_field(json_field_table& table, const std::string& key, param_group<R>& group, T R::*field,
                        float scale = 1.f, bool skip_on_save = false) {
    auto made = std::make_shared<json_struct_field<R, T>>(group, field, scale);
    made->skip_on_save = skip_on_save;
    table.emplace(key, std::move(made));
}

template <class R, class T>
void insert_control_to_map(json_field_table& table, bool present, const char* key, param_group<R>& control,
                           T R::*field, control_limit limit) {
    // No entry is made for an absent control. Controls use scale 1, so a fractional text for a
    // whole-number control is truncated, not rounded.
    if (present) table.emplace(key, std::make_shared<json_struct_field<R, T>>(control, field, 1.f, limit));
}

template <class R, class T>
std::shared_ptr<json_field> make_string_field(param_group<R>& control, T R::*field, const value_table& values,
                                              bool skip_on_save, control_limit limit) {
    auto made = std::make_shared<json_string_struct_field<R, T>>(control, field, values, limit);
    // Set on the concrete object before it is returned as a json_field, so the table receives it
    // complete.
    made->skip_on_save = skip_on_save;
    return made;
}

template <class R, class T>
void insert_string_control_to_map(json_field_table& table, bool present, const char* key, param_group<R>& control,
                                  T R::*field, const value_table& values, control_limit limit) {
    if (present) table.emplace(key, make_string_field(control, field, values, false, limit));
}

std::shared_ptr<json_field> make_ignored_field() { return std::make_shared<json_ignored_field>(); }

// Binds every group key to its member. The keys are spelled out because they are the file format:
// renaming a struct member is harmless to saved presets, while changing a key string stops them
// from matching.
void insert_group_fields(json_field_table& t, preset_param_group& p) {
    auto& g0 = p.depth_control_group;
    insert_group_field(t, "param-robbinsmonroincrement", g0, &STDepthControlGroup::robbinsmonroincrement);
    insert_group_field(t, "param-robbinsmonrodecrement", g0, &STDepthControlGroup::robbinsmonrodecrement);
    insert_group_field(t, "param-medianthreshold", g0, &STDepthControlGroup::medianthreshold);
    insert_group_field(t, "param-minscorethresha", g0, &STDepthControlGroup::minscorethresha);
    insert_group_field(t, "param-maxscorethreshb", g0, &STDepthControlGroup::maxscorethreshb);
    insert_group_field(t, "param-texturedifferencethresh", g0, &STDepthControlGroup::texturedifferencethresh);
    insert_group_field(t, "param-texturecountthresh", g0, &STDepthControlGroup::texturecountthresh);
    insert_group_field(t, "param-secondpeakdelta", g0, &STDepthControlGroup::secondpeakdelta);
    insert_group_field(t, "param-neighborthresh", g0, &STDepthControlGroup::neighborthresh);
    insert_group_field(t, "param-leftrightthreshold", g0, &STDepthControlGroup::leftrightthreshold);

    auto& g1 = p.rsm;
    // Entered directly because this flag is inverted in the file, which the plain number field
    // doesn't do: "1" under this key stores usersm as 0.
    t.emplace("param-usersm", std::make_shared<json_invert_struct_field<STRsm, uint32_t>>(g1, &STRsm::usersm));
    insert_group_field(t, "param-rsmdiffthreshold", g1, &STRsm::rsmdiffthreshold);
    insert_group_field(t, "param-rsmrauslodiffthreshold", g1, &STRsm::rsmrauslodiffthreshold);
    // The file carries this threshold divided by 168, so "0.5" stores 84 and 84 is saved as 0.5.
    insert_group_field(t, "param-rsmremovethreshold", g1, &STRsm::rsmremovethreshold, 168.f);

    auto& g2 = p.rau_support_vector_control;
    insert_group_field(t, "param-rauminw", g2, &STRauSupportVectorControl::rauminw);
    insert_group_field(t, "param-raumine", g2, &STRauSupportVectorControl::raumine);
    insert_group_field(t, "param-rauminwesum", g2, &STRauSupportVectorControl::rauminwesum);
    insert_group_field(t, "param-rauminn", g2, &STRauSupportVectorControl::rauminn);
    insert_group_field(t, "param-raumins", g2, &STRauSupportVectorControl::raumins);
    insert_group_field(t, "param-rauminnssum", g2, &STRauSupportVectorControl::rauminnssum);
    insert_group_field(t, "param-regionshrinku", g2, &STRauSupportVectorControl::regionshrinku);
    insert_group_field(t, "param-regionshrinkv", g2, &STRauSupportVectorControl::regionshrinkv);

    auto& g3 = p.color_control;
    insert_group_field(t, "param-disablesadcolor", g3, &STColorControl::disablesadcolor);
    insert_group_field(t, "param-disableraucolor", g3, &STColorControl::disableraucolor);
    insert_group_field(t, "param-disableslorightcolor", g3, &STColorControl::disableslorightcolor);
    insert_group_field(t, "param-disablesloleftcolor", g3, &STColorControl::disablesloleftcolor);
    insert_group_field(t, "param-disablesadnormalize", g3, &STColorControl::disablesadnormalize);

    auto& g4 = p.rau_color_thresholds_control;
    // The three region colour thresholds are divided by 1022 in the file: "1" stores 1022 and
    // "0.5" stores 511. The scan line thresholds below have no scale and are carried as they are.
    insert_group_field(t, "param-regioncolorthresholdr", g4, &STRauColorThresholdsControl::regioncolorthresholdr, 1022.f);
    insert_group_field(t, "param-regioncolorthresholdg", g4, &STRauColorThresholdsControl::regioncolorthresholdg, 1022.f);
    insert_group_field(t, "param-regioncolorthresholdb", g4, &STRauColorThresholdsControl::regioncolorthresholdb, 1022.f);

    auto& g5 = p.slo_color_thresholds_control;
    insert_group_field(t, "param-scanlineedgetaur", g5, &STSloColorThresholdsControl::scanlineedgetaur);
    insert_group_field(t, "param-scanlineedgetaug", g5, &STSloColorThresholdsControl::scanlineedgetaug);
    insert_group_field(t, "param-scanlineedgetaub", g5, &STSloColorThresholdsControl::scanlineedgetaub);

    auto& g6 = p.slo_penalty_control;
    insert_group_field(t, "param-scanlinep1", g6, &STSloPenaltyControl::scanlinep1);
    insert_group_field(t, "param-scanlinep2", g6, &STSloPenaltyControl::scanlinep2);
    insert_group_field(t, "param-scanlinep1onediscon", g6, &STSloPenaltyControl::scanlinep1onediscon);
    insert_group_field(t, "param-scanlinep2onediscon", g6, &STSloPenaltyControl::scanlinep2onediscon);
    insert_group_field(t, "param-scanlinep1twodiscon", g6, &STSloPenaltyControl::scanlinep1twodiscon);
    insert_group_field(t, "param-scanlinep2twodiscon", g6, &STSloPenaltyControl::scanlinep2twodiscon);

    auto& g7 = p.hdad;
    insert_group_field(t, "param-lambdacensus", g7, &STHdad::lambdacensus);
    insert_group_field(t, "param-lambdaad", g7, &STHdad::lambdaad);
    insert_group_field(t, "ignoreSAD", g7, &STHdad::ignoreSAD);

    // Written under "aux-param-" only; the "param-" twin is read, and wins.
    using correction = float STColorCorrection::*;
    // The order matters: entry i belongs to the keys numbered i + 1.
    static constexpr correction corrections[] = {
            &STColorCorrection::colorcorrection1,  &STColorCorrection::colorcorrection2,
            &STColorCorrection::colorcorrection3,  &STColorCorrection::colorcorrection4,
            &STColorCorrection::colorcorrection5,  &STColorCorrection::colorcorrection6,
            &STColorCorrection::colorcorrection7,  &STColorCorrection::colorcorrection8,
            &STColorCorrection::colorcorrection9,  &STColorCorrection::colorcorrection10,
            &STColorCorrection::colorcorrection11, &STColorCorrection::colorcorrection12};
    // The count must match the array above. The first pass binds "param-colorcorrection1" and
    // "aux-param-colorcorrection1" to the same member.
    for (size_t i = 0; i < 12; ++i) {
        const std::string number = std::to_string(i + 1);
        insert_group_field(t, "param-colorcorrection" + number, p.color_correction, corrections[i], 1.f, true);
        insert_group_field(t, "aux-param-colorcorrection" + number, p.color_correction, corrections[i]);
    }

    auto& g9 = p.depth_table_control;
    // Several keys from here on share a member, such as this one and "param-zunits". Loading
    // either sets it, the later load stands, and saving through either gives the same text.
    insert_group_field(t, "param-depthunits", g9, &STDepthTableControl::depthunits);
    insert_group_field(t, "param-zunits", g9, &STDepthTableControl::depthunits);
    insert_group_field(t, "param-depthclampmin", g9, &STDepthTableControl::depthclampmin);
    insert_group_field(t, "aux-param-depthclampmin", g9, &STDepthTableControl::depthclampmin);
    insert_group_field(t, "param-depthclampmax", g9, &STDepthTableControl::depthclampmax);
    insert_group_field(t, "aux-param-depthclampmax", g9, &STDepthTableControl::depthclampmax);
    insert_group_field(t, "param-disparitymode", g9, &STDepthTableControl::disparitymode);
    insert_group_field(t, "param-disparityshift", g9, &STDepthTableControl::disparityshift);
    insert_group_field(t, "aux-param-disparityshift", g9, &STDepthTableControl::disparityshift);

    insert_group_field(t, "param-autoexposure-setpoint", p.ae_control, &STAEControl::autoexposure_setpoint);
    insert_group_field(t, "aux-param-autoexposure-setpoint", p.ae_control, &STAEControl::autoexposure_setpoint);

    auto& g11 = p.census_radius;
    // Each diameter also has two keys, the register-style name and the shorter size name, both
    // bound to the same member.
    insert_group_field(t, "param-censusenablereg-udiameter", g11, &STCensusRadius::censusenablereg_udiameter);
    insert_group_field(t, "param-censususize", g11, &STCensusRadius::censusenablereg_udiameter);
    insert_group_field(t, "param-censusenablereg-vdiameter", g11, &STCensusRadius::censusenablereg_vdiameter);
    insert_group_field(t, "param-censusvsize", g11, &STCensusRadius::censusenablereg_vdiameter);
}

void insert_ignored_fields(json_field_table& t) {
    // "result:" and "result" are separate keys, so both spellings are listed. The stream keys are
    // accepted too, but loading them changes neither the preset nor the streams.
    for (const char* key : {"param-regionspatialthresholdu", "param-regionspatialthresholdv", "result:", "result",
                            "aux-param-disparitymultiplier", "stream-depth-format", "stream-ir-format",
                            "stream-width", "stream-height", "stream-fps"})
        t.emplace(key, make_ignored_field());
}

// Each control's option, from the preset's own list.
#define OX2_CONTROL_OPTION(name, record, option) constexpr ox2_option name##_option = option;
// Defines constants such as laser_state_option from the same lists that generate the accessors, so
// the range check for a key and the write in set_all refer to the same option.
OX2_PRESET_DEPTH_CONTROLS(OX2_CONTROL_OPTION)
OX2_PRESET_COLOR_CONTROLS(OX2_CONTROL_OPTION)
#undef OX2_CONTROL_OPTION

// A control has its key only while the camera offers it.
void insert_control_fields(json_field_table& t, preset_param_group& p, const control_range_lookup& lookup) {
    // The caller's lookup is copied once and shared by all control fields, so they don't depend on
    // the caller's object. An empty function gives a null pointer, and the values then go
    // unchecked against option ranges.
    const auto ranges = lookup ? std::make_shared<const control_range_lookup>(lookup) : nullptr;
    const auto number = [&](const char* key, auto& control, ox2_option option, bool color) {
        using record = typename std::remove_reference_t<decltype(control)>::group_type;
        // was_set comes from the preset the group was built from, and it is read once, here. A
        // control that becomes available later gets no key in this table.
        insert_control_to_map(t, control.current.was_set, key, control, &record::value,
                              control_limit{ranges, option, color});
    };
    // Same rule for controls written as texts; the value table says which texts the key accepts
    // and prints.
    const auto text = [&](const char* key, auto& control, const value_table& values, ox2_option option, bool color) {
        using record = typename std::remove_reference_t<decltype(control)>::group_type;
        insert_string_control_to_map(t, control.current.was_set, key, control, &record::value, values,
                                     control_limit{ranges, option, color});
    };
    // Names for the last argument, which tells the range lookup which sensor owns the option.
    constexpr bool depth = false, color = true;
    text("controls-laserstate", p.laser_state, laser_state_values(), laser_state_option, depth);
    number("controls-laserpower", p.laser_power, laser_power_option, depth);
    // A manual exposure is loaded and range-checked even when the auto key says "True"; whether it
    // reaches the sensor is decided in set_all, so the order of the two keys in a file doesn't
    // matter.
    number("controls-autoexposure-manual", p.depth_exposure, depth_exposure_option, depth);
    text("controls-autoexposure-auto", p.depth_auto_exposure, auto_control_values(), depth_auto_exposure_option, depth);
    number("controls-depth-gain", p.depth_gain, depth_gain_option, depth);
    text("controls-depth-white-balance-auto", p.depth_auto_white_balance, auto_control_values(),
         depth_auto_white_balance_option, depth);
    // From here on the controls belong to the colour sensor. On a camera without one, the getters
    // mark none of them as set.
    number("controls-color-autoexposure-manual", p.color_exposure, color_exposure_option, color);
    text("controls-color-autoexposure-auto", p.color_auto_exposure, auto_control_values(), color_auto_exposure_option,
         color);
    number("controls-color-backlight-compensation", p.color_backlight_compensation,
           color_backlight_compensation_option, color);
    number("controls-color-brightness", p.color_brightness, color_brightness_option, color);
    number("controls-color-contrast", p.color_contrast, color_contrast_option, color);
    number("controls-color-gain", p.color_gain, color_gain_option, color);
    number("controls-color-gamma", p.color_gamma, color_gamma_option, color);
    number("controls-color-hue", p.color_hue, color_hue_option, color);
    number("controls-color-saturation", p.color_saturation, color_saturation_option, color);
    number("controls-color-sharpness", p.color_sharpness, color_sharpness_option, color);
    number("controls-color-power-line-frequency", p.color_power_line_frequency, color_power_line_frequency_option,
           color);
    // Like manual exposure, this value loads regardless of the auto key, and set_all sends it only
    // when auto white balance is set to "False".
    number("controls-color-white-balance-manual", p.color_white_balance, color_white_balance_option, color);
    text("controls-color-white-balance-auto", p.color_auto_white_balance, auto_control_values(),
         color_auto_white_balance_option, color);
}

}  // namespace

// The group must already hold the preset's values, because the control keys are chosen from its
// was_set flags during this call. The group and ignored keys are entered whatever the camera
// offers. Later changes to the group's values show up when saving, since the fields read the
// members through their pointers.
json_field_table initialize_field_parsers(preset_param_group& p, const control_range_lookup& ranges) {
    json_field_table table;
    insert_group_fields(table, p);
    insert_ignored_fields(table);
    insert_control_fields(table, p, ranges);
    return table;
}

}  // namespace liborvix
