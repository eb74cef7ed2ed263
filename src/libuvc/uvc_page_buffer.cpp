/*
 * Backs page_buffer with private anonymous mappings: a size of 0 or a refused mapping leaves it
 * empty, and reset() can be repeated.
 */
#include "libuvc/uvc_page_buffer.h"

#include <sys/mman.h>

namespace liborvix::libuvc {

page_buffer::page_buffer(size_t size) {
    if (size == 0) return;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    data_ = static_cast<uint8_t*>(mapped);
    size_ = size;
}

void page_buffer::reset() {
    if (data_) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace liborvix::libuvc
