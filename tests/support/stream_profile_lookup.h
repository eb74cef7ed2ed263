// Finding a stream profile in a list through the exported functions.
#pragma once
#include "liborvix2/ox2.h"

namespace ox2_test {

// The first video profile of `list` with this kind, format, size and rate; null when none.
inline const ox2_stream_profile* find_video_profile(ox2_stream_profile_list* list, ox2_stream kind,
                                                    ox2_format format, int width, int height, int fps) {
    for (int i = 0; i < ox2_get_stream_profiles_count(list, nullptr); ++i) {
        const ox2_stream_profile* p = ox2_get_stream_profile(list, i, nullptr);
        ox2_stream stream;
        ox2_format f;
        int index, uid, rate, w = 0, h = 0;
        ox2_get_stream_profile_data(p, &stream, &f, &index, &uid, &rate, nullptr);
        ox2_get_video_stream_resolution(p, &w, &h, nullptr);
        if (stream == kind && f == format && w == width && h == height && rate == fps) return p;
    }
    return nullptr;
}

}  // namespace ox2_test
