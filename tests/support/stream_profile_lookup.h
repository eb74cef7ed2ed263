// Finding a stream profile in a list through the exported functions.
#pragma once
#include "liborvix2/ox2.h"

namespace ox2_test {

// What the exported getters tell of one profile; width and height stay 0 for a non-video one.
struct profile_facts {
    ox2_stream stream;
    ox2_format format;
    int index, uid, fps, width = 0, height = 0;
};

// The first profile of `list` whose facts `match` accepts; null when none.
template <class Match>
const ox2_stream_profile* find_profile_where(ox2_stream_profile_list* list, Match match) {
    for (int i = 0; i < ox2_get_stream_profiles_count(list, nullptr); ++i) {
        const ox2_stream_profile* p = ox2_get_stream_profile(list, i, nullptr);
        profile_facts f;
        ox2_get_stream_profile_data(p, &f.stream, &f.format, &f.index, &f.uid, &f.fps, nullptr);
        ox2_get_video_stream_resolution(p, &f.width, &f.height, nullptr);
        if (match(f)) return p;
    }
    return nullptr;
}

// The first video profile of `list` with this kind, format, size and rate; null when none.
inline const ox2_stream_profile* find_video_profile(ox2_stream_profile_list* list, ox2_stream kind,
                                                    ox2_format format, int width, int height, int fps) {
    return find_profile_where(list, [&](const profile_facts& f) {
        return f.stream == kind && f.format == format && f.width == width && f.height == height && f.fps == fps;
    });
}

}  // namespace ox2_test
