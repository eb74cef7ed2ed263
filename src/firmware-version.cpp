/*
 * Parses dotted version text into four integers, compares them and prints them. The text is built
 * once, at construction, and the remaining comparisons are derived from == and <=.
 */
#include "firmware-version.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace liborvix {

// make_text() reads is_any_, which is declared before text_ and therefore already set.
firmware_version::firmware_version() : is_any_(true), text_(make_text()) {}

firmware_version::firmware_version(const std::string& name) : is_any_(false) {
    // Parts after the fourth are ignored.
    for (int i = 0; i < static_cast<int>(parts_.size()); ++i) parts_[i] = parse_part(name, i);
    text_ = make_text();
}

std::vector<std::string> firmware_version::split(const std::string& name) {
    std::vector<std::string> result;
    std::string current;
    for (char c : name) {
        if (c != '.') {
            current += c;
        } else if (!current.empty()) {
            result.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) result.push_back(current);
    return result;
}

int firmware_version::parse_part(const std::string& name, int index) {
    const auto elements = split(name);
    if (index < 0 || index >= static_cast<int>(elements.size())) return 0;
    // As atoi, but out-of-range numbers are clamped instead of undefined.
    const long value = std::strtol(elements[index].c_str(), nullptr, 10);
    // strtol gives 0 for a part without leading digits and saturates at the limits of long, so
    // "99999999999" ends as INT_MAX.
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

std::string firmware_version::make_text() const {
    if (is_any_) return "any";
    std::ostringstream text;
    for (size_t i = 0; i < parts_.size(); ++i) {
        if (i) text << '.';
        text << std::setfill('0') << std::setw(2) << parts_[i];
    }
    return text.str();
}

bool operator==(const firmware_version& a, const firmware_version& b) {
    return a.is_any_ || a.parts_ == b.parts_;
}

bool operator<=(const firmware_version& a, const firmware_version& b) {
    return a.is_any_ || b.is_any_ || a.parts_ <= b.parts_;
}

bool operator!=(const firmware_version& a, const firmware_version& b) { return !(a == b); }

bool operator<(const firmware_version& a, const firmware_version& b) { return !(a == b) && a <= b; }

bool operator>=(const firmware_version& a, const firmware_version& b) { return a == b || !(a <= b); }

// Strict: greater or equal, and not equal.
bool operator>(const firmware_version& a, const firmware_version& b) { return a >= b && !(a == b); }

std::ostream& operator<<(std::ostream& out, const firmware_version& version) { return out << version.to_string(); }

}  // namespace liborvix
