// Optional capabilities of devices, sensors, frames and profiles.
#pragma once
#include <functional>
#include <memory>

#include "liborvix2/h/ox2_types.h"

namespace liborvix {

// Implemented by objects that hand out a capability object they do not derive from.
class extendable_interface {
public:
    virtual bool extend_to(ox2_extension extension_type, void** out) = 0;
    virtual ~extendable_interface() = default;
};

// The capability code of a class; specialised next to each capability class with MAP_EXTENSION.
template <class T>
struct ExtensionToType;

#define MAP_EXTENSION(CODE, CLASS)                            \
    template <>                                               \
    struct ExtensionToType<CLASS> {                           \
        static constexpr ox2_extension value = CODE;          \
        static constexpr const char* to_string() { return "liborvix::" #CLASS; } \
    }

// The object seen as T: directly when it derives from T, otherwise through extend_to.
template <class T, class P>
T* try_extend(P* object) {
    if (!object) return nullptr;
    if (auto direct = dynamic_cast<T*>(object)) return direct;
    if (auto extendable = dynamic_cast<extendable_interface*>(object)) {
        void* out = nullptr;
        if (extendable->extend_to(ExtensionToType<T>::value, &out) && out) return static_cast<T*>(out);
    }
    return nullptr;
}

// The frozen state of one capability, as a recording stores it and a playback restores it.
class extension_snapshot {
public:
    // Takes the state of `source` when it is of the matching kind; otherwise does nothing.
    virtual void update(std::shared_ptr<extension_snapshot> source) = 0;
    virtual ~extension_snapshot() = default;
};

// Everything a recorder can freeze and follow: options, camera information, profiles, depth units.
template <class T>
class recordable {
public:
    // Fills `snapshot` with a frozen copy of the object's current state.
    virtual void create_snapshot(std::shared_ptr<T>& snapshot) const = 0;
    // Installs the function called whenever the recordable state changes.
    virtual void enable_recording(std::function<void(const T&)> recording_function) = 0;
    virtual ~recordable() = default;
};

}  // namespace liborvix
