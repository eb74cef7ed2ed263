// An option bound to one field of a processing block. The block reads the field directly on its
// frame path; the field is atomic so that a frame sees either the old or the new value.
#pragma once
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <type_traits>

#include "exceptions.h"
#include "option.h"
#include "to-string.h"

namespace liborvix {

template <class T>
class ptr_option final : public option_base {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int> || std::is_same_v<T, bool> ||
                          std::is_same_v<T, unsigned char>,
                  "ptr_option binds float, int, bool or unsigned char fields");

public:
    // Does not write the field: the block initialises it first.
    ptr_option(T min, T max, T step, T def, std::atomic<T>* value, std::string description)
        : option_base({static_cast<float>(min), static_cast<float>(max), static_cast<float>(step),
                       static_cast<float>(def)}),
          min_(min),
          max_(max),
          value_(value),
          description_(std::move(description)) {}

    // Stores the value converted to T (integers truncated toward zero, bool true for non-zero),
    // then runs the on-set action with the value as given. A value outside the range, NaN, or one
    // whose truncation does not fit T is refused and the field is left alone.
    void set(float value) override {
        T converted{};
        if (!convert(value, converted) || !(converted >= min_ && converted <= max_))
            throw invalid_value_exception(to_string() << "Given value " << value << "is outside valid range!");
        value_->store(converted);
        on_set_(value);
    }
    float query() const override { return static_cast<float>(value_->load()); }
    bool is_enabled() const override { return true; }
    bool is_read_only() const override { return false; }
    const char* get_description() const override { return description_.c_str(); }
    const char* get_value_description(float value) const override {
        auto it = value_descriptions_.find(value);
        return it == value_descriptions_.end() ? nullptr : it->second.c_str();
    }
    // Block options are not recorded.
    void enable_recording(std::function<void(const option&)>) override {}

    void set_description(float value, std::string text) { value_descriptions_[value] = std::move(text); }
    void on_set(std::function<void(float)> action) { on_set_ = std::move(action); }

private:
    static bool convert(float value, T& out) {
        if (std::isnan(value)) return false;
        if constexpr (std::is_same_v<T, float>) {
            out = value;
        } else if constexpr (std::is_same_v<T, bool>) {
            out = value != 0;
        } else {
            const double whole = std::trunc(static_cast<double>(value));
            if (whole < static_cast<double>(std::numeric_limits<T>::min()) ||
                whole > static_cast<double>(std::numeric_limits<T>::max()))
                return false;
            out = static_cast<T>(whole);
        }
        return true;
    }

    const T min_, max_;
    std::atomic<T>* value_;
    std::string description_;
    std::map<float, std::string> value_descriptions_;
    std::function<void(float)> on_set_ = [](float) {};
};

}  // namespace liborvix
