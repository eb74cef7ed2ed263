// Inside the library every callback is an object of a public callback interface. These adapters
// make one from a C function with its user pointer (the plain exported entry points) or from a
// callable of the library's own.
#pragma once
#include <memory>
#include <utility>

#include "liborvix2/h/ox2_callbacks.h"
#include "log.h"

namespace liborvix {

// Calls an application's function. Whatever it throws is logged and swallowed so that it cannot
// unwind into the library's delivery threads; ownership of the arguments stays with the function
// either way. A null function does nothing.
template <class Function, class... Args>
void call_user_function(Function function, Args... args) noexcept {
    if (!function) return;
    try {
        function(args...);
    } catch (...) {
        try {
            LOG_ERROR("Received an execption from frame callback!");
        } catch (...) {
            // Not even the line could be written; the call still returns normally.
        }
    }
}

// The shared owner the library keeps of a callback object: the last release calls the object's
// release() (also when building the owner itself fails). Null stays null.
template <class Callback>
std::shared_ptr<Callback> share_callback(Callback* callback) {
    return std::shared_ptr<Callback>(callback, [](Callback* c) {
        if (c) c->release();
    });
}

// ---- adapters of a C function and its user pointer; neither is owned --------------------------

class frame_callback final : public ox2_frame_callback {
public:
    frame_callback(ox2_frame_callback_ptr function, void* user) : function_(function), user_(user) {}
    void on_frame(ox2_frame* frame) override { call_user_function(function_, frame, user_); }
    void release() override { delete this; }

private:
    ox2_frame_callback_ptr function_;
    void* user_;
};

class notifications_callback final : public ox2_notifications_callback {
public:
    notifications_callback(ox2_notification_callback_ptr function, void* user) : function_(function), user_(user) {}
    void on_notification(ox2_notification* notification) override {
        call_user_function(function_, notification, user_);
    }
    void release() override { delete this; }

private:
    ox2_notification_callback_ptr function_;
    void* user_;
};

class devices_changed_callback final : public ox2_devices_changed_callback {
public:
    devices_changed_callback(ox2_devices_changed_callback_ptr function, void* user)
        : function_(function), user_(user) {}
    void on_devices_changed(ox2_device_list* removed, ox2_device_list* added) override {
        call_user_function(function_, removed, added, user_);
    }
    void release() override { delete this; }

private:
    ox2_devices_changed_callback_ptr function_;
    void* user_;
};

class internal_frame_processor_fptr_callback final : public ox2_frame_processor_callback {
public:
    internal_frame_processor_fptr_callback(ox2_frame_processor_callback_ptr function, void* user)
        : function_(function), user_(user) {}
    void on_frame(ox2_frame* frame, ox2_source* source) override {
        call_user_function(function_, frame, source, user_);
    }
    void release() override { delete this; }

private:
    ox2_frame_processor_callback_ptr function_;
    void* user_;
};

// ---- adapters of a library callable; its exceptions reach the caller, which handles them -----

template <class F>
class internal_frame_callback final : public ox2_frame_callback {
public:
    explicit internal_frame_callback(F on_frame) : on_frame_(std::move(on_frame)) {}
    void on_frame(ox2_frame* frame) override { on_frame_(frame); }
    void release() override { delete this; }

private:
    F on_frame_;
};

template <class F>
class internal_frame_processor_callback final : public ox2_frame_processor_callback {
public:
    explicit internal_frame_processor_callback(F on_frame) : on_frame_(std::move(on_frame)) {}
    void on_frame(ox2_frame* frame, ox2_source* source) override { on_frame_(frame, source); }
    void release() override { delete this; }

private:
    F on_frame_;
};

template <class F>
class devices_changed_callback_internal final : public ox2_devices_changed_callback {
public:
    explicit devices_changed_callback_internal(F on_devices_changed)
        : on_devices_changed_(std::move(on_devices_changed)) {}
    void on_devices_changed(ox2_device_list* removed, ox2_device_list* added) override {
        on_devices_changed_(removed, added);
    }
    void release() override { delete this; }

private:
    F on_devices_changed_;
};

template <class F>
std::shared_ptr<ox2_frame_callback> make_frame_callback(F on_frame) {
    return share_callback<ox2_frame_callback>(new internal_frame_callback<F>(std::move(on_frame)));
}

template <class F>
std::shared_ptr<ox2_frame_processor_callback> make_frame_processor_callback(F on_frame) {
    return share_callback<ox2_frame_processor_callback>(new internal_frame_processor_callback<F>(std::move(on_frame)));
}

template <class F>
std::shared_ptr<ox2_devices_changed_callback> make_devices_changed_callback(F on_devices_changed) {
    return share_callback<ox2_devices_changed_callback>(
            new devices_changed_callback_internal<F>(std::move(on_devices_changed)));
}

}  // namespace liborvix
