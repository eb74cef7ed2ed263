// Printing a stream control and a whole device configuration as text.
#include "libuvc/uvc_device_list.h"
#include "libuvc/uvc_diagnostics.h"
#include "libuvc/uvc_mode_matching.h"

namespace liborvix::libuvc {

namespace {

// Lets both public print functions accept a null stream.
FILE* or_stderr(FILE* stream) { return stream ? stream : stderr; }

// The %d conversions expect an int, so 32-bit descriptor values are cast first; 0xFFFFFFFF prints
// as -1.
int as_int(uint32_t value) { return static_cast<int>(value); }

// Frame rates print as 1/0 when a device reports an interval of 0.
int fps(uint32_t interval) { return as_int(uvc_fps_of_interval(interval)); }

// Null tells print_format that the subtype is not one it can describe.
const char* format_kind(uvc_vs_desc_subtype subtype) {
    switch (subtype) {
    case UVC_VS_FORMAT_UNCOMPRESSED: return "UncompressedFormat";
    case UVC_VS_FORMAT_MJPEG: return "MJPEGFormat";
    case UVC_VS_FORMAT_FRAME_BASED: return "FrameFormat";
    default: return nullptr;
    }
}

void print_intervals(const uvc_frame_descriptor& frame, FILE* out) {
    if (!frame.is_continuous()) {
        int position = 0;
        // Walks up to the terminating 0, which is not printed. Positions count from 0, and an
        // interval of 333333 prints as 1/30, its rate truncated to whole frames.
        for (const uint32_t* interval = frame.intervals.data(); *interval; ++interval, ++position)
            fprintf(out, "\t\t\t  interval[%d]: 1/%d\n", position, fps(*interval));
        return;
    }
    // The brackets hold the raw interval in 100 ns units and the fraction holds the rate, as in
    // "min interval[333333] = 1/30". The minimum interval is therefore the highest rate.
    fprintf(out, "\t\t\t  min interval[%d] = 1/%d\n\t\t\t  max interval[%d] = 1/%d\n", as_int(frame.dwMinFrameInterval),
            fps(frame.dwMinFrameInterval), as_int(frame.dwMaxFrameInterval), fps(frame.dwMaxFrameInterval));
    // The step is converted as if it were an interval: a step of 166666 prints as 1/60. A step of
    // 0 has no line, and matching then accepts only the minimum for a requested rate.
    if (frame.dwFrameIntervalStep)
        fprintf(out, "\t\t\t  interval step[%d] = 1/%d\n", as_int(frame.dwFrameIntervalStep),
                fps(frame.dwFrameIntervalStep));
}

void print_frame(const uvc_frame_descriptor& frame, FILE* out) {
    fprintf(out,
            "\t\t\tFrameDescriptor(%d)\n\t\t\t  capabilities: %02x\n\t\t\t  size: %dx%d\n\t\t\t  bit rate: %d-%d\n"
            "\t\t\t  max frame size: %d\n\t\t\t  default interval: 1/%d\n",
            frame.bFrameIndex, frame.bmCapabilities, frame.wWidth, frame.wHeight, as_int(frame.dwMinBitRate),
            as_int(frame.dwMaxBitRate), as_int(frame.dwMaxVideoFrameBufferSize), fps(frame.dwDefaultFrameInterval));
    // The intervals come last because their number of lines varies with the frame, while the
    // fields above are the same for each frame.
    print_intervals(frame, out);
}

void print_format(const uvc_format_descriptor& format, FILE* out) {
    const char* kind = format_kind(format.bDescriptorSubtype);
    // An unknown subtype gets one line with its number; its fields and frames are skipped.
    if (!kind) {
        fprintf(out, "\t-UnknownFormat (%d)\n", as_int(format.bDescriptorSubtype));
        return;
    }
    fprintf(out, "\t%s(%d)\n\t\t  bits per pixel: %d\n\t\t  GUID: ", kind, format.bFormatIndex, format.bBitsPerPixel);
    // The bytes print in stored order, without the dashes and swapped leading groups of the usual
    // GUID notation.
    for (uint8_t byte : format.guidFormat) fprintf(out, "%02x", byte);
    // At most the GUID's four leading characters: the GUID is not zero-terminated.
    fprintf(out, " (%4.4s)\n", reinterpret_cast<const char*>(format.guidFormat));
    fprintf(out,
            "\t\t  default frame: %d\n\t\t  aspect ratio: %dx%d\n\t\t  interlace flags: %02x\n\t\t  copy protect: %02x\n",
            format.bDefaultFrameIndex, format.bAspectRatioX, format.bAspectRatioY, format.bmInterlaceFlags,
            format.bCopyProtect);
    for (const uvc_frame_descriptor* frame = format.frame_descriptors; frame; frame = frame->next)
        print_frame(*frame, out);
}

}  // namespace

// Prints the control's fields as they stand, so dwFrameInterval appears in 100 ns units and not as
// a rate. Unlike the stream, the control must not be null.
void uvc_print_stream_ctrl(const uvc_stream_ctrl* ctrl, FILE* stream) {
    FILE* out = or_stderr(stream);
    fprintf(out, "bmHint: %04x\n", ctrl->bmHint);
    fprintf(out, "bFormatIndex: %d\n", ctrl->bFormatIndex);
    fprintf(out, "bFrameIndex: %d\n", ctrl->bFrameIndex);
    fprintf(out, "dwFrameInterval: %u\n", ctrl->dwFrameInterval);
    fprintf(out, "wKeyFrameRate: %d\n", ctrl->wKeyFrameRate);
    fprintf(out, "wPFrameRate: %d\n", ctrl->wPFrameRate);
    fprintf(out, "wCompQuality: %d\n", ctrl->wCompQuality);
    fprintf(out, "wCompWindowSize: %d\n", ctrl->wCompWindowSize);
    fprintf(out, "wDelay: %d\n", ctrl->wDelay);
    fprintf(out, "dwMaxVideoFrameSize: %u\n", ctrl->dwMaxVideoFrameSize);
    fprintf(out, "dwMaxPayloadTransferSize: %u\n", ctrl->dwMaxPayloadTransferSize);
    fprintf(out, "bInterfaceNumber: %d\n", ctrl->bInterfaceNumber);
}

void uvc_print_diag(uvc_device_handle* devh, FILE* stream) {
    FILE* out = or_stderr(stream);
    // A UVC version of 0 is taken to mean that no video configuration was read, so the report ends
    // here without its closing line.
    if (devh->info->bcdUVC == 0) {
        fprintf(out, "uvc_print_diag: Device not configured!\n");
        return;
    }
    uvc_device_descriptor* desc = nullptr;
    // A failed lookup costs only this heading; the rest of the report comes from the handle's own
    // info. On success the record belongs to this function, which frees it once its strings have
    // been printed.
    if (uvc_get_device_descriptor(devh->dev, &desc) == 0) {
        fprintf(out, "DEVICE CONFIGURATION (%04x:%04x/%s) ---\n", desc->idVendor, desc->idProduct,
                desc->serialNumber.empty() ? "[none]" : desc->serialNumber.c_str());
        uvc_free_device_descriptor(desc);
    }
    // "streaming" means that the handle's stream list is not empty; whether frames are arriving is
    // not checked.
    fprintf(out, "Status: %s\n", devh->streams ? "streaming" : "idle");
    // The version is binary-coded decimal, which is why it prints in hex: 0x0110 reads as 1.10.
    fprintf(out, "VideoControl:\n\tbcdUVC: 0x%04x\n", devh->info->bcdUVC);
    // Numbers the interfaces from 1 in list order; it is not their bInterfaceNumber.
    int position = 1;
    for (const uvc_streaming_interface* si = devh->info->streaming_interfaces; si; si = si->next, ++position) {
        // The endpoint address prints in decimal, direction bit included, so endpoint 0x81 shows
        // as 129.
        fprintf(out, "VideoStreaming(%d):\n\tbEndpointAddress: %d\n\tFormats:\n", position, si->bEndpointAddress);
        for (const uvc_format_descriptor* format = si->format_descriptors; format; format = format->next)
            print_format(*format, out);
    }
    fprintf(out, "END DEVICE CONFIGURATION\n");
}

}  // namespace liborvix::libuvc
