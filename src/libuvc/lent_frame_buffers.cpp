#include "libuvc/lent_frame_buffers.h"

#include <iterator>
#include <utility>

#include "libuvc/uvc_stream_delivery.h"

namespace liborvix::platform {

// Gives its buffer back once, when run or when the last copy of the continuation goes.
struct lent_frame_buffers::lease {
    std::shared_ptr<lent_frame_buffers> pool;
    libuvc::page_buffer buffer;
    ~lease() { pool->put_back(std::move(buffer)); }
};

std::shared_ptr<lent_frame_buffers> lent_frame_buffers::create() {
    return std::shared_ptr<lent_frame_buffers>(new lent_frame_buffers());
}

libuvc::page_buffer lent_frame_buffers::take_frame_buffer(size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = free_.rbegin(); it != free_.rend(); ++it) {
            if (it->size() < size) continue;
            libuvc::page_buffer found = std::move(*it);
            free_.erase(std::next(it).base());
            return found;
        }
    }
    return libuvc::page_buffer(size);
}

void lent_frame_buffers::put_back(libuvc::page_buffer buffer) {
    libuvc::page_buffer oldest;  // beyond the free ones kept: unmapped once the lock is released
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() == max_free) {
        oldest = std::move(free_.front());
        free_.erase(free_.begin());
    }
    free_.push_back(std::move(buffer));
}

lent_frame_buffers::lent lent_frame_buffers::take_delivered(libuvc::uvc_stream_handle* stream) {
    libuvc::page_buffer buffer = libuvc::uvc_stream_take_frame_buffer(stream);
    if (!buffer) return {};
    const uint8_t* bytes = buffer.get();
    auto held = std::make_shared<lease>();
    held->pool = shared_from_this();
    held->buffer = std::move(buffer);
    return {bytes, [held]() mutable {
                auto taken = std::move(held);  // a second run finds nothing to give back
            }};
}

}  // namespace liborvix::platform
