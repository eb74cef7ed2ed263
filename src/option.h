// The common option classes and the option container.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/options.h"
#include "lazy.h"

namespace liborvix {

// The text `descriptions` holds for `value`; null for a value it does not hold and for NaN, which
// a map of floats would otherwise match to its first entry (NaN compares neither less nor greater).
const char* find_value_description(const std::map<float, std::string>& descriptions, float value);

// An option with a fixed range and a recording function (which does nothing until a recorder
// installs one).
class option_base : public option {
public:
    explicit option_base(const option_range& range) : range_(range) {}

    option_range get_range() const override { return range_; }
    void enable_recording(std::function<void(const option&)> recording_function) override {
        recording_function_ = std::move(recording_function);
    }

    // Within the range and a whole number of steps above the minimum, tested in single precision
    // as the range is. Fails with invalid_value_exception when the step is zero, subnormal,
    // infinite or NaN.
    bool is_valid(float value) const;

protected:
    void record() const { recording_function_(*this); }

    const option_range range_;

private:
    std::function<void(const option&)> recording_function_ = [](const option&) {};
};

class readonly_option : public option {
public:
    // Always fails with not_implemented_exception.
    void set(float value) override;
    bool is_read_only() const override { return true; }
};

// A read-only option whose value is fixed, or computed once on first use (a value read from the
// device the first time somebody asks).
class const_value_option : public readonly_option, public extension_snapshot {
public:
    const_value_option(std::string description, float value);
    const_value_option(std::string description, lazy<float> value);

    float query() const override { return *value_; }
    option_range get_range() const override;
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return description_.c_str(); }
    void enable_recording(std::function<void(const option&)>) override {}

    // From another option: its current value (fixed from then on) and its description.
    void update(std::shared_ptr<extension_snapshot> source) override;

private:
    lazy<float> value_;
    std::string description_;
};

// Options of a device, sensor or processing block, keyed by id. Copies share the option objects.
// Options are registered while their owner is built; the container takes no lock.
class options_container : public virtual options_interface, public extension_snapshot {
public:
    // Replaces an option registered before under `id`, then reports the container to the
    // recording function.
    void register_option(ox2_option id, std::shared_ptr<option> option);
    // Removing an id that is not registered does nothing.
    void unregister_option(ox2_option id);

    bool supports_option(ox2_option id) const override;
    option& get_option(ox2_option id) override;
    const option& get_option(ox2_option id) const override;

    // Copies every entry of another container into this one; entries it lacks stay.
    void update(std::shared_ptr<extension_snapshot> source) override;
    void create_snapshot(std::shared_ptr<options_interface>& snapshot) const override;
    void enable_recording(std::function<void(const options_interface&)> recording_function) override;

private:
    std::map<ox2_option, std::shared_ptr<option>> options_;
    std::function<void(const options_interface&)> recording_function_ = [](const options_interface&) {};
};

}  // namespace liborvix
