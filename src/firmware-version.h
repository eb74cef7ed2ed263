// A four-part firmware version ("5.10.3.0"), compared part by part. The default version is
// "any": it matches every version, which is how a firmware gate with no threshold is written.
#pragma once
#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace liborvix {

class firmware_version {
public:
    firmware_version();
    // Parts missing from the text are 0; each part is read like atoi.
    explicit firmware_version(const std::string& name);

    const std::string& to_string() const { return text_; }
    bool is_any() const { return is_any_; }

    // The runs between dots; empty runs are skipped ("5.9..2" gives 5, 9, 2).
    static std::vector<std::string> split(const std::string& name);
    // Part `index` of the text, 0 when the text has no such part.
    static int parse_part(const std::string& name, int index);

    friend bool operator==(const firmware_version& a, const firmware_version& b);
    friend bool operator<=(const firmware_version& a, const firmware_version& b);

private:
    std::string make_text() const;

    std::array<int, 4> parts_{};
    bool is_any_;
    std::string text_;
};

bool operator!=(const firmware_version& a, const firmware_version& b);
bool operator<(const firmware_version& a, const firmware_version& b);
bool operator>(const firmware_version& a, const firmware_version& b);
bool operator>=(const firmware_version& a, const firmware_version& b);

std::ostream& operator<<(std::ostream& out, const firmware_version& version);

}  // namespace liborvix
