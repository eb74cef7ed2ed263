/*
 * Implements step validation for ranged options, options with a fixed or lazily computed value,
 * and the container that maps ids to shared option objects. Snapshots of a single option freeze
 * its current value, while a snapshot of the container is a copy that shares the options.
 */
#include "option.h"

#include <cmath>
#include <limits>

#include "enum-names.h"
#include "exceptions.h"
#include "to-string.h"

namespace liborvix {

namespace {
std::string description_of(const option& o) {
    // A null description becomes empty text, since building a std::string from null is undefined.
    const char* description = o.get_description();
    return description ? description : "";
}
}  // namespace

void option::create_snapshot(std::shared_ptr<option>& snapshot) const {
    snapshot = std::make_shared<const_value_option>(description_of(*this), query());
}

bool option_base::is_valid(float value) const {
    if (!std::isnormal(range_.step))
        throw invalid_value_exception(to_string()
                                      << "is_valid(...) failed! step is not properly defined. (" << range_.step << ")");
    if (!(value >= range_.min && value <= range_.max)) return false;  // NaN too
    const float steps = (value - range_.min) / range_.step;
    // The remainder must be practically zero. With minimum 1 and step 2, value 5 gives 2 steps and
    // passes, while 4 gives 1.5 and fails.
    return std::fabs(std::fmod(static_cast<double>(steps), 1.0)) < std::numeric_limits<float>::min();
}

void readonly_option::set(float) { throw not_implemented_exception("This option is read-only!"); }

const_value_option::const_value_option(std::string description, float value)
    : value_([value] { return value; }), description_(std::move(description)) {}

const_value_option::const_value_option(std::string description, lazy<float> value)
    : value_(std::move(value)), description_(std::move(description)) {}

option_range const_value_option::get_range() const {
    // For a lazy value, asking for the range can trigger the first computation.
    const float value = query();
    return {value, value, 0, value};
}

void const_value_option::update(std::shared_ptr<extension_snapshot> source) {
    if (auto other = std::dynamic_pointer_cast<option>(source)) {
        // Queried before anything is assigned, so a query that throws leaves this option
        // unchanged. A source that is null or not an option is ignored.
        const float value = other->query();
        value_ = [value] { return value; };
        description_ = description_of(*other);
    }
}

void options_container::register_option(ox2_option id, std::shared_ptr<option> option) {
    options_[id] = std::move(option);
    recording_function_(*this);
}

void options_container::unregister_option(ox2_option id) { options_.erase(id); }

bool options_container::supports_option(ox2_option id) const {
    auto it = options_.find(id);
    // A disabled option counts as unsupported here, yet get_option still returns it.
    return it != options_.end() && it->second && it->second->is_enabled();
}

option& options_container::get_option(ox2_option id) {
    return const_cast<option&>(static_cast<const options_container*>(this)->get_option(id));
}

const option& options_container::get_option(ox2_option id) const {
    auto it = options_.find(id);
    if (it == options_.end() || !it->second)
        throw invalid_value_exception(to_string() << "Device does not support option " << get_string(id) << "!");
    return *it->second;
}

void options_container::update(std::shared_ptr<extension_snapshot> source) {
    auto other = std::dynamic_pointer_cast<options_container>(source);
    if (!other) return;
    // Only the pointers are copied, and the recording function is not called.
    for (const auto& entry : other->options_) options_[entry.first] = entry.second;
}

void options_container::create_snapshot(std::shared_ptr<options_interface>& snapshot) const {
    snapshot = std::make_shared<options_container>(*this);
}

void options_container::enable_recording(std::function<void(const options_interface&)> recording_function) {
    // Must not be empty: register_option calls it without a test, and an empty std::function
    // throws std::bad_function_call.
    recording_function_ = std::move(recording_function);
}

}  // namespace liborvix
