// The frames-queue-size option: how many frames of one kind the user may hold at once.
#pragma once
#include <atomic>
#include <cstdint>

#include "option.h"

namespace liborvix {

// Bound to the cap of the frame source that made it, which it must not outlive.
class frame_queue_size : public option_base {
public:
    static constexpr option_range range{0, 32, 1, 16};

    explicit frame_queue_size(std::atomic<uint32_t>* cap) : option_base(range), cap_(cap) {}

    // A whole number from 0 (no limit) to 32; frames already held are not touched.
    void set(float value) override;
    float query() const override { return static_cast<float>(cap_->load()); }
    bool is_enabled() const override { return true; }
    const char* get_description() const override;

private:
    std::atomic<uint32_t>* cap_;
};

}  // namespace liborvix
