// What the JSON preset fuzz target and its seed writer share: a preset whose nineteen controls are
// all present (every "controls-" key exists) and the ranges their options accept.
#pragma once
#include "kt7/advanced_mode/advanced-mode-json.h"

namespace ox2_fuzz {

inline liborvix::preset every_control_present() {
    liborvix::preset p;
#define OX2_FUZZ_PRESENT(name, record, option) p.name.was_set = true;
    OX2_PRESET_DEPTH_CONTROLS(OX2_FUZZ_PRESENT)
    OX2_PRESET_COLOR_CONTROLS(OX2_FUZZ_PRESENT)
#undef OX2_FUZZ_PRESENT
    return p;
}

// Wide enough for every value the seeds carry, narrow enough that a load can be refused for it.
inline liborvix::option_range control_range(ox2_option, bool) { return {-100000.f, 100000.f, 1.f, 0.f}; }

}  // namespace ox2_fuzz
