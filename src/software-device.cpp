/*
 * Turns stream descriptions and pixel buffers supplied by the application into profiles and
 * frames. Each declared stream joins its sensor's profile list; a push names one of those
 * profiles, is checked against it, takes an empty frame from the sensor's frame source, wraps the
 * application's pixels in it and sends it to the user callback. The calls go open, start, pushes,
 * stop, close, and a push works only while the source has archives, which start makes and stop
 * drops. The push lock covers the profile list and those archives.
 */
#include "software-device.h"

#include <algorithm>
#include <stdexcept>

#include "context.h"
#include "core/video.h"
#include "enum-names.h"
#include "exceptions.h"
#include "frame.h"
#include "image.h"
#include "log.h"
#include "matcher-factory.h"
#include "option.h"
#include "stream.h"
#include "to-string.h"

namespace liborvix {

software_device::software_device()
    : device(std::make_shared<context>(backend_type::standard), platform::backend_device_group{}, false) {
    register_info(OX2_CAMERA_INFO_NAME, "Software-Device");
}

// Sensors hold a plain pointer to this device, so the references kept here are let go while the
// device's members still exist.
software_device::~software_device() { software_sensors_.clear(); }

// The sensor lives on the heap behind shared pointers, so the returned reference stays valid when
// later additions make the list grow. Its index for get_software_sensor is its place in the order
// of addition, from 0.
software_sensor& software_device::add_software_sensor(const std::string& name) {
    auto sensor = std::make_shared<software_sensor>(name, this);
    add_sensor(sensor);
    software_sensors_.push_back(sensor);
    return *sensor;
}

software_sensor& software_device::get_software_sensor(int index) {
    if (index < 0 || static_cast<size_t>(index) >= software_sensors_.size())
        throw std::runtime_error("Requested index is out of range!");
    return *software_sensors_[index];
}

void software_device::set_matcher_type(ox2_matchers matcher) { matcher_ = matcher; }

// The frame plays no part: the tree follows from the chosen kind and the streams declared so far.
// The list holds borrowed pointers, collected afresh on each call.
std::shared_ptr<matcher> software_device::create_matcher(const frame_holder&) const {
    std::vector<stream_interface*> streams;
    for (const auto& sensor : software_sensors_)
        for (const auto& profile : sensor->get_stream_profiles()) streams.push_back(profile.get());
    return matcher_factory::create(matcher_, streams);
}

// The owner is kept under its own type because add_unless_taken calls add_to_extrinsics_group on
// it. The pointer does not keep the device alive.
software_sensor::software_sensor(std::string name, software_device* owner)
    : sensor_base(std::move(name), owner), owner_(owner) {}

std::shared_ptr<stream_profile_interface> software_sensor::add_video_stream(ox2_video_stream video_stream) {
    auto profile = std::make_shared<video_stream_profile>(
            platform::stream_profile{static_cast<uint32_t>(video_stream.width),
                                     static_cast<uint32_t>(video_stream.height),
                                     static_cast<uint32_t>(video_stream.fps), 0});
    profile->set_dims(static_cast<uint32_t>(video_stream.width), static_cast<uint32_t>(video_stream.height));
    profile->set_format(video_stream.fmt);
    profile->set_framerate(static_cast<uint32_t>(video_stream.fps));
    profile->set_stream_index(video_stream.index);
    profile->set_stream_type(video_stream.type);
    profile->set_unique_id(video_stream.uid);
    // Captured by value, since the function outlives this call and its parameter.
    const auto intrinsics = video_stream.intrinsics;
    profile->set_intrinsics([intrinsics]() { return intrinsics; });
    // The profile joins the list only once it is fully set up: another thread may read it straight
    // afterwards, and profiles take no lock.
    if (!add_unless_taken(profile)) {
        LOG_ERROR("Stream unique ID already exist!");
        throw std::runtime_error("Stream unique ID already exist!");
    }
    invalidate_stream_profiles();  // listed from now on, and so in the device's matcher
    return profile;
}

bool software_sensor::add_unless_taken(const std::shared_ptr<stream_profile_interface>& profile) {
    // Search and insertion share one lock; otherwise two threads adding the same id could both
    // find it free.
    std::lock_guard<std::mutex> lock(push_mutex_);
    const int uid = profile->get_unique_id();
    const bool taken = std::any_of(profiles_.begin(), profiles_.end(),
                                   [uid](const auto& own) { return own->get_unique_id() == uid; });
    if (taken) return false;
    // Reached only for an accepted id, so a refused stream leaves no trace in the extrinsics
    // group.
    owner_->add_to_extrinsics_group(*profile);
    profiles_.push_back(profile);
    return true;
}

// Returns the list by value, so the caller can walk it while another thread adds streams.
stream_profiles software_sensor::init_stream_profiles() {
    std::lock_guard<std::mutex> lock(push_mutex_);
    return profiles_;
}

void software_sensor::open(const stream_profiles& requests) {
    // A streaming sensor is also an opened one, so this test comes first; the other way round its
    // message would never be seen.
    if (streaming) throw wrong_api_call_sequence_exception("open(...) failed. Software device is streaming!");
    if (opened) throw wrong_api_call_sequence_exception("open(...) failed. Software device is already opened!");
    opened = true;
    set_active_streams(requests);
}

void software_sensor::close() {
    if (streaming) throw wrong_api_call_sequence_exception("close() failed. Software device is streaming!");
    if (!opened) throw wrong_api_call_sequence_exception("close() failed. Software device was not opened!");
    opened = false;
    set_active_streams({});
}

// Needs an opened sensor that is not streaming. The archives must exist before the sensor is set
// on them, and the callback is in place before the sensor counts as streaming.
void software_sensor::start(std::shared_ptr<ox2_frame_callback> callback) {
    if (streaming)
        throw wrong_api_call_sequence_exception("start_streaming(...) failed. Software device is already streaming!");
    if (!opened)
        throw wrong_api_call_sequence_exception("start_streaming(...) failed. Software device was not opened!");
    // Pushed frames are the application's own: never refuse one for being one too many.
    source.get_published_size_option()->set(0);
    {
        // Keeps a push on another thread from allocating out of an archive while init replaces it.
        std::lock_guard<std::mutex> lock(push_mutex_);
        source.init(md_parsers);
    }
    // Reaches only the archives that exist now, so it has to follow init.
    source.set_sensor(std::dynamic_pointer_cast<sensor_interface>(shared_from_this()));
    source.set_callback(std::move(callback));
    streaming = true;
    raise_on_before_streaming_changes(true);
}

void software_sensor::stop() {
    if (!streaming) throw wrong_api_call_sequence_exception("stop_streaming() failed. Software device is not streaming!");
    streaming = false;
    raise_on_before_streaming_changes(false);
    // Waits for callbacks in flight without the push lock: a callback that is itself pushing a
    // frame needs that lock, and holding it here would deadlock both.
    source.flush();
    // From here no push is allocating, so the archives can go. A push that got its frame after the
    // flush finds its archive no longer marking callbacks, and invoke_callback drops the frame.
    std::lock_guard<std::mutex> lock(push_mutex_);
    source.reset();
}

// The result is a shared pointer, so the profile stays alive after the caller releases the push
// lock.
std::shared_ptr<video_stream_profile_interface> software_sensor::profile_of(
        const ox2_software_video_frame& frame) const {
    if (!frame.profile || !frame.profile->profile)
        throw invalid_value_exception("A software frame needs the profile of its stream");
    // Compared by address before use, so a profile of another sensor is never dereferenced here.
    const auto named = frame.profile->profile;
    auto own = std::find_if(profiles_.begin(), profiles_.end(),
                            [named](const std::shared_ptr<stream_profile_interface>& p) { return p.get() == named; });
    if (own == profiles_.end()) throw invalid_value_exception("The frame's profile is not a stream of this sensor");
    auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(*own);
    if (!video) throw invalid_value_exception("A software frame needs a video stream profile");
    return video;
}

void software_sensor::check_geometry(const ox2_software_video_frame& frame,
                                     const video_stream_profile_interface& profile) {
    // A result of 0 means the format sets no whole number of bytes to compare with; then 1 or more
    // is accepted.
    const int bytes = whole_bytes_per_pixel(profile.get_format());
    if (bytes ? frame.bpp != bytes : frame.bpp < 1)
        throw invalid_value_exception(to_string() << "A software frame of " << frame.bpp
                                                  << " bytes per pixel does not fit its stream's format "
                                                  << get_string(profile.get_format()));
    // Computed in 64 bits so that a huge width cannot wrap around and pass. With a width of 640
    // and 2 bytes per pixel a row takes 1280 bytes: a stride of 1280 passes, 1279 is refused. A
    // width of 0 gives 0 row bytes, and the second test then still refuses a stride of 0.
    const int64_t row_bytes = static_cast<int64_t>(profile.get_width()) * frame.bpp;
    if (frame.stride < row_bytes || frame.stride < 1)
        throw invalid_value_exception(to_string() << "A software frame's stride of " << frame.stride
                                                  << " bytes is shorter than its rows of " << row_bytes << " bytes");
}

void software_sensor::on_video_frame(ox2_software_video_frame software_frame) {
    frame_additional_data data;
    data.timestamp = software_frame.timestamp;
    data.frame_number = static_cast<unsigned long long>(software_frame.frame_number);
    data.timestamp_domain = software_frame.domain;

    std::shared_ptr<video_stream_profile_interface> profile;
    frame_interface* allocated = nullptr;
    {
        // Lookup, checks and allocation see one state of the sensor. The lock ends before delivery
        // because it is not recursive: a callback that pushed another frame would block on itself.
        std::lock_guard<std::mutex> lock(push_mutex_);
        profile = profile_of(software_frame);
        check_geometry(software_frame, *profile);
        const auto kind = profile->get_stream_type() == OX2_STREAM_DEPTH ? OX2_EXTENSION_DEPTH_FRAME
                                                                          : OX2_EXTENSION_VIDEO_FRAME;
        // Size 0 and no memory required: the pixels stay in the application's buffer, which is
        // attached below.
        allocated = source.alloc_frame(kind, 0, data, false);
    }
    // Nothing above took the pixels: a refusal leaves them the application's. From here the push
    // succeeds and the pixels are the library's, given back exactly once: when the frame's last
    // reference goes, or on leaving here when the frame is dropped.
    frame_continuation pixels_return(software_frame.deleter, software_frame.pixels,
                                     static_cast<const uint8_t*>(software_frame.pixels));
    if (!allocated) {  // the application lowered the cap and holds that many frames
        LOG_INFO("Dropped frame. alloc_frame(...) returned nullptr");
        return;
    }
    // Owns the frame's one reference from here, so leaving early by an exception still releases
    // it.
    frame_holder holder(allocated);

    auto video = dynamic_cast<video_frame*>(allocated);
    // Width and height come from the declared profile, the stride from the record. The depth is
    // passed in bits: 2 bytes per pixel become 16.
    video->assign(static_cast<int>(profile->get_width()), static_cast<int>(profile->get_height()),
                  software_frame.stride, software_frame.bpp * 8);
    video->set_stream(profile);
    // Moves the duty to return the pixels from this scope to the frame. It must precede delivery,
    // since the callback may release the frame at once.
    video->attach_continuation(std::move(pixels_return));
    // If the source drops the frame instead of delivering it, its release gives the pixels back
    // before this returns.
    source.invoke_callback(std::move(holder));
}

void software_sensor::add_read_only_option(ox2_option option, float val) {
    register_option(option, std::make_shared<const_value_option>("bypass sensor read only option", val));
}

// Looks the option up and does not create it, so add_read_only_option comes first for an option
// the sensor lacks.
void software_sensor::update_read_only_option(ox2_option option, float val) { get_option(option).set(val); }

}  // namespace liborvix
