// The keys of a JSON preset: one field object per key over a working copy of a preset, which
// loads the key's text into the copy or saves the field it stands for as text.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/options.h"
#include "kt7/advanced_mode/advanced-mode-preset.h"

namespace liborvix {

// One group or control record of the working copy; `update` marks it touched by a load. The
// group records are packed: aligned here, their 32-bit fields can be reached through member pointers.
template <class R>
struct param_group {
    using group_type = R;
    alignas(4) R current{};
    bool update = false;
};

// A working copy of a preset, member for member; only the touched records go back.
struct preset_param_group {
    explicit preset_param_group(const preset& p);
    void copy_back(preset& p) const;

#define OX2_PARAM_GROUP_MEMBER(name, record, id) param_group<record> name;
    OX2_ADVANCED_MODE_GROUPS(OX2_PARAM_GROUP_MEMBER)
#undef OX2_PARAM_GROUP_MEMBER
#define OX2_PARAM_CONTROL_MEMBER(name, record, option) param_group<record> name;
    OX2_PRESET_DEPTH_CONTROLS(OX2_PARAM_CONTROL_MEMBER)
    OX2_PRESET_COLOR_CONTROLS(OX2_PARAM_CONTROL_MEMBER)
#undef OX2_PARAM_CONTROL_MEMBER
};

// The range a control's sensor option accepts, asked only for a control that a text gives.
using control_range_lookup = std::function<option_range(ox2_option option, bool color_sensor)>;

class json_field {
public:
    virtual ~json_field() = default;
    // Refuses a text it cannot store with an exception that says why.
    virtual void load(const std::string& value) = 0;
    virtual std::string save() const = 0;

    bool skip_on_save = false;
};

// Ordered by the keys' bytes: the order of a written preset and of reading one.
using json_field_table = std::map<std::string, std::shared_ptr<json_field>>;

// The 91 keys of every camera, and one per control that `p` holds (its `was_set`); every field
// points into `p`, which must outlive the table.
json_field_table initialize_field_parsers(preset_param_group& p, const control_range_lookup& ranges = {});

// Texts of the table-valued controls.
using value_table = std::map<std::string, float>;
const value_table& laser_state_values();
const value_table& auto_control_values();

}  // namespace liborvix
