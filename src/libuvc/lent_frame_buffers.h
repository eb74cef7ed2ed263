// Buffers of delivered frames that stay valid for as long as a frame needs them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "libuvc/uvc_handles.h"
#include "libuvc/uvc_page_buffer.h"

namespace liborvix::platform {

// A stream hands its callback the buffer of its frame record, which it fills again with the next
// frame, but a sensor may lend those bytes to a frame that outlives the callback (queued, recorded,
// held by the user). So the backend takes that buffer, frame and all, and gives the stream a free
// one of this pool for its next frame; the taken buffer comes back to the pool when the frame lets
// go of it. Buffers not yet given back keep the pool alive after their stream closes.
class lent_frame_buffers : public std::enable_shared_from_this<lent_frame_buffers> {
public:
    struct lent {
        const uint8_t* bytes = nullptr;  // null when the system refused the memory
        std::function<void()> give_back;
    };
    static std::shared_ptr<lent_frame_buffers> create();

    // The frame of `size` bytes that `stream` has just handed its callback, in the buffer taken
    // from the stream's frame record; the stream gets a free buffer of at least `size` bytes in
    // exchange (a new one when none is free). Call from the stream's frame callback. The taken
    // buffer returns when `give_back` runs or is destroyed unrun, whichever comes first.
    lent take_delivered(libuvc::uvc_stream_handle* stream, size_t size);

private:
    struct lease;
    lent_frame_buffers() = default;
    libuvc::page_buffer take(size_t size);
    void put_back(libuvc::page_buffer buffer);

    // Enough for the frames a sensor holds in flight; buffers beyond go back to the system.
    static constexpr size_t max_free = 4;
    std::mutex mutex_;
    std::vector<libuvc::page_buffer> free_;
};

}  // namespace liborvix::platform
