/*
 * Works out which device modes serve a set of requested profiles and keeps the registries this
 * depends on. Registered pixel formats, `device_modes` and the lazily built profile list supply
 * the candidates; `resolve_requests` picks unpackers greedily and `map_requests` replaces each
 * request by one of the sensor's own profiles. The mappings returned point into `native_formats`,
 * so formats must not be added or removed while a mapping is in use. Camera information falls back
 * to the owning device, and callbacks are passed on to the source, the notifications processor or
 * the event.
 */
#include "sensor.h"

#include <iomanip>
#include <set>
#include <sstream>

#include "device.h"
#include "environment.h"
#include "exceptions.h"
#include "log.h"
#include "metadata-parsers.h"
#include "stream.h"
#include "to-string.h"

namespace liborvix {

// The profile list is only given its builder here. `init_stream_profiles` is pure virtual at this
// point, so nothing may use the list until the derived sensor is constructed.
sensor_base::sensor_base(std::string name, device* owner)
    : notifications_(std::make_shared<notifications_processor>()),
      md_parsers(std::make_shared<md_parser_map>()),
      source(16),
      owner(owner),
      profiles([this] { return init_stream_profiles(); }) {
    register_option(OX2_OPTION_FRAMES_QUEUE_SIZE, source.get_published_size_option());
    register_metadata(OX2_FRAME_METADATA_TIME_OF_ARRIVAL, std::make_shared<md_time_of_arrival_parser>());
    register_info(OX2_CAMERA_INFO_NAME, name);
}

// Flushing in the body means the members declared here, such as the parsers and the profile list,
// still exist while it runs.
sensor_base::~sensor_base() { source.flush(); }

// Copied from a list held here: a stream added on another thread meanwhile builds a new list and
// never frees the one being copied.
stream_profiles sensor_base::get_stream_profiles() const { return *profiles.share(); }

stream_profiles sensor_base::get_active_streams() const { return active_streams; }

void sensor_base::set_active_streams(const stream_profiles& requests) { active_streams = requests; }

// Drops only the cached list; `active_streams` keeps the profiles it already holds.
void sensor_base::invalidate_stream_profiles() {
    profiles = [this] { return init_stream_profiles(); };
}

std::shared_ptr<ox2_notifications_callback> sensor_base::get_notifications_callback() const {
    return notifications_->get_callback();
}

void sensor_base::register_notifications_callback(std::shared_ptr<ox2_notifications_callback> callback) {
    // Error polling starts when someone subscribes to notifications.
    if (supports_option(OX2_OPTION_ERROR_POLLING_ENABLED)) get_option(OX2_OPTION_ERROR_POLLING_ENABLED).set(1.0f);
    // Set after the option, so an exception from enabling polling leaves the previous callback in
    // place.
    notifications_->set_callback(std::move(callback));
}

// The token returned is what `unregister_before_start_callback` needs to remove this callback
// again.
int sensor_base::register_before_streaming_changes_callback(std::function<void(bool)> callback) {
    const int token = on_before_streaming_changes.subscribe(std::move(callback));
    LOG_DEBUG("Registered token #" << token << " to \"on_before_streaming_changes\"");
    return token;
}

// An unknown token is logged, not thrown, so removing a callback twice does no more than warn.
void sensor_base::unregister_before_start_callback(int token) {
    if (!on_before_streaming_changes.unsubscribe(token))
        LOG_WARNING("Failed to unregister token #" << token << " from \"on_before_streaming_changes\"");
}

void sensor_base::raise_on_before_streaming_changes(bool streaming_now) {
    on_before_streaming_changes.raise(streaming_now);
}

std::shared_ptr<ox2_frame_callback> sensor_base::get_frames_callback() const { return source.get_callback(); }

void sensor_base::set_frames_callback(std::shared_ptr<ox2_frame_callback> callback) {
    source.set_callback(std::move(callback));
}

bool sensor_base::is_streaming() const { return streaming; }

// Requires an owner, unlike the two information getters below, which also work when it is null.
device_interface& sensor_base::get_device() { return *owner; }

// The sensor's own entry wins over the device's. Without an owner, the container itself answers
// for an entry it lacks.
std::string sensor_base::get_info(ox2_camera_info info) const {
    if (info_container::supports_info(info) || !owner) return info_container::get_info(info);
    return owner->get_info(info);
}

bool sensor_base::supports_info(ox2_camera_info info) const {
    return info_container::supports_info(info) || (owner && owner->supports_info(info));
}

// Keeps at most one entry per FourCC, which lets `try_get_pf` and `remove_pixel_format` stop at
// the first match.
void sensor_base::register_pixel_format(native_pixel_format pf) {
    for (const auto& registered : native_formats) {
        if (registered.fourcc == pf.fourcc) {
            std::ostringstream fourcc;
            // Eight digits with leading zeros, so 0x59 prints as 00000059.
            fourcc << std::hex << std::setw(8) << std::setfill('0') << pf.fourcc;
            throw invalid_value_exception(to_string() << "Pixel format " << fourcc.str()
                                                      << " has been already registered with the sensor "
                                                      << get_info(OX2_CAMERA_INFO_NAME));
        }
    }
    native_formats.push_back(std::move(pf));
}

// Only the FourCC of `pf` is compared; a format that is not registered is ignored.
void sensor_base::remove_pixel_format(native_pixel_format pf) {
    for (auto it = native_formats.begin(); it != native_formats.end(); ++it)
        if (it->fourcc == pf.fourcc) {
            // Erasing invalidates the iterator, so the loop must end here.
            native_formats.erase(it);
            return;
        }
}

// A second parser for the same attribute is an error, so the one registered first stays in force.
void sensor_base::register_metadata(ox2_frame_metadata_value metadata,
                                    std::shared_ptr<md_attribute_parser_base> parser) const {
    if (md_parsers->count(metadata))
        throw invalid_value_exception(to_string() << "Metadata attribute parser for " << get_string(metadata)
                                                  << " is already defined");
    md_parsers->emplace(metadata, std::move(parser));
}

// On success `result` is a copy that later changes to the registry do not affect; on failure it is
// left untouched.
bool sensor_base::try_get_pf(const platform::stream_profile& p, native_pixel_format& result) const {
    for (const auto& pf : native_formats)
        if (pf.fourcc == p.format) {
            result = pf;
            return true;
        }
    return false;
}

void sensor_base::assign_stream(const std::shared_ptr<stream_interface>& stream,
                                std::shared_ptr<stream_profile_interface> target) const {
    environment::get_instance().get_extrinsics_graph().register_same_extrinsics(*stream, *target);
    target->set_unique_id(stream->get_unique_id());
}

namespace {

// Leaves out the stream type, which `map_requests` weighs separately.
bool same_mode(const stream_profile& a, const stream_profile& b) {
    return a.index == b.index && a.width == b.width && a.height == b.height && a.fps == b.fps && a.format == b.format;
}

}  // namespace

std::shared_ptr<stream_profile_interface> sensor_base::map_requests(std::shared_ptr<stream_profile_interface> request) {
    const auto wanted = to_profile(*request);
    std::shared_ptr<stream_profile_interface> blind_match;
    for (const auto& own : get_stream_profiles()) {
        const auto candidate = to_profile(*own);
        if (!same_mode(candidate, wanted)) continue;
        // A profile of the requested stream type wins over one that only shares the mode:
        // otherwise a colour request on a sensor that also offers infrared in that mode would be
        // served by the infrared profile and its frames never reach the colour request.
        if (candidate.stream == wanted.stream) return own;
        // Keeps the first such profile in list order, used only if no later one has the right
        // stream type.
        if (!blind_match) blind_match = own;
    }
    if (blind_match) return blind_match;
    throw invalid_value_exception("Subdevice could not map requests!");
}

std::vector<request_mapping> sensor_base::resolve_requests(stream_profiles requests) {
    const auto own_profiles = get_stream_profiles();

    // FourCCs a request may be served from, keyed by stream index alone.
    std::map<int, std::set<uint32_t>> legal_fourccs;
    for (const auto& request : requests) {
        const auto wanted = to_profile(*request);
        for (const auto& own : own_profiles) {
            // A profile that carries no backend mode adds no FourCC; a request matched only by
            // such profiles is never legal.
            auto backend = dynamic_cast<backend_stream_profile*>(own.get());
            if (!backend) continue;
            const auto candidate = to_profile(*own);
            // Stream type and format are not compared: a FourCC found through a depth profile of
            // index 0 is also legal for a colour request of index 0 in that mode. `satisfies`
            // checks the stream itself.
            if (candidate.width == wanted.width && candidate.fps == wanted.fps && candidate.height == wanted.height)
                legal_fourccs[wanted.index].insert(backend->get_backend_profile().format);
        }
    }
    auto is_legal = [&](const stream_profile& request, uint32_t fourcc) {
        auto it = legal_fourccs.find(request.index);
        return it != legal_fourccs.end() && it->second.count(fourcc);
    };

    std::set<request_mapping> mappings;
    // Each round takes the unpacker that serves the most remaining requests and removes those
    // requests. At least one goes per round, so the loop ends.
    while (!requests.empty()) {
        native_pixel_format* best_pf = nullptr;
        pixel_format_unpacker* best_unpacker = nullptr;
        int best_count = 0;
        for (auto& pf : native_formats) {
            for (auto& unpacker : pf.unpackers) {
                int count = 0;
                for (const auto& request : requests) {
                    const auto wanted = to_profile(*request);
                    if (satisfies(unpacker, wanted, pf.fourcc, device_modes) && is_legal(wanted, pf.fourcc)) ++count;
                }
                // With two requests left, an unpacker serving both beats one serving a single
                // request. On equal counts the one with fewer outputs wins, which avoids producing
                // streams nobody asked for; if that ties too, the earlier registered stays. The
                // null check keeps a count of zero from selecting anything.
                if (count > best_count ||
                    (count == best_count && best_unpacker && unpacker.outputs.size() < best_unpacker->outputs.size())) {
                    best_count = count;
                    best_pf = &pf;
                    best_unpacker = &unpacker;
                }
            }
        }
        if (best_count == 0) break;

        for (auto it = requests.begin(); it != requests.end();) {
            const auto wanted = to_profile(**it);
            // Must be the same test as in the count above, or a round could choose an unpacker and
            // then remove nothing.
            if (!satisfies(*best_unpacker, wanted, best_pf->fourcc, device_modes) ||
                !is_legal(wanted, best_pf->fourcc)) {
                ++it;
                continue;
            }
            request_mapping mapping;
            if (dynamic_cast<video_stream_profile_interface*>(it->get())) {
                // Commits the native size, not the requested one: a 480x640 request served by
                // rotation commits the 640x480 mode.
                const auto mode = get_uvc_profile(*best_unpacker, wanted, best_pf->fourcc, device_modes);
                mapping.profile = {mode.width, mode.height, mode.fps, best_pf->fourcc};
            } else {
                // Non-video requests have no image size, so the mode carries only their own frame
                // rate and the FourCC.
                mapping.profile = {0, 0, wanted.fps, best_pf->fourcc};
            }
            mapping.pf = best_pf;
            mapping.unpacker = best_unpacker;
            // Insertion returns the existing element when an equal mapping is present, so two
            // requests served by the same mode and unpacker, such as depth and infrared, end up in
            // one mapping.
            auto placed = mappings.insert(mapping).first;
            // Served requests take no part in the order, so the element may be amended in place.
            const_cast<request_mapping&>(*placed).served_requests.push_back(map_requests(*it));
            it = requests.erase(it);
        }
    }
    // One unserved request fails the whole call; no partial result is returned.
    if (!requests.empty()) throw invalid_value_exception("Subdevice unable to satisfy stream requests!");
    return {mappings.begin(), mappings.end()};
}

}  // namespace liborvix
