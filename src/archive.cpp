/*
 * Maps a frame kind chosen at run time to the frame_archive instantiation for its frame class, and
 * returns it as an archive_interface so that callers need not know the concrete type. The time
 * service and the parsers are passed as shared pointers, the cap as a bare pointer without
 * ownership.
 */
#include "archive.h"

#include <stdexcept>

#include "frame-archive.h"
#include "points.h"

namespace liborvix {

std::shared_ptr<archive_interface> make_archive(ox2_extension kind, std::atomic<uint32_t>* max_frame_queue_size,
                                                std::shared_ptr<platform::time_service> time_service,
                                                std::shared_ptr<md_parser_map> parsers) {
    switch (kind) {
    case OX2_EXTENSION_VIDEO_FRAME:
        return std::make_shared<frame_archive<video_frame>>(max_frame_queue_size, time_service, parsers);
    case OX2_EXTENSION_MOTION_FRAME:
        return std::make_shared<frame_archive<motion_frame>>(max_frame_queue_size, time_service, parsers);
    case OX2_EXTENSION_COMPOSITE_FRAME:
        return std::make_shared<frame_archive<composite_frame>>(max_frame_queue_size, time_service, parsers);
    case OX2_EXTENSION_POINTS:
        return std::make_shared<frame_archive<points>>(max_frame_queue_size, time_service, parsers);
    case OX2_EXTENSION_DEPTH_FRAME:
        return std::make_shared<frame_archive<depth_frame>>(max_frame_queue_size, time_service, parsers);
    case OX2_EXTENSION_DISPARITY_FRAME:
        return std::make_shared<frame_archive<disparity_frame>>(max_frame_queue_size, time_service, parsers);
    case OX2_EXTENSION_POSE_FRAME:
        return std::make_shared<frame_archive<pose_frame>>(max_frame_queue_size, time_service, parsers);
    // ox2_extension also names things that are no frames, such as OX2_EXTENSION_PLAYBACK; those
    // end here. As a plain runtime_error, this would be recorded by translate_exception with type
    // UNKNOWN.
    default:
        throw std::runtime_error("Requested frame type is not supported!");
    }
}

}  // namespace liborvix
