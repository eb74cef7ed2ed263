// The frames waiting in one child of a composite matcher, oldest first.
#pragma once
#include <array>
#include <cstddef>
#include <utility>

#include "frame-holder.h"

namespace liborvix {

// At most `capacity` frames: one more drops the oldest. A cleared queue takes no frame until it is
// started again. It takes no lock, unlike the library's thread-safe queues: every call into a
// matcher tree is serialised by the tree's owner, and nothing outside the tree reaches these
// queues, so a lock would only be paid for several times a frame.
class waiting_frames {
public:
    static constexpr size_t capacity = 10;

    // Appends while the queue accepts; otherwise the frame is released here. A frame beyond the
    // capacity drops the oldest, which is released after the new one is in.
    void enqueue(frame_holder f) {
        if (!accepting_) return;
        frame_holder dropped;
        if (count_ == capacity) {
            dropped = std::move(slots_[head_]);
            head_ = next(head_);
            --count_;
        }
        slots_[(head_ + count_) % capacity] = std::move(f);
        ++count_;
    }

    // The oldest frame, left queued; null when there is none.
    frame_holder* front() { return count_ ? &slots_[head_] : nullptr; }

    // Takes the oldest frame; an empty holder when there is none.
    frame_holder take_front() {
        if (!count_) return {};
        frame_holder taken = std::move(slots_[head_]);
        head_ = next(head_);
        --count_;
        return taken;
    }

    // Stops accepting and releases every frame, oldest first.
    void clear() {
        accepting_ = false;
        while (count_) take_front().reset();
    }

    // Accepts frames again.
    void start() { accepting_ = true; }

    bool empty() const { return count_ == 0; }

private:
    static size_t next(size_t index) { return index + 1 == capacity ? 0 : index + 1; }

    std::array<frame_holder, capacity> slots_;
    size_t head_ = 0;
    size_t count_ = 0;
    bool accepting_ = true;
};

}  // namespace liborvix
