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
// held by the user). So the backend takes that buffer, frame and all, and the stream takes its next
// record buffer from this pool; the taken buffer comes back when the frame lets go of it, and is
// the first handed out again, so a frame released before the next arrives leaves one buffer in
// use. Buffers not yet given back keep the pool alive after their stream closes. Lending allocates
// nothing once frames flow: leases are kept for the next frame, and so is the heap block that
// holds each continuation's callable.
class lent_frame_buffers : public std::enable_shared_from_this<lent_frame_buffers>,
                           public libuvc::frame_buffer_source {
public:
    struct lent {
        const uint8_t* bytes = nullptr;  // null when the record had no buffer
        std::function<void()> give_back;
    };
    static std::shared_ptr<lent_frame_buffers> create();

    // The frame that `stream` has just handed its callback, in the buffer taken from the stream's
    // frame record. Call from the stream's frame callback, on a stream whose `frame_buffers` is
    // this pool. The taken buffer returns when `give_back` runs or is destroyed unrun, whichever
    // comes first.
    lent take_delivered(libuvc::uvc_stream_handle* stream);

    // The free buffer of at least `size` bytes given back last, or a new one.
    libuvc::page_buffer take_frame_buffer(size_t size) override;

    ~lent_frame_buffers() override;

private:
    struct lease;
    class give_back_call;
    lent_frame_buffers() = default;
    static void give_back(lease* returned);
    void put_back(std::unique_ptr<lease> returned);

    // Enough for the frames a sensor holds in flight; buffers beyond go back to the system.
    static constexpr size_t max_free = 4;
    std::mutex mutex_;
    std::vector<libuvc::page_buffer> free_;  // the last given back at the end
    std::vector<std::unique_ptr<lease>> spare_leases_;  // of buffers given back
};

}  // namespace liborvix::platform
