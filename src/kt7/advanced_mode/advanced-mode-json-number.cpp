#include "kt7/advanced_mode/advanced-mode-json-number.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "exceptions.h"

namespace liborvix {

std::string preset_number_text(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::general, 6);
    return std::string(text, end.ptr);
}

double preset_number_of(const std::string& text) {
    // The C locale: an application's own (a decimal comma) must not change what a preset means.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const char* begin = text.c_str();
    char* end = nullptr;
    const double number = strtod_l(begin, &end, c_locale);
    if (end == begin || end != begin + text.size()) throw invalid_value_exception("\"" + text + "\" is not a number");
    return number;
}

float narrow_to_float(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest) return std::numeric_limits<float>::infinity();
    if (value < -largest) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace liborvix
