// What a frame runs once when its last reference goes: for instance giving a lent buffer back to
// the platform layer, or releasing the frames a composite bundles.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>

#include "log.h"

namespace liborvix {

class frame_continuation {
public:
    frame_continuation() = default;
    // `protected_data` names external bytes the action keeps alive; a frame shows them as its data
    // until the action has run.
    frame_continuation(std::function<void()> action, const uint8_t* protected_data)
        : action_(std::move(action)), protected_data_(protected_data) {}
    // A plain function of one context pointer: what the library's own per-frame actions use, so
    // that holding and running one costs no type-erased call object.
    frame_continuation(void (*action)(void*), void* context, const uint8_t* protected_data)
        : plain_action_(action), context_(context), protected_data_(protected_data) {}

    frame_continuation(frame_continuation&& other) noexcept
        : action_(std::move(other.action_)),
          plain_action_(other.plain_action_),
          context_(other.context_),
          protected_data_(other.protected_data_) {
        other.reset();
    }
    // Runs the action held now, then takes the other's.
    frame_continuation& operator=(frame_continuation&& other) noexcept {
        if (this == &other) return *this;
        (*this)();
        if (other.action_) action_ = std::move(other.action_);
        plain_action_ = other.plain_action_;
        context_ = other.context_;
        protected_data_ = other.protected_data_;
        other.reset();
        return *this;
    }
    frame_continuation(const frame_continuation&) = delete;
    frame_continuation& operator=(const frame_continuation&) = delete;

    ~frame_continuation() { (*this)(); }

    // Runs the action once; from then on it holds nothing. An exception from the action is
    // swallowed: the release of a frame cannot fail.
    void operator()() noexcept {
        if (plain_action_) {
            auto action = plain_action_;
            auto context = context_;
            reset();
            run([&] { action(context); });
            return;
        }
        if (!action_) {  // most frames hold none: nothing to move out
            protected_data_ = nullptr;
            return;
        }
        auto action = std::move(action_);
        reset();
        run(action);
    }

    // Drops the action without running it.
    void reset() noexcept {
        if (action_) action_ = nullptr;
        plain_action_ = nullptr;
        context_ = nullptr;
        protected_data_ = nullptr;
    }

    const uint8_t* get_data() const { return protected_data_; }

private:
    template <class Action>
    static void run(Action&& action) noexcept {
        try {
            action();
        } catch (...) {
            LOG_WARNING("A frame's release action failed; the frame is released all the same");
        }
    }

    // At most one of the two is set; neither stands for "nothing to do".
    std::function<void()> action_;
    void (*plain_action_)(void*) = nullptr;
    void* context_ = nullptr;
    const uint8_t* protected_data_ = nullptr;
};

}  // namespace liborvix
