// A value computed once, on first use, from a stored function: calibration tables, depth units,
// option ranges and extrinsics that cost a firmware exchange and may never be needed.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace liborvix {

template <class T>
class lazy {
public:
    // Yields a value-initialised T (zeroes, false, empty, null).
    lazy() : init_([] { return T(); }) {}

    explicit lazy(std::function<T()> initializer) : init_(std::move(initializer)) {}

    lazy(lazy&& other) {
        std::lock_guard<std::mutex> lock(other.mutex_);
        init_ = std::move(other.init_);
        if (other.evaluated_) {
            value_ = std::move(other.value_);
            evaluated_ = true;
        }
    }

    // The next read computes again, with the new function.
    lazy& operator=(std::function<T()> initializer) { return *this = lazy(std::move(initializer)); }

    lazy& operator=(lazy&& other) {
        if (this == &other) return *this;
        std::scoped_lock lock(mutex_, other.mutex_);
        init_ = std::move(other.init_);
        if (other.evaluated_) {
            value_ = std::move(other.value_);
            evaluated_ = true;
        } else {
            // The old value stays until the next evaluation replaces it, so pointers handed out
            // before stay valid until then (and values shared before, as long as they are held).
            evaluated_ = false;
        }
        return *this;
    }

    T* operator->() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return evaluated().get();
    }
    T& operator*() const { return *operator->(); }

    // The value, alive for as long as the caller holds it: what a reader takes when another thread
    // may give this a new function meanwhile, after which a third one computes the next value.
    std::shared_ptr<T> share() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return evaluated();
    }

private:
    // Under the lock. The function runs under it, so it must not read this same object. If it
    // throws, nothing is cached and the next read tries again.
    const std::shared_ptr<T>& evaluated() const {
        if (!evaluated_) {
            value_ = std::make_shared<T>(init_());
            evaluated_ = true;
        }
        return value_;
    }

    mutable std::mutex mutex_;
    mutable bool evaluated_ = false;
    std::function<T()> init_;
    mutable std::shared_ptr<T> value_;
};

}  // namespace liborvix
