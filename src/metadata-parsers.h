// Metadata parsers: each reads one value of a frame's metadata, from the UVC payload header, a
// validated vendor block, or the frame's own additional data. Parsers are immutable and shared;
// a read is a fixed-offset fetch from the frame's own bytes and allocates nothing.
#pragma once
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "backend.h"
#include "exceptions.h"
#include "frame.h"
#include "log.h"
#include "metadata-parser.h"
#include "metadata.h"

namespace liborvix {

// Applied to a raw value before a parser returns it.
using attrib_modifier = std::function<long long(const long long&)>;

// A field of a packed record, read byte-wise: packed fields may sit at any address.
template <class S, class Attribute>
Attribute read_packed_field(const S& record, Attribute S::*field) {
    Attribute value;
    std::memcpy(&value, &(record.*field), sizeof(Attribute));
    return value;
}

// A field of a vendor block of type S, valid when the block has the expected type and size, lies
// wholly within the metadata received, and has the field's flag bit set.
template <class S, class Attribute, class Flag>
class md_attribute_parser : public md_attribute_parser_base {
public:
    md_attribute_parser(Attribute S::*attribute_name, Flag flag, size_t offset, attrib_modifier mod)
        : attribute_(attribute_name), flag_(flag), offset_(offset), modifier_(std::move(mod)) {}

    long long get(const frame& frm) const override {
        S block;
        if (!read_valid_block(frm, block)) throw invalid_value_exception("metadata not available");
        const auto raw = static_cast<long long>(read_packed_field(block, attribute_));
        return modifier_ ? modifier_(raw) : raw;
    }

    bool supports(const frame& frm) const override {
        S block;
        return read_valid_block(frm, block);
    }

private:
    bool read_valid_block(const frame& frm, S& block) const {
        const auto& data = frm.additional_data;
        // Never read past the bytes the camera actually sent.
        if (offset_ > data.metadata_size || sizeof(S) > data.metadata_size - offset_) return false;
        std::memcpy(&block, data.metadata_blob.data() + offset_, sizeof(S));
        return is_attribute_valid(block);
    }

    bool is_attribute_valid(const S& block) const {
        constexpr uint32_t expected = md_block_traits<S>::type;
        if (block.header.md_type_id != expected || block.header.md_size != sizeof(S)) {
            LOG_DEBUG("Metadata mismatch - actual: " << md_type_text(block.header.md_type_id) << ", expected: "
                                                     << md_type_text(expected) << "(0x" << std::hex << expected << ")");
            return false;
        }
        if (block.flags & static_cast<uint32_t>(flag_)) return true;
        LOG_DEBUG("Metadata attribute No: " << static_cast<unsigned long long>(read_packed_field(block, attribute_))
                                            << "is not active");
        return false;
    }

    Attribute S::*attribute_;
    Flag flag_;
    size_t offset_;
    attrib_modifier modifier_;
};

template <class S, class Attribute, class Flag>
std::shared_ptr<md_attribute_parser_base> make_attribute_parser(Attribute S::*attribute, Flag flag, size_t offset,
                                                                attrib_modifier mod = nullptr) {
    return std::make_shared<md_attribute_parser<S, Attribute, Flag>>(attribute, flag, offset, std::move(mod));
}

// A field of the UVC payload header that starts the metadata; present with 12 or more bytes.
template <class S, class Attribute>
class md_uvc_header_parser : public md_attribute_parser_base {
public:
    md_uvc_header_parser(Attribute S::*attribute_name, attrib_modifier mod)
        : attribute_(attribute_name), modifier_(std::move(mod)) {}

    long long get(const frame& frm) const override {
        if (!supports(frm)) throw invalid_value_exception("UVC header is not available");
        S header;
        std::memcpy(&header, frm.additional_data.metadata_blob.data(), sizeof(S));
        const auto raw = static_cast<long long>(read_packed_field(header, attribute_));
        return modifier_ ? modifier_(raw) : raw;
    }

    bool supports(const frame& frm) const override { return frm.additional_data.metadata_size >= sizeof(S); }

private:
    Attribute S::*attribute_;
    attrib_modifier modifier_;
};

template <class S, class Attribute>
std::shared_ptr<md_attribute_parser_base> make_uvc_header_parser(Attribute S::*attribute,
                                                                 attrib_modifier mod = nullptr) {
    return std::make_shared<md_uvc_header_parser<S, Attribute>>(attribute, std::move(mod));
}

// Truncation toward zero, saturating where a double does not fit (and 0 for NaN).
inline long long truncate_to_integer(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9.2233720368547758e18) return std::numeric_limits<long long>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(value);
}

// A field of the frame's own additional data (the backend timestamp, a flag).
template <class Attribute>
class md_additional_parser : public md_attribute_parser_base {
public:
    explicit md_additional_parser(Attribute frame_additional_data::*attribute_name) : attribute_(attribute_name) {}

    long long get(const frame& frm) const override { return to_value(frm.additional_data.*attribute_); }
    bool supports(const frame&) const override { return true; }

private:
    static long long to_value(bool value) { return value ? 1 : 0; }
    static long long to_value(double value) { return truncate_to_integer(value); }

    Attribute frame_additional_data::*attribute_;
};

// The host time at which the frame arrived.
class md_time_of_arrival_parser : public md_attribute_parser_base {
public:
    long long get(const frame& frm) const override { return truncate_to_integer(frm.get_frame_system_time()); }
    bool supports(const frame&) const override { return true; }
};

}  // namespace liborvix
