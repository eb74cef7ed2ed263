// Fuzz target: a configuration descriptor (after one byte choosing the interface number) through
// the UVC class descriptor parser, then through what reads the model: mode matching, listing
// and the frame look-ups. Any input must end in a code or a model, never a crash or a hang.
#include <cstddef>
#include <cstdint>

#include "libuvc/uvc_descriptor_parser.h"
#include "libuvc/uvc_device_info.h"
#include "libuvc/uvc_formats.h"
#include "libuvc/uvc_mode_matching.h"
#include "libuvc/uvc_stream_ctrl_wire.h"
#include "support/usb_config_bytes.h"

using namespace liborvix::libuvc;

namespace {

// Reads every part of the model the rest of the library reads.
void use_model(const uvc_device_info& info) {
    volatile uint64_t sink = info.bcdUVC + uvc_stream_ctrl_length(info.bcdUVC);
    for (const uvc_input_terminal* t = info.camera_terminals; t; t = t->next) sink = sink + t->bmControls;
    for (const uvc_processing_unit* p = info.processing_units; p; p = p->next) sink = sink + p->bmControls;
    for (const uvc_extension_unit* x = info.extension_units; x; x = x->next) sink = sink + x->guidExtensionCode[15];
    for (const uvc_streaming_interface* si = info.streaming_interfaces; si; si = si->next) {
        for (const uvc_format_descriptor* format = si->format_descriptors; format; format = format->next) {
            uint32_t fourcc = uvc_fourcc_of_guid(format->guidFormat);
            sink = sink + uvc_frame_format_for_guid(format->guidFormat);
            for (const uvc_frame_descriptor* frame = format->frame_descriptors; frame; frame = frame->next) {
                for (int fps : {0, 15, 30, 60}) {
                    uint32_t interval = 0;
                    if (uvc_match_interval(*frame, fps, &interval)) sink = sink + interval;
                }
                if (!frame->is_continuous())
                    for (const uint32_t* i = frame->intervals.data(); *i; ++i) sink = sink + uvc_fps_of_interval(*i);
                uvc_mode_match match;
                if (uvc_find_mode(si, fourcc, frame->wWidth, frame->wHeight, 30, &match)) sink = sink + match.interval;
                if (uvc_find_frame_in(si, format->bFormatIndex, frame->bFrameIndex) == nullptr) __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int interface_number = data[0] % 8;
    ox2_test::usb_config_bytes config(data + 1, size - 1);
    if (!config.config()) return 0;
    uvc_device_info info;
    info.config = config.config();
    if (uvc_parse_device_info(nullptr, &info, interface_number) == 0) use_model(info);
    info.config = nullptr;  // owned by `config`
    return 0;
}
