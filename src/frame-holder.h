// The owning handle of one frame reference.
#pragma once
#include "core/streaming.h"

namespace liborvix {

class frame_holder {
public:
    frame_holder() = default;
    // Takes over a reference the caller already holds.
    explicit frame_holder(frame_interface* f) : frame(f) {}
    // Adds a reference.
    frame_holder(const frame_holder& other) : frame(other.frame) {
        if (frame) frame->acquire();
    }
    frame_holder& operator=(const frame_holder&) = delete;
    frame_holder(frame_holder&& other) noexcept : frame(other.frame) { other.frame = nullptr; }
    frame_holder& operator=(frame_holder&& other) noexcept {
        if (this != &other) {
            reset();
            frame = other.frame;
            other.frame = nullptr;
        }
        return *this;
    }
    ~frame_holder() { reset(); }

    // A holder of the same frame with one more reference; empty for an empty holder.
    frame_holder clone() const { return frame_holder(*this); }

    // Hands the reference to the caller and empties the holder.
    frame_interface* take() {
        auto f = frame;
        frame = nullptr;
        return f;
    }

    void reset() {
        if (frame) {
            auto f = frame;
            frame = nullptr;
            f->release();
        }
    }

    explicit operator bool() const { return frame != nullptr; }
    frame_interface* operator->() const { return frame; }

    frame_interface* frame = nullptr;
};

}  // namespace liborvix
