/*
 * Gives profiles their identity, their C handle and their intrinsics function. A profile starts
 * with a function that throws, until set_intrinsics replaces it. Clones draw a new unique id,
 * while snapshots share the original object.
 */
#include "stream.h"

#include "environment.h"
#include "exceptions.h"

namespace liborvix {

namespace {
// Never returning lets the default functions below declare a result type without producing a
// value.
[[noreturn]] void no_intrinsics() {
    throw not_implemented_exception("No intrinsics are available for this stream profile!");
}
}  // namespace

stream::stream(ox2_stream type, int index)
    : index_(index), uid_(environment::get_instance().next_stream_id()), type_(type) {}

// The embedded handle points back at this object, and c_wrapper_ at that handle; a memberwise copy
// would keep pointing into the original, hence no copying.
stream_profile_base::stream_profile_base(platform::stream_profile sp)
    : backend_stream_profile(sp), embedded_wrapper_{this, nullptr}, c_wrapper_(&embedded_wrapper_) {}

std::shared_ptr<stream_profile_interface> stream_profile_base::clone() const {
    auto result = std::make_shared<stream_profile_base>();
    result->set_unique_id(environment::get_instance().next_stream_id());
    result->set_framerate(get_framerate());
    return result;
}

void stream_profile_base::create_snapshot(std::shared_ptr<stream_profile_interface>& snapshot) const {
    auto self = std::const_pointer_cast<stream_interface>(shared_from_this());
    // Shares ownership with the existing pointer but points at the profile interface. The profile
    // must therefore already be owned by a shared pointer.
    snapshot = std::shared_ptr<stream_profile_interface>(self, const_cast<stream_profile_base*>(this));
}

void stream_profile_base::enable_recording(std::function<void(const stream_profile_interface&)>) {
    throw not_implemented_exception("enable_recording");
}

video_stream_profile::video_stream_profile(platform::stream_profile sp)
    : stream_profile_base(sp), intrinsics_([]() -> ox2_intrinsics { no_intrinsics(); }) {}

std::shared_ptr<stream_profile_interface> video_stream_profile::clone() const {
    auto result = std::make_shared<video_stream_profile>();
    result->set_unique_id(environment::get_instance().next_stream_id());
    result->set_dims(get_width(), get_height());
    // Copied to a local so that the clone holds the function itself and does not depend on the
    // source profile's lifetime.
    auto intrinsics = intrinsics_;
    result->set_intrinsics([intrinsics]() { return intrinsics(); });
    result->set_framerate(get_framerate());
    return result;
}

// The unique id counts, so a fresh clone differs from its source even at the same size and rate.
bool video_stream_profile::operator==(const video_stream_profile& other) const {
    return get_height() == other.get_height() && get_width() == other.get_width() &&
           get_framerate() == other.get_framerate() && get_stream_index() == other.get_stream_index() &&
           get_stream_type() == other.get_stream_type() && get_unique_id() == other.get_unique_id() &&
           get_format() == other.get_format();
}

motion_stream_profile::motion_stream_profile(platform::stream_profile sp)
    : stream_profile_base(sp), intrinsics_([]() -> ox2_motion_device_intrinsic { no_intrinsics(); }) {}

}  // namespace liborvix
