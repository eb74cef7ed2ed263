// The built-in visual-preset tables: each overwrites some group fields and control values of a
// preset read from the camera.
#pragma once
#include "kt7/advanced_mode/advanced-mode-preset.h"

namespace liborvix {

void default_700(preset& p);
void default_702(preset& p);
void default_711(preset& p);
void default_722(preset& p);
void default_733(preset& p);
void hand_gesture(preset& p);
void high_res_high_accuracy(preset& p);
void high_res_high_density(preset& p);
void high_res_mid_density(preset& p);
void mid_res_high_accuracy(preset& p);
void mid_res_high_density(preset& p);
void mid_res_mid_density(preset& p);
void low_res_high_accuracy(preset& p);
void low_res_high_density(preset& p);
void low_res_mid_density(preset& p);
void k713_remove_ir(preset& p);
void k764_remove_ir(preset& p);

}  // namespace liborvix
