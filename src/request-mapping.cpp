/*
 * Decides whether an unpacker can turn some device mode into a requested profile, and orders the
 * resulting mappings. `get_uvc_profile` searches the modes, and `satisfies` builds on it by adding
 * the check of the output format. The comparison goes through tuple keys, so mappings built
 * separately for the same mode, format and outputs count as equal in a set.
 */
#include "request-mapping.h"

#include "stream.h"

namespace liborvix {

namespace {

auto mode_key(const platform::stream_profile& p) { return std::make_tuple(p.width, p.height, p.fps, p.format); }

auto format_key(const native_pixel_format* pf) {
    // Both branches must yield the same tuple type, hence the cast; a null format sorts as all
    // zeros.
    return pf ? std::make_tuple(pf->fourcc, pf->plane_count, static_cast<size_t>(pf->bytes_per_pixel))
              : std::make_tuple(0u, 0, size_t{0});
}

// Compares unpackers by what they produce, not by address; a null unpacker gives an empty key,
// which sorts first.
std::vector<std::tuple<int, int, int>> outputs_key(const pixel_format_unpacker* unpacker) {
    std::vector<std::tuple<int, int, int>> key;
    if (!unpacker) return key;
    for (const auto& output : unpacker->outputs)
        key.emplace_back(output.stream_desc.type, output.stream_desc.index, output.format);
    return key;
}

}  // namespace

bool operator<(const request_mapping& a, const request_mapping& b) {
    if (mode_key(a.profile) != mode_key(b.profile)) return mode_key(a.profile) < mode_key(b.profile);
    if (format_key(a.pf) != format_key(b.pf)) return format_key(a.pf) < format_key(b.pf);
    return outputs_key(a.unpacker) < outputs_key(b.unpacker);
}

stream_profile to_profile(const stream_profile_interface& profile) {
    stream_profile p{};
    p.fps = profile.get_framerate();
    p.stream = profile.get_stream_type();
    p.index = profile.get_stream_index();
    if (auto video = dynamic_cast<const video_stream_profile_interface*>(&profile)) {
        p.width = video->get_width();
        p.height = video->get_height();
    }
    p.format = profile.get_format();
    return p;
}

platform::stream_profile get_uvc_profile(const pixel_format_unpacker& unpacker, const stream_profile& request,
                                         uint32_t fourcc, const std::vector<platform::stream_profile>& modes) {
    for (const auto& mode : modes) {
        for (const auto& output : unpacker.outputs) {
            // The request is matched against the unpacked size: with `rotate_resolution`, a
            // 640x480 mode serves a 480x640 request.
            const auto size = output.stream_resolution({mode.width, mode.height});
            if (output.stream_desc.type == request.stream && output.stream_desc.index == request.index &&
                size.width == request.width && size.height == request.height && mode.format == fourcc &&
                mode.fps == request.fps)
                return mode;
        }
    }
    return {};
}

bool satisfies(const pixel_format_unpacker& unpacker, const stream_profile& request, uint32_t fourcc,
               const std::vector<platform::stream_profile>& modes) {
    // When no mode matches, this is all zero and the sizes below become 0x0 under the rules in
    // resolution.h. A video request of real size then fails, while a non-video request, itself
    // 0x0, can still pass.
    const auto mode = get_uvc_profile(unpacker, request, fourcc, modes);
    for (const auto& output : unpacker.outputs) {
        const auto size = output.stream_resolution({mode.width, mode.height});
        if (output.stream_desc.type == request.stream && output.stream_desc.index == request.index &&
            size.width == request.width && size.height == request.height) {
            // The format is taken from the first output listed for this stream and index.
            for (const auto& first : unpacker.outputs)
                if (first.stream_desc.type == request.stream && first.stream_desc.index == request.index)
                    return first.format == request.format;
        }
    }
    return false;
}

}  // namespace liborvix
