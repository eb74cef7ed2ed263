/*
 * Prints a product id into a buffer sized for four digits plus terminator.
 */
#include "product-id.h"

#include <cstdio>

namespace liborvix {

std::string product_id_text(uint16_t pid) {
    char text[5];
    std::snprintf(text, sizeof(text), "%04X", static_cast<unsigned>(pid));
    return text;
}

}  // namespace liborvix
