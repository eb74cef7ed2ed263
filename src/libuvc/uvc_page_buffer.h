// A large byte buffer straight from the kernel's page allocator.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

namespace liborvix::libuvc {

// Stream buffers are megabytes each. From the heap, the first one freed raises the allocator's
// mmap threshold; later ones then come from per-thread arenas and stay resident after their
// stream closes, so a camera opened again and again grows the process. Mapped pages go back to
// the system when the buffer goes, and become resident only as frames touch them.
class page_buffer {
public:
    page_buffer() = default;
    // Empty when the system refuses the mapping.
    explicit page_buffer(size_t size);
    ~page_buffer() { reset(); }
    page_buffer(page_buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    page_buffer& operator=(page_buffer&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    page_buffer(const page_buffer&) = delete;
    page_buffer& operator=(const page_buffer&) = delete;

    uint8_t* get() const { return data_; }
    size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }
    void reset();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace liborvix::libuvc
