// The coded-light camera's vendor metadata: a 132-byte block after the 12-byte UVC payload
// header, one layout for depth frames and one for colour frames, and the parser of one of its
// fields. Only the fields the library reports are named; the rest is padding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "exceptions.h"
#include "frame.h"
#include "metadata-parsers.h"

namespace liborvix {

#pragma pack(push, 1)
struct md_mq210_depth {
    uint8_t unread_0[6];
    uint32_t frame_counter;  // 6
    uint8_t unread_10[26];
    uint16_t exposure_time;  // 36, in hundredths of the reported value
    uint8_t unread_38[5];
    uint16_t frame_rate;  // 43, on an odd offset
    uint8_t unread_45[87];
};

struct md_mq210_rgb {
    uint8_t unread_0[6];
    uint32_t frame_counter;  // 6
    uint8_t unread_10[14];
    uint8_t auto_exposure_mode;  // 24, 1 = manual
    uint8_t unread_25;
    uint8_t gain;  // 26
    uint8_t unread_27[17];
    uint16_t frame_rate;  // 44
    uint8_t unread_46[2];
    uint16_t exposure_time;      // 48
    uint16_t color_temperature;  // 50
    uint16_t sensor_timestamp;   // 52
    uint8_t unread_54[78];
};
#pragma pack(pop)
static_assert(sizeof(md_mq210_depth) == 132, "the coded-light depth block is 132 bytes");
static_assert(sizeof(md_mq210_rgb) == 132, "the coded-light colour block is 132 bytes");

// Where the vendor block starts in a frame's metadata, and the metadata a frame needs to carry it.
constexpr size_t mq210_md_block_offset = 12;
constexpr size_t mq210_md_full_size = mq210_md_block_offset + 132;

// One field of a coded-light vendor block. The block carries no id or flags: a frame has it
// when its metadata is long enough.
template <class S, class Attribute>
class md_mq210_attribute_parser : public md_attribute_parser_base {
public:
    md_mq210_attribute_parser(Attribute S::*attribute, uint64_t offset, attrib_modifier modifier)
        : attribute_(attribute), offset_(offset), modifier_(std::move(modifier)) {}

    long long get(const frame& frm) const override {
        if (!supports(frm)) throw invalid_value_exception("Metadata is not available");
        S block;
        std::memcpy(&block, frm.additional_data.metadata_blob.data() + offset_, sizeof(S));
        const auto raw = static_cast<long long>(read_packed_field(block, attribute_));
        return modifier_ ? modifier_(raw) : raw;
    }

    bool supports(const frame& frm) const override {
        const uint64_t size = frm.additional_data.metadata_size;
        return size >= mq210_md_full_size && offset_ <= size && sizeof(S) <= size - offset_;
    }

private:
    Attribute S::*attribute_;
    uint64_t offset_;
    attrib_modifier modifier_;
};

template <class S, class Attribute>
std::shared_ptr<md_attribute_parser_base> make_mq210_attribute_parser(Attribute S::*attribute, uint64_t offset,
                                                                      attrib_modifier modifier = nullptr) {
    return std::make_shared<md_mq210_attribute_parser<S, Attribute>>(attribute, offset, std::move(modifier));
}

// The presentation time, in ticks of 10 ns, as whole milliseconds.
inline long long mq210_ticks_to_ms(const long long& ticks) {
    return truncate_to_integer(static_cast<double>(ticks) * 0.00001);
}

}  // namespace liborvix
