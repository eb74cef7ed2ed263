#include "kt7/advanced_mode/advanced-mode-json.h"

#include <nlohmann/json.hpp>

#include "exceptions.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/advanced_mode/advanced-mode-json-number.h"
#include "kt7/kt7-color.h"
#include "log.h"

namespace liborvix {

namespace {

using json = nlohmann::json;

// A member's value as the text its field loads: a JSON number arrives as a written number would
// (six significant digits), anything but a string or a number is refused.
std::string member_text(const json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    if (value.is_number_float()) return preset_number_text(narrow_to_float(value.get<double>()));
    if (value.is_number_unsigned()) return preset_number_text(static_cast<float>(value.get<uint64_t>()));
    if (value.is_number_integer()) return preset_number_text(static_cast<float>(value.get<int64_t>()));
    throw invalid_value_exception(std::string("a JSON ") + value.type_name() + " is neither a string nor a number");
}

}  // namespace

std::vector<uint8_t> generate_json(const preset& p) {
    preset_param_group working(p);
    const auto fields = initialize_field_parsers(working);
    json text = json::object();
    auto& members = text.get_ref<json::object_t&>();
    for (const auto& [key, field] : fields) {
        if (field->skip_on_save) continue;
        auto value = field->save();
        // The fields stand in key order: each member goes to the end.
        if (!value.empty()) members.emplace_hint(members.end(), key, std::move(value));
    }
    const std::string printed = text.dump(4);
    return {printed.begin(), printed.end()};
}

void update_structs(const std::string& content, preset& p, const control_range_lookup& ranges) {
    preset_param_group working(p);
    const json parsed = json::parse(content);
    const auto fields = initialize_field_parsers(working, ranges);
    // A top-level null or empty array has no members; any other value but an object fails at key().
    for (auto member = parsed.begin(); member != parsed.end(); ++member) {
        const std::string& key = member.key();
        const auto field = fields.find(key);
        if (field == fields.end()) throw invalid_value_exception(key + " key is not supported by the connected device!");
        try {
            field->second->load(member_text(member.value()));
        } catch (const liborvix_exception&) {
            throw invalid_value_exception("Couldn't set \"" + key);  // the reason is logged as it is raised
        } catch (const std::exception& e) {
            LOG_WARNING(key << ": " << e.what());
            throw invalid_value_exception("Couldn't set \"" + key);
        }
    }
    working.copy_back(p);
}

std::vector<uint8_t> kt7_advanced_mode_base::serialize_json() const {
    if (!is_enabled()) throw wrong_api_call_sequence_exception("serialize_json() failed! Device is not in Advanced-Mode.");
    return generate_json(get_all());
}

// Every group goes back, touched by the text or not; a refused text has written nothing.
void kt7_advanced_mode_base::load_json(const std::string& content) {
    if (!is_enabled()) throw wrong_api_call_sequence_exception("load_json(...) failed! Device is not in Advanced-Mode.");
    auto state = get_all();
    update_structs(content, state, [this](ox2_option option, bool color_sensor) {
        const options_interface* sensor = &depth_sensor_;
        if (color_sensor) sensor = *color_sensor_;
        if (!sensor) throw invalid_value_exception("Color sensor not found.");
        return sensor->get_option(option).get_range();
    });
    set_all(state);
    preset_option_->set(OX2_OX700_VISUAL_PRESET_CUSTOM);
}

}  // namespace liborvix
