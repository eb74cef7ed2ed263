#include "libuvc/lent_frame_buffers.h"

#include <atomic>
#include <iterator>
#include <utility>

#include "libuvc/uvc_stream_delivery.h"

namespace liborvix::platform {

// One buffer out with a frame, and the pool it returns to. Kept by the pool between lendings,
// so lending allocates nothing once frames flow.
struct lent_frame_buffers::lease {
    libuvc::page_buffer buffer;
    std::shared_ptr<lent_frame_buffers> pool;  // set only while lent: the frame keeps the pool
    std::atomic<int> holders{0};
};

namespace {

// std::function keeps a callable with a destructor on the heap, placed by a new-expression in
// libstdc++, so the continuation's own operator new below serves it from these blocks: recycled
// instead of freed, as many as frames are out at once. All blocks have the continuation's size.
class recycled_blocks {
public:
    void* take(size_t size) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (count_) return blocks_[--count_];
        }
        return ::operator new(size);
    }
    void put(void* block) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (count_ < capacity) {
                blocks_[count_++] = block;
                return;
            }
        }
        ::operator delete(block);
    }

private:
    static constexpr size_t capacity = 16;
    std::mutex mutex_;
    void* blocks_[capacity] = {};
    size_t count_ = 0;
};

recycled_blocks give_back_blocks;  // constant-initialised, so usable from any static's teardown

}  // namespace

// The continuation of a lent frame: gives the buffer back once, when run or when its last copy
// goes unrun.
class lent_frame_buffers::give_back_call {
public:
    explicit give_back_call(lease* held) : held_(held) { held_->holders.store(1, std::memory_order_relaxed); }
    give_back_call(give_back_call&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    give_back_call(const give_back_call& other) : held_(other.held_) {
        if (held_) held_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    give_back_call& operator=(const give_back_call&) = delete;
    ~give_back_call() { (*this)(); }

    void operator()() {
        lease* held = std::exchange(held_, nullptr);  // a second run finds nothing to give back
        if (held && held->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) give_back(held);
    }

    static void* operator new(size_t size) { return give_back_blocks.take(size); }
    static void operator delete(void* block) { give_back_blocks.put(block); }

private:
    lease* held_;
};

std::shared_ptr<lent_frame_buffers> lent_frame_buffers::create() {
    return std::shared_ptr<lent_frame_buffers>(new lent_frame_buffers());
}

lent_frame_buffers::~lent_frame_buffers() = default;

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

lent_frame_buffers::lent lent_frame_buffers::take_delivered(libuvc::uvc_stream_handle* stream) {
    libuvc::page_buffer buffer = libuvc::uvc_stream_take_frame_buffer(stream);
    if (!buffer) return {};
    std::unique_ptr<lease> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_leases_.empty()) {
            held = std::move(spare_leases_.back());
            spare_leases_.pop_back();
        }
    }
    if (!held) held = std::make_unique<lease>();
    const uint8_t* bytes = buffer.get();
    held->buffer = std::move(buffer);
    held->pool = shared_from_this();
    return {bytes, give_back_call(held.release())};
}

void lent_frame_buffers::give_back(lease* returned) {
    std::unique_ptr<lease> held(returned);
    std::shared_ptr<lent_frame_buffers> pool = std::move(held->pool);  // perhaps the last reference
    pool->put_back(std::move(held));
}

void lent_frame_buffers::put_back(std::unique_ptr<lease> held) {
    libuvc::page_buffer oldest;  // beyond the free ones kept: unmapped once the lock is released
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() == max_free) {
        oldest = std::move(free_.front());
        free_.erase(free_.begin());
    }
    free_.push_back(std::move(held->buffer));
    spare_leases_.push_back(std::move(held));
}

}  // namespace liborvix::platform
