// Probe and commit: the stream control request, negotiation by FourCC, size and frame rate, and
// the listing of everything a device offers.
#pragma once
#include "libuvc/uvc_handles.h"

namespace liborvix::libuvc {

// One probe (probe non-zero) or commit request. A block that does not move whole is -1 and a
// short GET reply leaves `ctrl` unchanged; a GET whose dwMaxVideoFrameSize reads 0 takes the
// frame's dwMaxVideoFrameBufferSize.
int uvc_query_stream_ctrl(uvc_device_handle* device_handle, uvc_stream_ctrl* ctrl, uint8_t probe,
                          uvc_req_code request);
// Claims the control's streaming interface, SET_CUR probe, GET_CUR probe; the first failure.
int uvc_probe_stream_ctrl(uvc_device_handle* device_handle, uvc_stream_ctrl* ctrl);

int uvc_get_stream_ctrl_format_size_all(uvc_device_handle* device_handle, uvc_stream_ctrl* ctrl, uint32_t fourcc,
                                        int width, int height, int fps);
int uvc_get_stream_ctrl_format_size(uvc_device_handle* device_handle, uvc_stream_ctrl* ctrl, uint32_t fourcc,
                                    int width, int height, int fps, int interface_number);

const uvc_frame_descriptor* uvc_find_frame_desc(uvc_device_handle* device_handle, uint16_t format_index,
                                                uint16_t frame_index);

int uvc_get_available_formats_all(uvc_device_handle* device_handle, uvc_format_entry** list);
int uvc_get_available_formats(uvc_device_handle* device_handle, int interface_number, uvc_format_entry** list);
int uvc_free_formats(uvc_format_entry* list);
int uvc_get_available_streams(uvc_device_handle* device_handle, uvc_stream_entry** list);
int uvc_free_streams(uvc_stream_entry* list);

// The streaming interface of the handle with that interface number, or none.
uvc_streaming_interface* uvc_find_streaming_interface(uvc_device_handle* device_handle, int interface_number);

}  // namespace liborvix::libuvc
