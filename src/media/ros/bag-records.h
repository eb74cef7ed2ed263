// The records of a ROS bag 2.0 file as they stand in it: reading them in place without trusting
// any length, and writing the few the library composes itself.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <lz4frame.h>

namespace liborvix {
namespace bag_records {

constexpr char version_line[] = "#ROSBAG V2.0\n";
constexpr size_t version_line_size = sizeof(version_line) - 1;
// The bag header record is padded to this many bytes of header and data; chunks follow it.
constexpr uint32_t bag_header_padded_size = 4096;
constexpr uint64_t first_record_offset = version_line_size + 8 + bag_header_padded_size;

enum op_code : uint8_t {
    op_message = 0x02,
    op_bag_header = 0x03,
    op_index = 0x04,
    op_chunk = 0x05,
    op_chunk_info = 0x06,
    op_connection = 0x07,
};

// io_exception "Invalid file format, " + what.
[[noreturn]] void invalid(const std::string& what);

inline uint32_t read_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Calls f(name, value, value size) for each field of a header, in order: each a uint32 length and
// "name=value", all inside the header; a malformed field is refused.
template <class F>
void for_each_field(const uint8_t* p, uint32_t size, uint64_t offset, F&& f) {
    uint32_t at = 0;
    while (at < size) {
        if (size - at < 4) invalid("truncated header field in record at " + std::to_string(offset));
        const uint32_t length = read_u32(p + at);
        at += 4;
        if (length > size - at) invalid("header field past its header in record at " + std::to_string(offset));
        const uint8_t* field = p + at;
        const void* equals = std::memchr(field, '=', length);
        if (!equals) invalid("header field without a name in record at " + std::to_string(offset));
        const uint32_t name_size = static_cast<uint32_t>(static_cast<const uint8_t*>(equals) - field);
        f(std::string_view(reinterpret_cast<const char*>(field), name_size), field + name_size + 1,
          length - name_size - 1);
        at += length;
    }
}

// A header's fields by name, where a later field of a name replaces an earlier one.
std::map<std::string, std::string> fields_of(const uint8_t* p, uint32_t size, uint64_t offset);

// A record: its header (well-formed, looked up in place: records hold a few fields) and where
// its data lies.
struct record {
    uint64_t offset;
    const uint8_t* header;
    uint32_t header_size;
    const uint8_t* data;
    uint32_t data_size;
    uint64_t end;

    uint8_t op() const { return fixed<uint8_t>("op"); }

    template <class T>
    T fixed(const char* name) const {
        const auto value = find(name);
        if (!value || value->size() != sizeof(T))
            invalid(std::string("record at ") + std::to_string(offset) + " lacks a well-formed \"" + name + "\" field");
        T v;
        std::memcpy(&v, value->data(), sizeof(T));
        return v;
    }
    std::string text(const char* name) const;
    bool has(const char* name) const { return find(name).has_value(); }

private:
    // The value of the last field of the name: a later field replaces an earlier one.
    std::optional<std::string_view> find(std::string_view name) const;
};

// The record at `offset` of a buffer of `size` bytes; refused unless whole and inside it.
record read_record(const uint8_t* base, uint64_t size, uint64_t offset);

class lz4_decompressor {
public:
    lz4_decompressor();
    ~lz4_decompressor();
    lz4_decompressor(const lz4_decompressor&) = delete;
    lz4_decompressor& operator=(const lz4_decompressor&) = delete;

    // Exactly `size` bytes out of the frame, or false.
    bool decompress(const uint8_t* in, size_t in_size, uint8_t* out, size_t size);

private:
    LZ4F_dctx* context_ = nullptr;
};

// The records inside a chunk record ("none" or "lz4"): its data itself, or its data decompressed
// into `buffer`, which grows as needed. Refuses a chunk that does not decompress to its size.
struct chunk_content {
    const uint8_t* data;
    uint32_t size;
};
chunk_content content_of_chunk(const record& chunk, lz4_decompressor& lz4, std::vector<uint8_t>& buffer);

// A record as the bag library writes it: the fields in name order, then the data.
std::string compose_record(std::vector<std::pair<std::string, std::string>> fields, std::string_view data);
// The bytes of a fixed-size field value.
template <class T>
std::string field_value(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
}

// A file mapped read-only, from its path or from a descriptor (which stays the caller's).
class mapped_file {
public:
    explicit mapped_file(const std::string& path);
    explicit mapped_file(int fd);
    ~mapped_file();
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void map(int fd, const std::string& name);

    int owned_fd_ = -1;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace bag_records
}  // namespace liborvix
