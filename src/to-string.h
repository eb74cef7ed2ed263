// Message builder: `to_string() << "value " << x` converts to the composed std::string.
#pragma once
#include <sstream>
#include <string>

#include "enum-names.h"

namespace liborvix {

class to_string {
public:
    template <class T>
    to_string& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }
    operator std::string() const { return stream_.str(); }
    std::string str() const { return stream_.str(); }

private:
    std::ostringstream stream_;
};

}  // namespace liborvix
