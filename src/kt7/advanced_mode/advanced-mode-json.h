// A preset as a JSON preset text and back: one flat object of string members, ordered by key.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kt7/advanced_mode/advanced-mode-json-fields.h"

namespace liborvix {

// The text of `p` with an indent of four blanks, without a terminating zero; a table-valued
// control holding a value outside its table fails the whole save.
std::vector<uint8_t> generate_json(const preset& p);

// Lays `content` over `p`. The whole text is checked first: any refused member (unknown key, a
// value that is no string or number, a text that is not wholly a number or not in its table, a
// result the field cannot hold, a control outside the range `ranges` gives) leaves `p` unchanged.
void update_structs(const std::string& content, preset& p, const control_range_lookup& ranges = {});

}  // namespace liborvix
