// Copies of delivered frames that stay valid for as long as a frame needs them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "libuvc/uvc_page_buffer.h"

namespace liborvix::platform {

// A stream hands its callback the one buffer it fills again with the next frame, but a sensor may
// lend those bytes to a frame that outlives the callback (queued, recorded, held by the user). So
// the backend gives each delivered frame its own copy, which goes back to this pool when the
// frame lets go of it. Copies not yet given back keep the pool alive after their stream closes.
class lent_frame_buffers : public std::enable_shared_from_this<lent_frame_buffers> {
public:
    struct lent {
        const uint8_t* bytes = nullptr;  // null when the system refused the memory
        std::function<void()> give_back;
    };
    static std::shared_ptr<lent_frame_buffers> create();

    // A copy of `size` bytes of `source`, from a free buffer when one is large enough. The buffer
    // returns when `give_back` runs or is destroyed unrun, whichever comes first.
    lent lend(const void* source, size_t size);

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
