/*
 * Remembers the profiles of each stream in the order they were added and picks the one a frame was
 * most likely taken with, to give its frame rate.
 */
#include "media/ros/recorded-profile-times.h"

#include "core/streaming.h"
#include "core/video.h"

namespace liborvix {

void recorded_profile_times::add(const device_serializer::stream_identifier& id, const ros::Time& since,
                                 const stream_profile_interface& profile) {
    uint32_t width = 0, height = 0;
    // Profiles that are not video are kept with size 0 x 0, so a lookup for them must pass 0 for
    // both.
    if (auto* video = dynamic_cast<const video_stream_profile_interface*>(&profile)) {
        width = video->get_width();
        height = video->get_height();
    }
    recorded_[id].push_back({since, profile.get_format(), width, height, profile.get_framerate()});
}

uint32_t recorded_profile_times::framerate_at(const device_serializer::stream_identifier& id, const ros::Time& at,
                                              ox2_format format, uint32_t width, uint32_t height) const {
    auto found = recorded_.find(id);
    if (found == recorded_.end()) return 0;
    const described* best = nullptr;
    bool best_of_format = false;
    for (const auto& d : found->second) {
        if (d.width != width || d.height != height) continue;
        const bool of_format = d.format == format;
        // Later entries replace earlier ones while their time is not after the frame's. With 30
        // fps from second 10 and 60 fps from second 50, both of the frame's size and format, a
        // frame at 40 gets 30, one at 60 gets 60, and one at 5 keeps the first entry, 30. A first
        // match in format replaces another format whatever its time.
        if (!best || (of_format && !best_of_format) || (of_format == best_of_format && d.since <= at)) {
            best = &d;
            best_of_format = of_format;
        }
    }
    return best ? best->fps : 0;
}

}  // namespace liborvix
