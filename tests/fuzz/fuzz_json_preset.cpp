// Fuzz target: any text through the JSON preset loader over a preset with every control present
// and the controls' ranges checked. A refused text must leave the preset as it was; an accepted one
// must save, and its saved text must load back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "exceptions.h"
#include "fuzz/json_preset_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy keeps every byte of the original, so a refused text must leave all of them; comparing
    // bytes spares a JSON text per input, most of which are refused.
    static_assert(std::is_trivially_copyable<liborvix::preset>::value, "compared bytewise");
    static const liborvix::preset start = ox2_fuzz::every_control_present();
    const std::string text(reinterpret_cast<const char*>(data), size);
    liborvix::preset p = start;
    try {
        liborvix::update_structs(text, p, ox2_fuzz::control_range);
    } catch (const std::exception&) {
        if (std::memcmp(&p, &start, sizeof p) != 0) __builtin_trap();
        return 0;
    }
    // Every stored table value has its text, so the save cannot fail.
    const std::vector<uint8_t> saved = liborvix::generate_json(p);
    liborvix::preset again = p;
    try {
        liborvix::update_structs(std::string(saved.begin(), saved.end()), again, ox2_fuzz::control_range);
    } catch (const std::exception&) {
        __builtin_trap();  // whatever the writer saves loads back
    }
    if (liborvix::generate_json(again) != saved) __builtin_trap();
    return 0;
}
