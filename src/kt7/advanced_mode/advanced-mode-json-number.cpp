#include "kt7/advanced_mode/advanced-mode-json-number.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "exceptions.h"
#include "to-string.h"

namespace liborvix {

namespace {
[[noreturn]] void throw_beyond_float(const std::string& number) {
    throw invalid_value_exception(number + " is beyond the range of a float");
}
}  // namespace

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
    errno = 0;
    const double number = strtod_l(begin, &end, c_locale);
    // Beyond a double strtod gives an infinity and says so; the words "inf" and "nan" are no overflow.
    const bool overflowed = errno == ERANGE && std::isinf(number);
    const char* number_end = end;
    const char* last = begin + text.size();
    const bool read = end != begin;
    while (end != last && isspace_l(static_cast<unsigned char>(*end), c_locale)) ++end;  // a hand-edited file's blanks
    if (!read || end != last) throw invalid_value_exception("\"" + text + "\" is not a number");
    if (overflowed) throw_beyond_float(std::string(begin, number_end));
    return number;
}

float narrow_to_float(double value) {
    constexpr double largest = std::numeric_limits<float>::max();
    // Halfway between the largest float and 2^128: from here on a float would be infinite.
    constexpr double rounds_to_infinity = 0x1.ffffffp127;
    if (std::isfinite(value)) {
        if (std::fabs(value) >= rounds_to_infinity) throw_beyond_float(to_string() << value);
        // Just above the largest float the conversion rounds down to it: said so, not left undefined.
        if (value > largest) return std::numeric_limits<float>::max();
        if (value < -largest) return std::numeric_limits<float>::lowest();
    }
    return static_cast<float>(value);
}

}  // namespace liborvix
