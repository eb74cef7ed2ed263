// The live records of the UVC host library: the context, device entries found on the bus, open
// video functions and their streams. They are created and freed only by the library's own
// functions (libuvc.h).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "libuvc/uvc_descriptors.h"
#include "libuvc/uvc_page_buffer.h"
#include "libuvc/uvc_types.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace liborvix::libuvc {

struct uvc_device_handle;
struct uvc_stream_handle;

struct uvc_context {
    libusb_context* usb_context = nullptr;
    uint8_t owns_usb_context = 0;  // only then is the libusb context exited and the event thread run
    uvc_device_handle* open_handles = nullptr;
    std::thread event_thread;
    // libusb reads this as the completion flag of its event loop; we touch it with atomic
    // builtins only, since other threads set it while the event thread reads it.
    int stop_event_thread = 0;
};

// One UVC video function found on the bus: one entry per VideoStreaming alternate setting.
struct uvc_device {
    uvc_context* ctx = nullptr;
    std::atomic<int32_t> ref{1};
    libusb_device* usb_device = nullptr;  // every reference on the entry holds one libusb reference
    int32_t interface_index = 0;          // position of the interface the entry was found on
};

// Texts are empty when the device has no such string, the string reads empty or the device
// cannot be opened.
struct uvc_device_descriptor {
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
};

constexpr int UVC_STATUS_BUFFER_SIZE = 32;

struct uvc_device_handle {
    uvc_device* dev = nullptr;
    uvc_device_handle* prev = nullptr;
    uvc_device_handle* next = nullptr;
    libusb_device_handle* usb_handle = nullptr;
    uvc_device_info* info = nullptr;
    libusb_transfer* status_transfer = nullptr;  // absent when the control interface has no endpoint
    uint8_t status_buffer[UVC_STATUS_BUFFER_SIZE] = {};
    uvc_status_callback_t status_callback = nullptr;
    void* status_user_data = nullptr;
    uvc_button_callback_t button_callback = nullptr;
    void* button_user_data = nullptr;
    uvc_stream_handle* streams = nullptr;
    uint8_t isight_device = 0;

    // Guards the callbacks (set by the caller, called on the event thread) and the state of the
    // status transfer: close stops its resubmission and waits until libusb has reported it back
    // before freeing it.
    std::mutex status_mutex;
    std::condition_variable status_released;
    bool status_in_flight = false;
    bool status_closing = false;
};

constexpr size_t UVC_FRAME_BUFFER_SIZE = 16 * 1024 * 1024;  // assembly and hold buffers
constexpr size_t UVC_METADATA_CAPACITY = 2048;

// Where a stream gets the buffer behind its frame record when it has none large enough. A
// consumer that takes record buffers away with their frames supplies them, so the buffers its
// frames have let go of are filled again. Called under delivery_mutex; an empty buffer when
// memory runs out.
class frame_buffer_source {
public:
    virtual ~frame_buffer_source() = default;
    virtual page_buffer take_frame_buffer(size_t size) = 0;
};

struct uvc_stream_handle {
    uvc_device_handle* device_handle = nullptr;
    uvc_stream_handle* prev = nullptr;
    uvc_stream_handle* next = nullptr;
    uvc_streaming_interface* streaming_interface = nullptr;
    std::atomic<bool> running{false};
    uvc_stream_ctrl current_control;

    // Assembly state: touched only by the thread that completes transfers (the event thread).
    uint8_t frame_id = 0;
    uint32_t frame_sequence = 0;  // number of the frame being assembled
    size_t assembled_bytes = 0;
    page_buffer assembly_buffer;
    std::unique_ptr<uint8_t[]> metadata_buffer;  // header of the last payload of the frame
    size_t metadata_length = 0;
    size_t metadata_capacity = 0;
    bool dropping_oversize_frame = false;  // skipping payloads up to the next frame boundary
    bool oversize_reported = false;        // the overflow line is written once per start
    uint8_t isight = 0;

    // Hold state: the newest completed frame with its own header, under delivery_mutex.
    uint32_t held_sequence = 0;
    size_t held_bytes = 0;
    page_buffer held_buffer;
    std::unique_ptr<uint8_t[]> held_metadata;
    size_t held_metadata_length = 0;
    bool held_handed_out = false;  // populated since the hand-over: the hold buffer may be refilled

    std::mutex delivery_mutex;
    std::condition_variable delivery_condition;
    std::thread delivery_thread;
    uint32_t last_polled_sequence = 0;
    uvc_frame_callback_t frame_callback = nullptr;
    void* user_data = nullptr;

    // The one bulk transfer slot, under delivery_mutex.
    libusb_transfer* transfer = nullptr;
    page_buffer transfer_buffer;
    bool transfer_lost = false;  // the transfer ended while running (device gone, or given up)

    // Told, on the event thread, when the stream ends by itself because its endpoint keeps failing.
    uvc_stream_end_callback_t end_callback = nullptr;
    void* end_user_data = nullptr;
    int failed_transfers = 0;  // in a row; touched only by the event thread

    uvc_frame frame;  // handed out to callbacks and polling, owned by the stream
    page_buffer frame_data;  // behind frame.data
    frame_buffer_source* frame_buffers = nullptr;  // none: the stream maps its own record buffer
    size_t frame_metadata_capacity = 0;
    uvc_frame_format frame_format = UVC_FRAME_FORMAT_ANY;
    const uvc_frame_descriptor* frame_descriptor = nullptr;  // the committed frame of this interface
};

}  // namespace liborvix::libuvc
