// Options: settable float values with a range, keyed by ox2_option.
#pragma once
#include <functional>
#include <memory>

#include "core/extension.h"

namespace liborvix {

struct option_range {
    float min;
    float max;
    float step;
    float def;
};

class option : public recordable<option> {
public:
    // A constant option with this option's description and current value.
    void create_snapshot(std::shared_ptr<option>& snapshot) const override;

    virtual void set(float value) = 0;
    virtual float query() const = 0;
    virtual option_range get_range() const = 0;
    virtual bool is_enabled() const = 0;
    virtual bool is_read_only() const { return false; }
    virtual const char* get_description() const = 0;
    // Names of particular values; null when the option has none.
    virtual const char* get_value_description(float) const { return nullptr; }
};

class options_interface : public recordable<options_interface> {
public:
    // The option under `id`, enabled or not; fails with invalid_value_exception when absent.
    virtual option& get_option(ox2_option id) = 0;
    virtual const option& get_option(ox2_option id) const = 0;
    // True when an option is stored under `id` and it is enabled.
    virtual bool supports_option(ox2_option id) const = 0;
};
MAP_EXTENSION(OX2_EXTENSION_OPTIONS, options_interface);

}  // namespace liborvix
