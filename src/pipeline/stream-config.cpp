/*
 * Turns stream requests and presets into concrete profiles of a device. Enabling a stream files it
 * under its kind and index, either as an explicit request or as a preset. On resolve, map_streams
 * walks the sensors, gathers the targets each one can serve, completes their open fields and looks
 * up a profile for each. The resulting pairs of sensor index and profile become a multistream,
 * which opens and starts the sensors. Unless the last enabling call was enable_all, resolve first
 * checks that every request and preset is covered.
 */
#include "pipeline/stream-config.h"

#include <set>
#include <stdexcept>

#include "core/video.h"

namespace liborvix {
namespace util {

namespace {

const video_stream_profile_interface* as_video(const stream_profile_interface& p) {
    return dynamic_cast<const video_stream_profile_interface*>(&p);
}

// Any-values: 0 for kind, size, format and rate, -1 for the index.
bool differ(uint32_t a, uint32_t b) { return a != 0 && b != 0 && a != b; }
bool differ_index(int a, int b) { return a != -1 && b != -1 && a != b; }

config::request_type request_of(const stream_profile_interface& p) {
    config::request_type r;
    r.stream = p.get_stream_type();
    r.stream_index = p.get_stream_index();
    r.format = p.get_format();
    r.fps = p.get_framerate();
    if (auto video = as_video(p)) {
        r.width = video->get_width();
        r.height = video->get_height();
    } else {
        // A non-video profile has no size. The 1 by 1 keeps the request complete, since complete()
        // rejects zeros, and match ignores the size for such profiles.
        r.width = r.height = 1;
    }
    return r;
}

// The common frame of the three orderings: non-video profiles below video ones, compared by
// frame rate among themselves; `video_less` compares two video profiles.
template <class VideoLess>
bool ordered(const stream_profile_interface& a, const stream_profile_interface& b, VideoLess video_less) {
    auto va = as_video(a), vb = as_video(b);
    if (va && vb) return video_less(*va, *vb);
    if (va || vb) return vb != nullptr;  // a non-video a is below a video b
    return a.get_framerate() < b.get_framerate();
}

// Key by key, the side that has the favoured property ranks higher; 0 when both or neither have.
int favour(bool a_has, bool b_has) { return a_has == b_has ? 0 : (b_has ? 1 : -1); }

bool best_quality_less(const video_stream_profile_interface& a, const video_stream_profile_interface& b) {
    auto vga = [](const video_stream_profile_interface& p) { return p.get_width() == 640 && p.get_height() == 480; };
    auto has_format = [](ox2_format f) { return [f](const video_stream_profile_interface& p) { return p.get_format() == f; }; };
    // The first key that separates the two profiles decides. A 640x480 profile at 60 fps outranks
    // a 1280x720 one at 30 fps, because the size key stands before the rate key.
    const int keys[] = {
            favour(vga(a), vga(b)),
            favour(a.get_framerate() == 30, b.get_framerate() == 30),
            favour(has_format(OX2_FORMAT_Z16)(a), has_format(OX2_FORMAT_Z16)(b)),
            favour(has_format(OX2_FORMAT_Y8)(a), has_format(OX2_FORMAT_Y8)(b)),
            favour(has_format(OX2_FORMAT_RGB8)(a), has_format(OX2_FORMAT_RGB8)(b)),
    };
    for (int k : keys)
        if (k != 0) return k > 0;
    // With every key tied, the numerically larger format value ranks higher; two profiles of one
    // format then compare equal even if their sizes differ.
    return a.get_format() < b.get_format();
}

using ordering = bool (*)(std::shared_ptr<stream_profile_interface>, std::shared_ptr<stream_profile_interface>);

ordering ordering_of(config_preset preset) {
    switch (preset) {
    case config_preset::best_quality:
        return &config::sort_best_quality;
    case config_preset::largest_image:
        return &config::sort_largest_image;
    case config_preset::highest_framerate:
        return &config::sort_highest_framerate;
    }
    throw std::runtime_error("Unknown preset selected");
}

// Kind 0 and index -1 are wildcards on either side, so a key with index -1 accepts every index of
// its kind.
bool fits(const stream_profile_interface& p, const config::index_type& key) {
    const int kind = p.get_stream_type();
    return (kind == 0 || key.stream == 0 || kind == key.stream) && !differ_index(p.get_stream_index(), key.index);
}

}  // namespace

// at() throws for a profile list without a sensor; resolve avoids that by filling both maps from
// the same keys.
void config::multistream::open() {
    for (auto& entry : profiles_) sensors_.at(entry.first)->open(entry.second);
}

void config::multistream::start(const std::shared_ptr<ox2_frame_callback>& callback) {
    for (auto& entry : sensors_) entry.second->start(callback);
}

void config::enable_stream(ox2_stream stream, int index, uint32_t width, uint32_t height, ox2_format format,
                           uint32_t fps) {
    const index_type key{stream, index};
    // A key lives in only one of the two maps, so the latest call for it wins. Index -1 and index
    // 0 of one kind are different keys and stay side by side.
    presets_.erase(key);
    requests_[key] = request_type{stream, index, width, height, format, fps};
    require_all_ = true;
}

void config::enable_stream(ox2_stream stream, int index, config_preset preset) {
    const index_type key{stream, index};
    requests_.erase(key);
    presets_[key] = preset;
    require_all_ = true;
}

void config::enable_all(config_preset preset) {
    for (int kind = OX2_STREAM_DEPTH; kind <= OX2_STREAM_CONFIDENCE; ++kind)
        enable_stream(static_cast<ox2_stream>(kind), -1, preset);
    // Has to follow the loop, because each enable_stream call sets the flag to true. A later
    // enable_stream makes all entries mandatory again, including the ones added here.
    require_all_ = false;
}

// An any-value on either side counts as a match, so an empty request accepts every profile. Sizes
// are compared only when the profile is a video profile.
bool config::match(const stream_profile_interface& p, const request_type& r) {
    if (differ(p.get_stream_type(), r.stream)) return false;
    if (differ_index(p.get_stream_index(), r.stream_index)) return false;
    if (differ(p.get_format(), r.format)) return false;
    if (differ(p.get_framerate(), r.fps)) return false;
    if (auto video = as_video(p)) {
        if (differ(video->get_width(), r.width)) return false;
        if (differ(video->get_height(), r.height)) return false;
    }
    return true;
}

// Tests one profile against all requests of a sensor, not just the one being completed. If any
// request asks for 30 fps, a 60 fps profile contradicts, even when it is considered for a
// different stream.
bool config::contradicts(const stream_profile_interface& p, const std::vector<request_type>& requests) {
    for (const auto& r : requests)
        if (differ(r.fps, p.get_framerate())) return true;
    auto video = as_video(p);
    if (!video) return false;
    for (const auto& r : requests) {
        // A request as wide as it is high against a profile with its size turned: no clash.
        if (r.width == r.height && video->get_height() == video->get_width()) return false;
        if (differ(r.width, video->get_width())) return true;
        if (differ(r.height, video->get_height())) return true;
    }
    return false;
}

bool config::sort_best_quality(std::shared_ptr<stream_profile_interface> a, std::shared_ptr<stream_profile_interface> b) {
    return ordered(*a, *b, best_quality_less);
}

bool config::sort_largest_image(std::shared_ptr<stream_profile_interface> a, std::shared_ptr<stream_profile_interface> b) {
    // Ranks by pixel count: 1280x720 gives 921600 and beats 640x480 with 307200. Video profiles
    // that differ only in rate or format tie, and pick_by_preset then keeps the one the sensor
    // lists first.
    return ordered(*a, *b, [](const video_stream_profile_interface& x, const video_stream_profile_interface& y) {
        return x.get_width() * x.get_height() < y.get_width() * y.get_height();
    });
}

bool config::sort_highest_framerate(std::shared_ptr<stream_profile_interface> a,
                                    std::shared_ptr<stream_profile_interface> b) {
    return ordered(*a, *b, [](const video_stream_profile_interface& x, const video_stream_profile_interface& y) {
        return x.get_framerate() < y.get_framerate();
    });
}

config::request_type config::pick_by_preset(const index_type& key, config_preset preset, const stream_profiles& profiles) {
    const ordering less = ordering_of(preset);
    std::shared_ptr<stream_profile_interface> best;
    for (const auto& p : profiles) {
        if (!fits(*p, key)) continue;
        if (!best || less(best, p)) best = p;  // a later equal keeps the first
    }
    // The empty request has kind OX2_STREAM_ANY, which map_streams takes as the sign that this
    // sensor has nothing for the preset.
    return best ? request_of(*best) : request_type{};
}

// Fills each incomplete request from the first profile, in the sensor's order, that matches it and
// contradicts none of the requests. The vector is rewritten in place, so the order matters: once
// the first request has been completed at 30 fps, the next one can only take a profile of 30 fps
// or of unspecified rate.
void config::auto_complete(std::vector<request_type>& requests, sensor_interface& sensor) {
    const auto profiles = sensor.get_stream_profiles();
    for (auto& r : requests) {
        if (r.complete()) continue;
        for (const auto& p : profiles) {
            if (match(*p, r) && !contradicts(*p, requests)) {
                r = request_of(*p);
                break;
            }
        }
        // Reached when no profile passed both tests, or when the one taken carries an any-value
        // itself. The exception ends the whole mapping; other sensors are not tried for the
        // request.
        if (!r.complete())
            throw std::runtime_error("Couldn't autocomplete request for subdevice " + sensor.get_info(OX2_CAMERA_INFO_NAME));
    }
}

std::multimap<int, std::shared_ptr<stream_profile_interface>> config::map_streams(device_interface& device) const {
    std::multimap<int, std::shared_ptr<stream_profile_interface>> result;
    std::set<index_type> satisfied;
    for (uint32_t i = 0; i < device.get_sensors_count(); ++i) {
        auto& sensor = device.get_sensor(i);
        const auto profiles = sensor.get_stream_profiles();
        std::vector<request_type> targets;
        for (const auto& entry : requests_) {
            // An explicit request goes to the first sensor, by ascending index, that has a
            // matching profile; later sensors skip it.
            if (satisfied.count(entry.first)) continue;
            for (const auto& p : profiles) {
                if (!match(*p, entry.second)) continue;
                targets.push_back(entry.second);
                satisfied.insert(entry.first);
                break;
            }
        }
        for (const auto& entry : presets_) {
            // Only an exact key match skips a preset. If index 0 was picked for a key with index
            // -1, the pair with index 0 is marked, and the preset is tried again on the next
            // sensor.
            if (satisfied.count(entry.first)) continue;
            const auto picked = pick_by_preset(entry.first, entry.second, profiles);
            if (picked.stream == OX2_STREAM_ANY) continue;
            targets.push_back(picked);
            // The picked stream, not the preset's own key: a later sensor with a fitting profile
            // of that kind gets a stream of it too.
            satisfied.insert(index_type{picked.stream, picked.stream_index});
        }
        if (targets.empty()) continue;
        auto_complete(targets, sensor);
        // The targets are complete by now, so match compares every field the profile specifies,
        // and each target takes its first match in the sensor's order.
        for (const auto& target : targets)
            for (const auto& p : profiles)
                if (match(*p, target)) {
                    result.emplace(static_cast<int>(i), p);
                    break;
                }
    }
    return result;
}

config::multistream config::resolve(device_interface& device) const {
    const auto mapping = map_streams(device);
    if (require_all_) {
        std::vector<index_type> mapped;
        for (const auto& entry : mapping)
            mapped.push_back({entry.second->get_stream_type(), entry.second->get_stream_index()});
        // Compares kind and index only, with wildcards: a mapped stream of index 0 covers a key of
        // the same kind with index -1. Size, format and rate were already settled by the mapping.
        auto covered = [&](const index_type& key) {
            for (const auto& m : mapped)
                if (!differ(static_cast<uint32_t>(m.stream), static_cast<uint32_t>(key.stream)) &&
                    !differ_index(m.index, key.index))
                    return true;
            return false;
        };
        for (const auto& entry : presets_)
            if (!covered(entry.first)) throw std::runtime_error("Config couldn't configure all streams");
        for (const auto& entry : requests_)
            if (!covered(entry.first)) throw std::runtime_error("Config couldn't configure all streams");
    }
    // Profiles of one sensor gather under one index, so a sensor serving two streams is opened
    // once with both profiles.
    std::map<int, sensor_interface*> sensors;
    std::map<int, stream_profiles> profiles;
    for (const auto& entry : mapping) {
        sensors[entry.first] = &device.get_sensor(static_cast<size_t>(entry.first));
        profiles[entry.first].push_back(entry.second);
    }
    return multistream(std::move(sensors), std::move(profiles));
}

}  // namespace util
}  // namespace liborvix
