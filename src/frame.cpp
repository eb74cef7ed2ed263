/*
 * Carries a frame from back buffer to published object and back to its archive. Publishing lets
 * the archive move the frame into an object of its own; references are then counted down, and the
 * last release runs the release action before the archive takes the object back. Keeping a frame
 * takes it out of the archive's count once, whether the user or the hand-back asks for it. Video
 * and depth frames add geometry and a depth scale read on first use, while a composite frame
 * points to its parts and answers most queries from the first.
 */
#include "frame.h"

#include <algorithm>
#include <cstring>

#include "api.h"
#include "archive.h"
#include "enum-names.h"
#include "exceptions.h"
#include "log.h"
#include "software-device.h"
#include "to-string.h"
#include "core/video.h"

namespace liborvix {

namespace {
template <class T>
T read_sample(const uint8_t* at) {
    // Copied rather than cast, since a sample may start at an address not aligned for T.
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// A frame is moved only while no other thread can reach it (a back buffer, a free pool slot, the
// recycling list under its lock), so its counters move without ordering: plain loads and stores,
// not the locked exchanges that a frame's several moves per delivery would otherwise pay for.
template <class T>
T take_relaxed(std::atomic<T>& from, T left) {
    const T value = from.load(std::memory_order_relaxed);
    from.store(left, std::memory_order_relaxed);
    return value;
}
}  // namespace

// ---- frame -------------------------------------------------------------------------------------

frame::frame(frame&& other) noexcept
    : data(std::move(other.data)),
      additional_data(other.additional_data),
      ref_count_(take_relaxed(other.ref_count_, 0)),
      owner_(std::move(other.owner_)),
      on_release_(std::move(other.on_release_)),
      kept_(take_relaxed(other.kept_, false)) {}

// Leaves fixed_ as it is: the archive marks a pool slot before moving a back buffer into it, and
// losing the mark would make unpublish_frame delete a slot the pool owns. The stream and sensor
// are not carried over either.
frame& frame::operator=(frame&& other) noexcept {
    if (this == &other) return *this;
    data = std::move(other.data);
    owner_ = std::move(other.owner_);
    ref_count_.store(take_relaxed(other.ref_count_, 0), std::memory_order_relaxed);
    kept_.store(take_relaxed(other.kept_, false), std::memory_order_relaxed);
    // Runs an action this object still holds before taking over the other's.
    on_release_ = std::move(other.on_release_);
    additional_data = other.additional_data;
    return *this;
}

// Drops an action that never ran; left in place, the continuation's own destructor would run it.
frame::~frame() { on_release_.reset(); }

std::shared_ptr<sensor_interface> frame::get_sensor() const {
    // The frame's own sensor wins; the archive's is the fallback, and the result is null when
    // neither is alive.
    if (auto sensor = sensor_.lock()) return sensor;
    return owner_ ? owner_->get_sensor() : nullptr;
}

const char* frame::stream_type_name() const { return stream_ ? get_string(stream_->get_stream_type()) : "UNKNOWN"; }

// Throws both when the archive has no parser table and when the table has no parser for the id.
// supports_frame_metadata returns false in these cases and also asks the parser about this very
// frame.
long long frame::get_frame_metadata(const ox2_frame_metadata_value& id) const {
    auto parsers = owner_ ? owner_->get_md_parsers() : nullptr;
    if (!parsers) throw invalid_value_exception(to_string() << "metadata not available for " << stream_type_name() << " stream");
    auto parser = parsers->find(id);
    if (parser == parsers->end() || !parser->second)
        throw invalid_value_exception(to_string() << get_string(id) << " attribute is not applicable for "
                                                  << stream_type_name() << " stream ");
    return parser->second->get(*this);
}

bool frame::supports_frame_metadata(const ox2_frame_metadata_value& id) const {
    auto parsers = owner_ ? owner_->get_md_parsers() : nullptr;
    if (!parsers) return false;
    auto parser = parsers->find(id);
    return parser != parsers->end() && parser->second && parser->second->supports(*this);
}

const uint8_t* frame::get_frame_data() const {
    // Lent bytes hide the frame's own until the action has run.
    if (auto lent = on_release_.get_data()) return lent;
    return data.data();
}

void frame::release() {
    // fetch_sub gives the count before the step: 2 means another holder remains, 1 means this was
    // the last reference.
    const int before = ref_count_.fetch_sub(1);
    if (before > 1) return;
    if (before < 1) {
        LOG_WARNING("Frame released more often than it was acquired (count " << before - 1 << "); left alone");
        return;
    }
    // The action comes first because unpublish_frame may recycle or delete this object; no member
    // may be touched after that call.
    on_release_();
    if (owner_) owner_->unpublish_frame(this);
}

// The owner is set first so that it moves along into the archive's object. Callers must go on with
// the returned pointer, not with this frame; it is null when the archive's cap is reached.
frame_interface* frame::publish(std::shared_ptr<archive_interface> archive) {
    owner_ = std::move(archive);
    kept_.store(false, std::memory_order_relaxed);  // not yet published: no other thread sees it
    return owner_->publish_frame(this);
}

// Lowers the archive's published count at most once per publication. With 5 frames counted,
// keeping one gives 4; when it is released later, unpublish_frame calls this again, finds kept_
// set and the count stays 4.
void frame::keep() {
    // At a count of 0 the frame is being handed back and no other thread can reach it (a holder
    // of a reference always sees a count of at least its own): no locked exchange is needed.
    if (ref_count_.load(std::memory_order_relaxed) == 0) {
        if (kept_.load(std::memory_order_relaxed)) return;
        kept_.store(true, std::memory_order_relaxed);
    } else if (kept_.exchange(true)) {
        return;
    }
    if (owner_) owner_->keep_frame(this);
}

void frame::recycle_in_place() {
    on_release_.reset();
    // Swapping with an empty vector frees the memory; clear() would leave the capacity tied up in
    // an idle slot.
    if (data.capacity()) std::vector<uint8_t>().swap(data);
    ref_count_.store(0, std::memory_order_relaxed);
    owner_.reset();
    sensor_.reset();
    fixed_ = false;
    kept_.store(false, std::memory_order_relaxed);
    stream_.reset();
}

void frame::log_callback_start(ox2_time_t time) {
    // Stored even when debug output is off, because the duration check at the end of the callback
    // needs it.
    update_frame_callback_start_ts(time);
    LOG_DEBUG("CallbackStarted," << stream_type_name() << "," << get_frame_number() << ",DispatchedAt," << time);
}

void frame::log_callback_end(ox2_time_t time) const {
    if (!is_logged(OX2_LOG_SEVERITY_DEBUG) && !is_logged(OX2_LOG_SEVERITY_INFO)) return;
    const uint32_t fps = stream_ ? stream_->get_framerate() : 0;
    const ox2_time_t start = get_frame_callback_start_time_point();
    LOG_DEBUG("CallbackFinished," << stream_type_name() << "," << get_frame_number() << ",DispatchedAt," << time);
    if (start == 0) return;  // never dispatched: no duration to judge
    // The added 1 avoids a division by zero: an unknown rate of 0 allows 1000 ms, 30 fps about
    // 32.3 ms.
    const float max_duration = 1000.f / (static_cast<float>(fps) + 1);
    const double duration = time - start;
    if (duration > max_duration)
        LOG_INFO("Frame Callback " << stream_type_name() << "#" << get_frame_number() << "overdue. (Duration: "
                                   << duration << "ms, FPS: " << fps << ", Max Duration: " << max_duration << "ms)");
}

// ---- video_frame -------------------------------------------------------------------------------

video_frame::video_frame(video_frame&& other) noexcept
    : frame(std::move(other)),
      width_(other.width_),
      height_(other.height_),
      bpp_(other.bpp_),
      stride_(other.stride_) {}

video_frame& video_frame::operator=(video_frame&& other) noexcept {
    // Moves only the base part, so the other's geometry can still be read below.
    frame::operator=(std::move(other));
    width_ = other.width_;
    height_ = other.height_;
    bpp_ = other.bpp_;
    stride_ = other.stride_;
    return *this;
}

size_t video_frame::get_readable_size() const {
    // The frame's own bytes are measured by the vector; lent bytes have no stored length, so
    // geometry gives it: a stride of 1280 and a height of 480 make 614400.
    if (!data.empty() && get_frame_data() == data.data()) return data.size();
    // Negative values become 0 first, as a cast to size_t would turn them into huge sizes.
    return static_cast<size_t>(std::max(stride_, 0)) * static_cast<size_t>(std::max(height_, 0));
}

// ---- depth_frame -------------------------------------------------------------------------------

depth_frame::depth_frame(depth_frame&& other) noexcept
    : video_frame(std::move(other)),
      original_(std::move(other.original_)),
      units_known_(other.units_known_.load()),
      depth_units_(other.depth_units_.load()) {}

depth_frame& depth_frame::operator=(depth_frame&& other) noexcept {
    // Must come before original_ is taken: it may run an action from set_original, which would
    // otherwise release the newly moved original.
    video_frame::operator=(std::move(other));
    original_ = std::move(other.original_);
    units_known_ = other.units_known_.load();
    depth_units_ = other.depth_units_.load();
    return *this;
}

frame_interface* depth_frame::publish(std::shared_ptr<archive_interface> archive) {
    // Cleared before the move, so the published frame asks its own sensor for the units.
    units_known_ = false;
    return frame::publish(std::move(archive));
}

void depth_frame::keep() {
    // The original counts against its own archive's cap and so is kept too. During hand-back the
    // action has already emptied original_.
    if (original_) original_->keep();
    frame::keep();
}

void depth_frame::recycle_in_place() {
    video_frame::recycle_in_place();
    original_.reset();
    units_known_.store(false, std::memory_order_relaxed);
    depth_units_.store(0, std::memory_order_relaxed);
}

// Turns one sample into a distance. A frame derived from another depth frame and not in Z16 format
// asks that original instead, since its own samples are not depth values.
float depth_frame::get_distance(int x, int y) const {
    if (original_) {
        auto profile = get_stream();
        auto source = dynamic_cast<const depth_frame*>(original_.frame);
        if (source && (!profile || profile->get_format() != OX2_FORMAT_Z16)) return source->get_distance(x, y);
    }
    if (x < 0 || x >= get_width()) throw_out_of_range("x");
    if (y < 0 || y >= get_height()) throw_out_of_range("y");
    const int bytes = get_bpp() / 8;
    // The stride is in bytes: x 10, y 2 with stride 1280 and 2 bytes per pixel gives 2 * 1280 + 10
    // * 2 = 2580.
    const size_t offset = static_cast<size_t>(y) * static_cast<size_t>(get_stride()) +
                          static_cast<size_t>(x) * static_cast<size_t>(bytes);
    const uint8_t* pixels = get_frame_data();
    if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)
        throw std::runtime_error(to_string() << "Unrecognized depth format " << bytes << " bytes per pixel");
    // Lent bytes are as long as the geometry says; the frame's own bytes are checked.
    const bool own_bytes = pixels == data.data();
    // The last sample of a 640 x 480 frame at 2 bytes starts at 614398 and ends exactly at the
    // size of 614400, which passes.
    if (!pixels || (own_bytes && offset + static_cast<size_t>(bytes) > data.size()))
        throw invalid_value_exception(to_string() << "Depth frame holds no sample at (" << x << ", " << y << ")");
    uint64_t sample = 0;
    switch (bytes) {
    case 1: sample = pixels[offset]; break;
    case 2: sample = read_sample<uint16_t>(pixels + offset); break;
    case 4: sample = read_sample<uint32_t>(pixels + offset); break;
    // Only 8 bytes can arrive here, as other widths have thrown above.
    default: sample = read_sample<uint64_t>(pixels + offset); break;
    }
    return static_cast<float>(sample) * get_units();
}

float depth_frame::get_units() const {
    if (!units_known_.load()) {
        // The value is stored before the flag, so a thread that sees the flag also sees the value.
        // Two threads may both query. A failed query caches 0, and distances then read as 0.
        depth_units_ = query_units(get_sensor());
        units_known_ = true;
    }
    return depth_units_.load();
}

float depth_frame::query_units(const std::shared_ptr<sensor_interface>& sensor) {
    if (!sensor) {
        LOG_WARNING("sensor was nullptr");
        return 0;
    }
    // Nothing thrown by the sensor leaves this function; 0 stands for unknown units.
    try {
        if (auto depth = try_extend<depth_sensor>(sensor.get())) return depth->get_depth_scale();
        // A software sensor states its units as an option of its own.
        auto software = dynamic_cast<software_sensor*>(sensor.get());
        if (software && software->supports_option(OX2_OPTION_DEPTH_UNITS))
            return software->get_option(OX2_OPTION_DEPTH_UNITS).query();
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to query depth units from sensor. " << e.what());
    } catch (...) {
        LOG_ERROR("Failed to query depth units from sensor");
    }
    return 0;
}

void depth_frame::set_original(frame_holder original) {
    original_ = std::move(original);
    // The action captures this object and the current data pointer, so call it on the published
    // frame, once its bytes have their final size. The last release then lets go of the original
    // before the frame is handed back.
    attach_continuation(frame_continuation([this] { original_.reset(); }, data.data()));
}

// ---- disparity_frame ---------------------------------------------------------------------------

float disparity_frame::query_stereo_baseline(const std::shared_ptr<sensor_interface>& sensor) {
    // As in query_units, 0 covers a missing sensor, one without a baseline and a failed query
    // alike.
    if (!sensor) {
        LOG_WARNING("sensor was nullptr");
        return 0;
    }
    try {
        if (auto stereo = try_extend<depth_stereo_sensor>(sensor.get())) return stereo->get_stereo_baseline_mm();
    } catch (const std::exception& e) {
        LOG_ERROR("Failed to query stereo baseline from sensor. " << e.what());
    } catch (...) {
        LOG_ERROR("Failed to query stereo baseline from sensor");
    }
    return 0;
}

// ---- composite_frame ---------------------------------------------------------------------------

composite_frame::composite_frame(composite_frame&& other) noexcept
    : frame(std::move(other)), inline_slots_(other.inline_slots_), inline_count_(other.inline_count_) {
    other.inline_count_ = 0;
}

composite_frame& composite_frame::operator=(composite_frame&& other) noexcept {
    // Needed here because the last step would otherwise clear this frame's own count.
    if (this == &other) return *this;
    // Runs any action still held before the slots are overwritten, since it may need the old
    // parts.
    frame::operator=(std::move(other));
    inline_slots_ = other.inline_slots_;
    inline_count_ = other.inline_count_;
    other.inline_count_ = 0;
    return *this;
}

// Parts sit in the inline slots when inline_count_ is set, otherwise as raw pointers packed into
// data. The pointer is borrowed: no reference is added.
frame_interface* composite_frame::get_frame(size_t index) const {
    if (index >= get_embedded_frames_count()) return nullptr;
    if (inline_count_) return inline_slots_[index];
    frame_interface* part;
    // With 8-byte pointers, part 3 starts at byte 24; memcpy reads it without treating the byte
    // buffer as a pointer array.
    std::memcpy(&part, data.data() + index * sizeof part, sizeof part);
    return part;
}

// Neither acquires the new part nor releases the one it replaces; references are the caller's
// business.
void composite_frame::set_frame(size_t index, frame_interface* part) {
    if (index >= get_embedded_frames_count()) throw invalid_value_exception("composite frame part index out of range");
    if (inline_count_)
        inline_slots_[index] = part;
    else
        std::memcpy(data.data() + index * sizeof part, &part, sizeof part);
}

void composite_frame::make_inline_slots(size_t count) {
    if (!data.empty() || count > inline_parts) throw invalid_value_exception("composite frame part count out of range");
    // A reused object may still hold pointers from an earlier set.
    inline_slots_.fill(nullptr);
    inline_count_ = count;
}

std::shared_ptr<sensor_interface> composite_frame::get_sensor() const {
    auto part = first();
    return part ? part->get_sensor() : nullptr;
}

long long composite_frame::get_frame_metadata(const ox2_frame_metadata_value& id) const {
    if (auto part = first()) return part->get_frame_metadata(id);
    throw invalid_value_exception(to_string() << "metadata not available for " << stream_type_name() << " stream");
}

bool composite_frame::supports_frame_metadata(const ox2_frame_metadata_value& id) const {
    auto part = first();
    return part && part->supports_frame_metadata(id);
}

// The set's own data may hold part pointers, so it must not be shown as image bytes.
const uint8_t* composite_frame::get_frame_data() const {
    auto part = first();
    return part ? part->get_frame_data() : nullptr;
}

ox2_time_t composite_frame::get_frame_timestamp() const {
    auto part = first();
    return part ? part->get_frame_timestamp() : 0;
}

ox2_timestamp_domain composite_frame::get_frame_timestamp_domain() const {
    auto part = first();
    return part ? part->get_frame_timestamp_domain() : OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK;
}

unsigned long long composite_frame::get_frame_number() const {
    auto part = first();
    // Without a first part the set's own number is used, not 0.
    return part ? part->get_frame_number() : frame::get_frame_number();
}

ox2_time_t composite_frame::get_frame_system_time() const {
    auto part = first();
    return part ? part->get_frame_system_time() : 0;
}

// Each part is counted by its own archive, so keeping only the set would leave the parts using up
// their caps. unpublish_frame calls this after the release action, so a pointer still in a slot by
// then must be valid.
void composite_frame::keep() {
    for (size_t i = 0; i < get_embedded_frames_count(); ++i)
        if (auto part = get_frame(i)) part->keep();
    frame::keep();
}

}  // namespace liborvix
