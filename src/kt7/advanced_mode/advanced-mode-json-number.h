// Numbers in a JSON preset: written with six significant digits, read back wholly or refused.
#pragma once
#include <string>

namespace liborvix {

// Six significant digits in general notation ("0.0499022", "1e+06"), whatever the process's locale.
std::string preset_number_text(float value);

// The number a preset text holds, white space around it allowed ("1e3", "-5.7", " 12 ", "nan",
// "-inf"); a text that is not wholly a number ("", "abc", "12abc"), or one beyond a double
// ("1e400", "-1e999"), is refused with an invalid_value_exception.
double preset_number_of(const std::string& text);

// The double as float32. A finite value that would round to infinity is refused with an
// invalid_value_exception ("1e40"); infinities and NaN stay what they are.
float narrow_to_float(double value);

}  // namespace liborvix
