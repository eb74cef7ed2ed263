/*
 * Parses bag records directly in a mapped file or a decompressed chunk, checking each length
 * against the bytes that remain before using it. read_record returns pointers into the caller's
 * buffer, and content_of_chunk turns a chunk record into the bytes of its inner records, which can
 * be passed to read_record again. Those pointers are valid only while the mapping or buffer behind
 * them is. Malformed input ends in invalid(), which throws io_exception.
 */
#include "media/ros/bag-records.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "exceptions.h"

namespace liborvix {
namespace bag_records {

namespace {
constexpr uint64_t max_chunk_size = 1ull << 30;
// LZ4 cannot expand data beyond about this ratio, so a larger claimed size is refused before any
// memory is reserved for it.
constexpr uint64_t max_lz4_ratio = 255;
}  // namespace

void invalid(const std::string& what) { throw io_exception("Invalid file format, " + what); }

std::map<std::string, std::string> fields_of(const uint8_t* p, uint32_t size, uint64_t offset) {
    std::map<std::string, std::string> fields;
    for_each_field(p, size, offset, [&](std::string_view name, const uint8_t* value, uint32_t value_size) {
        fields[std::string(name)] = std::string(reinterpret_cast<const char*>(value), value_size);
    });
    return fields;
}

std::string record::text(const char* name) const {
    const auto value = find(name);
    if (!value) invalid(std::string("record at ") + std::to_string(offset) + " lacks the \"" + name + "\" field");
    return std::string(*value);
}

// The scan does not stop at the first match, which is how the last field of a name wins. The view
// points into the header and copies nothing.
std::optional<std::string_view> record::find(std::string_view name) const {
    std::optional<std::string_view> found;
    for_each_field(header, header_size, offset, [&](std::string_view field, const uint8_t* value, uint32_t size) {
        if (field == name) found = std::string_view(reinterpret_cast<const char*>(value), size);
    });
    return found;
}

// `offset` must not exceed `size`, or the unsigned subtractions wrap. Lengths are compared with
// what remains rather than added up, so a huge length cannot overflow. With a 30-byte header at
// offset 100, the header starts at 104, the data length at 134 and the data at 138.
record read_record(const uint8_t* base, uint64_t size, uint64_t offset) {
    record r{offset, nullptr, 0, nullptr, 0, 0};
    if (size - offset < 4) invalid("truncated record at " + std::to_string(offset));
    r.header_size = read_u32(base + offset);
    if (r.header_size > size - offset - 4) invalid("record header past the end at " + std::to_string(offset));
    r.header = base + offset + 4;
    // Walking the fields with an empty callback refuses a malformed header here, so later lookups
    // work on a header already checked.
    for_each_field(r.header, r.header_size, offset, [](std::string_view, const uint8_t*, uint32_t) {});
    const uint64_t data_at = offset + 4 + r.header_size;
    if (size - data_at < 4) invalid("truncated record at " + std::to_string(offset));
    r.data_size = read_u32(base + data_at);
    if (r.data_size > size - data_at - 4) invalid("record data past the end at " + std::to_string(offset));
    r.data = base + data_at + 4;
    r.end = data_at + 4 + r.data_size;
    return r;
}

lz4_decompressor::lz4_decompressor() {
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION)))
        throw io_exception("Cannot create an LZ4 decompression context");
}

lz4_decompressor::~lz4_decompressor() { LZ4F_freeDecompressionContext(context_); }

bool lz4_decompressor::decompress(const uint8_t* in, size_t in_size, uint8_t* out, size_t size) {
    // The context is reused between chunks, and the reset clears what a failed or unfinished frame
    // left in it.
    LZ4F_resetDecompressionContext(context_);
    size_t produced = 0;
    size_t consumed = 0;
    while (consumed < in_size) {
        size_t out_room = size - produced;
        size_t in_room = in_size - consumed;
        const size_t hint = LZ4F_decompress(context_, out + produced, &out_room, in + consumed, &in_room, nullptr);
        if (LZ4F_isError(hint)) return false;
        produced += out_room;
        consumed += in_room;
        if (hint == 0) break;                             // frame complete
        if (in_room == 0 && out_room == 0) return false;  // no progress: output full or input stuck
    }
    return produced == size;
}

chunk_content content_of_chunk(const record& chunk, lz4_decompressor& lz4, std::vector<uint8_t>& buffer) {
    const std::string compression = chunk.text("compression");
    const uint32_t size = chunk.fixed<uint32_t>("size");
    if (compression == "none") {
        if (size != chunk.data_size) invalid("chunk at " + std::to_string(chunk.offset) + " has a wrong size");
        return {chunk.data, size};
    }
    if (compression != "lz4") invalid("unsupported chunk compression \"" + compression + "\"");
    // The product is computed in 64 bits. 100 bytes of data may claim at most 25500.
    if (size > max_chunk_size || size > max_lz4_ratio * chunk.data_size)
        invalid("chunk at " + std::to_string(chunk.offset) + " claims an impossible size");
    // The buffer never shrinks, so bytes of an earlier chunk may lie beyond `size`. The next
    // compressed chunk overwrites the content returned here.
    if (buffer.size() < size) buffer.resize(size);
    if (!lz4.decompress(chunk.data, chunk.data_size, buffer.data(), size))
        invalid("chunk at " + std::to_string(chunk.offset) + " does not decompress to its size");
    return {buffer.data(), size};
}

std::string compose_record(std::vector<std::pair<std::string, std::string>> fields, std::string_view data) {
    std::sort(fields.begin(), fields.end());
    std::string header;
    for (const auto& [name, value] : fields) {
        // The length counts the "=" but not its own four bytes: "op" with a one-byte value has
        // length 4 and takes 8 bytes.
        const uint32_t length = static_cast<uint32_t>(name.size() + 1 + value.size());
        header += field_value(length) + name + "=" + value;
    }
    return field_value(static_cast<uint32_t>(header.size())) + header +
           field_value(static_cast<uint32_t>(data.size())) + std::string(data);
}

mapped_file::mapped_file(const std::string& path) {
    owned_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (owned_fd_ < 0) throw io_exception("Error opening file: " + path);
    map(owned_fd_, path);
}

// owned_fd_ stays -1 here, so neither a failure nor the destructor closes the caller's descriptor.
mapped_file::mapped_file(int fd) { map(fd, "descriptor " + std::to_string(fd)); }

void mapped_file::map(int fd, const std::string& name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed by
        // hand.
        if (owned_fd_ >= 0) ::close(owned_fd_);
        throw io_exception("Error opening file: " + name);
    }
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a zero length, so an empty file is left with null data and size 0.
    if (!size_) return;
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
        if (owned_fd_ >= 0) ::close(owned_fd_);
        throw io_exception("Error reading file: " + name);
    }
    data_ = static_cast<const uint8_t*>(mapped);
}

mapped_file::~mapped_file() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
    if (owned_fd_ >= 0) ::close(owned_fd_);
}

}  // namespace bag_records
}  // namespace liborvix
