// Fuzz target: one message body through the layout walk and, when it fits, the decoder of its
// type. The first byte picks the type; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/bag_message_types.h"

using namespace liborvix;

namespace {

template <class T>
void decode(uint8_t* body, uint32_t size) {
    if (!body_fits(layout_of<T>::value, body, size)) return;
    T msg;
    ros::serialization::IStream stream(body, size);
    ros::serialization::deserialize(stream, msg);  // must neither overrun nor allocate what the body lacks
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> body(data + 1, data + size);
    uint8_t* p = body.data();
    const uint32_t n = static_cast<uint32_t>(body.size());
    const auto layout = static_cast<message_layout>(data[0] % ox2_fuzz::layout_count);
    ox2_fuzz::for_layout(layout, [&](auto type) { decode<typename decltype(type)::type>(p, n); });
    if (layout == message_layout::image) decode<image_of_frame>(p, n);  // the reader's image, pixels in place
    return 0;
}
