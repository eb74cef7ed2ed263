// What a record device or record sensor hands out when asked for one of its live object's
// capabilities: the live object itself, with every recordable change of it reaching the recorder.
#pragma once
#include <utility>

#include "core/extension.h"

namespace liborvix {

// Sets `*out` to `live` seen as T and returns true when `live` offers T. Where `live` records its
// changes of T, `on_change` is installed to receive them; it must hold the recorder weakly, since
// the live object may outlive it.
template <class T, class Live, class OnChange>
bool extend_live_to(Live& live, void** out, OnChange&& on_change) {
    auto* ext = dynamic_cast<T*>(&live);
    if (!ext) return false;
    if (auto* recording = dynamic_cast<recordable<T>*>(&live)) recording->enable_recording(std::forward<OnChange>(on_change));
    *out = ext;
    return true;
}

}  // namespace liborvix
