/*
 * Matches a wanted video mode against the descriptor chains of one streaming interface.
 * uvc_find_mode narrows by FourCC, then by exact size, and leaves the rate to uvc_match_interval,
 * which treats discrete interval lists and continuous ranges separately. Rates and intervals
 * convert by integer division of 10,000,000, so fractions are cut off before anything is compared.
 */
#include "libuvc/uvc_mode_matching.h"

#include "libuvc/uvc_formats.h"

namespace liborvix::libuvc {

namespace {

bool match_discrete(const uvc_frame_descriptor& frame, int fps, uint32_t* interval) {
    // A 0 entry must end the list; stopping there also keeps the division below from dividing by
    // zero.
    for (const uint32_t* i = frame.intervals.data(); *i; ++i) {
        // The quotient is truncated: interval 333333 counts as 30 fps, but 333667 (29.97) counts
        // as 29 and does not match a request for 30.
        if (fps == 0 || UVC_INTERVALS_PER_SECOND / *i == static_cast<uint32_t>(fps)) {
            *interval = *i;
            return true;
        }
    }
    return false;
}

bool on_range(const uvc_frame_descriptor& frame, uint32_t wanted) {
    if (wanted < frame.dwMinFrameInterval || wanted > frame.dwMaxFrameInterval) return false;
    if (wanted == frame.dwMinFrameInterval) return true;
    // With minimum and step both 333333, 15 fps wants 666666 and fits, while 20 fps wants 500000,
    // leaves a remainder of 166667 and is refused.
    return frame.dwFrameIntervalStep != 0 && (wanted - frame.dwMinFrameInterval) % frame.dwFrameIntervalStep == 0;
}

bool match_continuous(const uvc_frame_descriptor& frame, int fps, uint32_t* interval) {
    uint32_t wanted = fps == 0 ? (frame.dwDefaultFrameInterval ? frame.dwDefaultFrameInterval : frame.dwMinFrameInterval)
                               : UVC_INTERVALS_PER_SECOND / static_cast<uint32_t>(fps);
    // Reached with 0 when fps exceeds 10,000,000, or when default and minimum are both 0.
    if (wanted == 0) return false;
    // The descriptor's own default is taken as it stands, without a range check.
    if (fps != 0 && !on_range(frame, wanted)) return false;
    *interval = wanted;
    return true;
}

}  // namespace

bool uvc_match_interval(const uvc_frame_descriptor& frame, int fps, uint32_t* interval) {
    // Must come before the casts to unsigned, which would turn a negative rate into a huge one.
    if (fps < 0) return false;
    return frame.is_continuous() ? match_continuous(frame, fps, interval) : match_discrete(frame, fps, interval);
}

bool uvc_find_mode(const uvc_streaming_interface* si, uint32_t fourcc, int width, int height, int fps,
                   uvc_mode_match* match) {
    for (const uvc_format_descriptor* format = si->format_descriptors; format; format = format->next) {
        if (uvc_fourcc_of_guid(format->guidFormat) != fourcc) continue;
        for (const uvc_frame_descriptor* frame = format->frame_descriptors; frame; frame = frame->next) {
            if (frame->wWidth != width || frame->wHeight != height) continue;
            uint32_t interval = 0;
            // A frame of the right size without the rate does not end the search; a later frame or
            // format may still match.
            if (!uvc_match_interval(*frame, fps, &interval)) continue;
            *match = {format, frame, interval};
            return true;
        }
    }
    return false;
}

const uvc_frame_descriptor* uvc_find_frame_in(const uvc_streaming_interface* si, uint16_t format_index,
                                              uint16_t frame_index) {
    for (const uvc_format_descriptor* format = si->format_descriptors; format; format = format->next) {
        if (format->bFormatIndex != format_index) continue;
        for (const uvc_frame_descriptor* frame = format->frame_descriptors; frame; frame = frame->next)
            if (frame->bFrameIndex == frame_index) return frame;
    }
    return nullptr;
}

uint32_t uvc_fps_of_interval(uint32_t interval) { return interval ? UVC_INTERVALS_PER_SECOND / interval : 0; }

}  // namespace liborvix::libuvc
