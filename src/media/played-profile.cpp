/*
 * Compares two profiles by stream, format and frame rate, and by size where both are video.
 */
#include "media/played-profile.h"

#include "core/streaming.h"
#include "core/video.h"

namespace liborvix {

bool plays_as(const stream_profile_interface& a, const stream_profile_interface& b) {
    if (a.get_stream_type() != b.get_stream_type() || a.get_stream_index() != b.get_stream_index() ||
        a.get_format() != b.get_format() || a.get_framerate() != b.get_framerate())
        return false;
    auto* video_a = dynamic_cast<const video_stream_profile_interface*>(&a);
    auto* video_b = dynamic_cast<const video_stream_profile_interface*>(&b);
    // Two profiles without video match with no size to compare; a video profile and a non-video
    // one do not match.
    if (!video_a || !video_b) return !video_a && !video_b;
    return video_a->get_width() == video_b->get_width() && video_a->get_height() == video_b->get_height();
}

}  // namespace liborvix
