#include "media/ros/bag-structure.h"

#include <fcntl.h>
#include <lz4frame.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "exceptions.h"

namespace liborvix {

namespace {

constexpr char version_line[] = "#ROSBAG V2.0\n";
constexpr size_t version_line_size = sizeof(version_line) - 1;
constexpr uint64_t max_chunk_size = 1ull << 30;
constexpr uint64_t max_lz4_ratio = 255;

enum op_code : uint8_t {
    op_message = 0x02,
    op_bag_header = 0x03,
    op_index = 0x04,
    op_chunk = 0x05,
    op_chunk_info = 0x06,
    op_connection = 0x07,
};

[[noreturn]] void invalid(const std::string& what) { throw io_exception("Invalid file format, " + what); }

// The file mapped read-only for the walk.
class mapped_file {
public:
    explicit mapped_file(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw io_exception("Error opening file: " + path);
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw io_exception("Error opening file: " + path);
        size_ = static_cast<size_t>(st.st_size);
        if (size_) {
            void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
            if (map == MAP_FAILED) throw io_exception("Error reading file: " + path);
            data_ = static_cast<const uint8_t*>(map);
        }
    }
    ~mapped_file() {
        if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

uint32_t read_u32(const uint8_t* p) {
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
std::map<std::string, std::string> fields_of(const uint8_t* p, uint32_t size, uint64_t offset) {
    std::map<std::string, std::string> fields;
    for_each_field(p, size, offset, [&](std::string_view name, const uint8_t* value, uint32_t value_size) {
        fields[std::string(name)] = std::string(reinterpret_cast<const char*>(value), value_size);
    });
    return fields;
}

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
    std::string text(const char* name) const {
        const auto value = find(name);
        if (!value) invalid(std::string("record at ") + std::to_string(offset) + " lacks the \"" + name + "\" field");
        return std::string(*value);
    }
    bool has(const char* name) const { return find(name).has_value(); }

private:
    // The value of the last field of the name: a later field replaces an earlier one.
    std::optional<std::string_view> find(std::string_view name) const {
        std::optional<std::string_view> found;
        for_each_field(header, header_size, offset, [&](std::string_view field, const uint8_t* value, uint32_t size) {
            if (field == name) found = std::string_view(reinterpret_cast<const char*>(value), size);
        });
        return found;
    }
};

// The record at `offset` of a buffer of `size` bytes.
record read_record(const uint8_t* base, uint64_t size, uint64_t offset) {
    record r{offset, nullptr, 0, nullptr, 0, 0};
    if (size - offset < 4) invalid("truncated record at " + std::to_string(offset));
    r.header_size = read_u32(base + offset);
    if (r.header_size > size - offset - 4) invalid("record header past the end at " + std::to_string(offset));
    r.header = base + offset + 4;
    for_each_field(r.header, r.header_size, offset, [](std::string_view, const uint8_t*, uint32_t) {});
    const uint64_t data_at = offset + 4 + r.header_size;
    if (size - data_at < 4) invalid("truncated record at " + std::to_string(offset));
    r.data_size = read_u32(base + data_at);
    if (r.data_size > size - data_at - 4) invalid("record data past the end at " + std::to_string(offset));
    r.data = base + data_at + 4;
    r.end = data_at + 4 + r.data_size;
    return r;
}

class lz4_decompressor {
public:
    lz4_decompressor() {
        if (LZ4F_isError(LZ4F_createDecompressionContext(&context_, LZ4F_VERSION)))
            throw io_exception("Cannot create an LZ4 decompression context");
    }
    ~lz4_decompressor() { LZ4F_freeDecompressionContext(context_); }
    lz4_decompressor(const lz4_decompressor&) = delete;
    lz4_decompressor& operator=(const lz4_decompressor&) = delete;

    // Exactly `size` bytes out of the frame, or false.
    bool decompress(const uint8_t* in, size_t in_size, uint8_t* out, size_t size) {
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
            if (hint == 0) break;                       // frame complete
            if (in_room == 0 && out_room == 0) return false;  // no progress: output full or input stuck
        }
        return produced == size;
    }

private:
    LZ4F_dctx* context_ = nullptr;
};

// What chunks are decompressed with, kept from one walk to the next: a new context allocates its
// block buffers afresh and a new chunk buffer is cleared before use, which costs more than walking
// a small file.
struct chunk_scratch {
    lz4_decompressor lz4;
    std::vector<uint8_t> chunk;  // only grows, up to what is kept
};
constexpr size_t max_kept_chunk_buffer = 16u << 20;

// The scratch of one walk: the one kept, unless a walk on another thread has it.
class scratch_lease {
public:
    scratch_lease() {
        std::lock_guard<std::mutex> lock(mutex());
        scratch_ = std::move(kept());
        if (!scratch_) scratch_ = std::make_unique<chunk_scratch>();
    }
    ~scratch_lease() {
        if (scratch_->chunk.capacity() > max_kept_chunk_buffer) scratch_->chunk = {};
        std::lock_guard<std::mutex> lock(mutex());
        if (!kept()) kept() = std::move(scratch_);
    }
    scratch_lease(const scratch_lease&) = delete;
    scratch_lease& operator=(const scratch_lease&) = delete;

    chunk_scratch* operator->() const { return scratch_.get(); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::unique_ptr<chunk_scratch>& kept() {
        static std::unique_ptr<chunk_scratch> scratch;
        return scratch;
    }

    std::unique_ptr<chunk_scratch> scratch_;
};

class structure_walk {
public:
    structure_walk(const mapped_file& file, const std::function<void(const bag_message_record&)>& visit)
        : file_(file), visit_(visit) {}

    void run() {
        const uint8_t* base = file_.data();
        const uint64_t size = file_.size();
        if (size < version_line_size || std::memcmp(base, version_line, version_line_size) != 0)
            invalid("the file does not begin with \"#ROSBAG V2.0\"");
        uint64_t offset = version_line_size;
        const record header = read_record(base, size, offset);
        if (header.has("encryptor")) throw io_exception("Encrypted recording files are not supported");
        if (header.op() != op_bag_header) invalid("the first record is not the bag header");
        index_pos_ = header.fixed<uint64_t>("index_pos");
        connection_count_ = header.fixed<uint32_t>("conn_count");
        chunk_count_ = header.fixed<uint32_t>("chunk_count");
        offset = header.end;

        while (offset < size) {
            const record r = read_record(base, size, offset);
            record_starts_.push_back(offset);
            switch (r.op()) {
                case op_chunk: on_chunk(r); break;
                case op_index: on_index(r); break;
                case op_connection: on_connection(r, offset >= index_pos_ && index_pos_ != 0); break;
                case op_chunk_info: on_chunk_info(r); break;
                default: invalid("unexpected record kind " + std::to_string(r.op()) + " at " + std::to_string(offset));
            }
            offset = r.end;
        }
        check_index_section();
    }

private:
    struct message_place {
        uint32_t connection;
        uint64_t time;  // seconds in the low half, nanoseconds in the high half, as in the file
    };
    struct chunk_record {
        std::vector<std::pair<uint32_t, message_place>> messages;  // by offset in the chunk, ascending

        const message_place* message_at(uint32_t offset) const {
            auto at = std::lower_bound(messages.begin(), messages.end(), offset,
                                       [](const auto& message, uint32_t o) { return message.first < o; });
            return at != messages.end() && at->first == offset ? &at->second : nullptr;
        }
        std::map<uint32_t, uint32_t> indexed;        // connection -> index entries
    };
    // What the first copy of a connection record says (its topic, then its header: type, MD5 sum,
    // definition, ...); every copy of a connection must say the same.
    struct connection_state {
        std::string topic;
        std::string header;  // as the file holds it
        std::string type;    // of the header, for the visitor
        bool in_chunk = false;
        bool in_index_section = false;

        // Copies are mostly byte for byte the same; others are compared field by field.
        bool same_header(const record& copy) const {
            if (copy.data_size == header.size() && std::memcmp(copy.data, header.data(), header.size()) == 0)
                return true;
            const auto fields = fields_of(copy.data, copy.data_size, copy.offset);
            return fields == fields_of(reinterpret_cast<const uint8_t*>(header.data()),
                                       static_cast<uint32_t>(header.size()), copy.offset);
        }
    };

    void on_chunk(const record& r) {
        const std::string compression = r.text("compression");
        const uint32_t size = r.fixed<uint32_t>("size");
        const uint8_t* content = r.data;
        if (compression == "none") {
            if (size != r.data_size) invalid("chunk at " + std::to_string(r.offset) + " has a wrong size");
        } else if (compression == "lz4") {
            if (size > max_chunk_size || size > max_lz4_ratio * r.data_size)
                invalid("chunk at " + std::to_string(r.offset) + " claims an impossible size");
            auto& buffer = scratch_->chunk;
            if (buffer.size() < size) buffer.resize(size);
            if (!scratch_->lz4.decompress(r.data, r.data_size, buffer.data(), size))
                invalid("chunk at " + std::to_string(r.offset) + " does not decompress to its size");
            content = buffer.data();
        } else {
            invalid("unsupported chunk compression \"" + compression + "\"");
        }
        chunk_record chunk;
        uint64_t at = 0;
        while (at < size) {
            const record inner = read_record(content, size, at);
            if (inner.op() == op_connection) {
                on_connection(inner, false);
            } else if (inner.op() == op_message) {
                const uint32_t connection = inner.fixed<uint32_t>("conn");
                const uint64_t time = inner.fixed<uint64_t>("time");
                auto known = connections_.find(connection);
                if (known == connections_.end())
                    invalid("message of an unknown connection in chunk at " + std::to_string(r.offset));
                chunk.messages.push_back({static_cast<uint32_t>(at), {connection, time}});
                if (visit_)
                    visit_({connection, known->second.topic, known->second.type,
                            static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32), inner.data,
                            inner.data_size});
            } else {
                invalid("unexpected record kind in chunk at " + std::to_string(r.offset));
            }
            at = inner.end;
        }
        chunks_[r.offset] = std::move(chunk);
        last_chunk_ = &chunks_[r.offset];
    }

    void on_index(const record& r) {
        if (!last_chunk_) invalid("index record before any chunk at " + std::to_string(r.offset));
        if (r.fixed<uint32_t>("ver") != 1) invalid("unsupported index version at " + std::to_string(r.offset));
        const uint32_t connection = r.fixed<uint32_t>("conn");
        const uint32_t count = r.fixed<uint32_t>("count");
        if (static_cast<uint64_t>(count) * 12 != r.data_size)
            invalid("index record at " + std::to_string(r.offset) + " does not hold its count");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = r.data + i * 12;  // seconds, nanoseconds, offset in the chunk
            const message_place* message = last_chunk_->message_at(read_u32(entry + 8));
            if (!message || message->connection != connection)
                invalid("index entry at " + std::to_string(r.offset) + " points at no message of its connection");
            const uint64_t time = read_u32(entry) | static_cast<uint64_t>(read_u32(entry + 4)) << 32;
            if (message->time != time)
                invalid("index entry at " + std::to_string(r.offset) + " differs in time from its message");
        }
        last_chunk_->indexed[connection] += count;
    }

    // The bag library reads connections from the index section and messages from the chunks: a
    // copy that disagrees with the others would play the chunk's messages under another name.
    void on_connection(const record& r, bool in_index_section) {
        const uint32_t connection = r.fixed<uint32_t>("conn");
        auto known = connections_.find(connection);
        if (known == connections_.end()) {
            std::string type;
            for_each_field(r.data, r.data_size, r.offset, [&](std::string_view name, const uint8_t* value, uint32_t n) {
                if (name == "type") type.assign(reinterpret_cast<const char*>(value), n);
            });
            std::string header(reinterpret_cast<const char*>(r.data), r.data_size);
            connection_state state{r.text("topic"), std::move(header), std::move(type)};
            known = connections_.emplace(connection, std::move(state)).first;
        } else if (!known->second.same_header(r) || r.text("topic") != known->second.topic) {
            invalid("connection " + std::to_string(connection) + " (topic \"" + known->second.topic +
                    "\") differs between its copies in the file");
        }
        (in_index_section ? known->second.in_index_section : known->second.in_chunk) = true;
        if (in_index_section) ++index_connections_;
    }

    void on_chunk_info(const record& r) {
        if (r.fixed<uint32_t>("ver") != 1) invalid("unsupported chunk information version at " + std::to_string(r.offset));
        const uint64_t chunk_pos = r.fixed<uint64_t>("chunk_pos");
        r.fixed<uint64_t>("start_time");
        r.fixed<uint64_t>("end_time");
        const uint32_t count = r.fixed<uint32_t>("count");
        if (static_cast<uint64_t>(count) * 8 != r.data_size)
            invalid("chunk information at " + std::to_string(r.offset) + " does not hold its count");
        auto chunk = chunks_.find(chunk_pos);
        if (chunk == chunks_.end()) invalid("chunk information at " + std::to_string(r.offset) + " names no chunk");
        std::map<uint32_t, uint32_t> counts;
        for (uint32_t i = 0; i < count; ++i) counts[read_u32(r.data + i * 8)] = read_u32(r.data + i * 8 + 4);
        if (counts != chunk->second.indexed)
            invalid("chunk information at " + std::to_string(r.offset) + " does not match the chunk's index");
        ++chunk_infos_;
    }

    void check_index_section() {
        if (index_pos_ == 0) return;  // unindexed: the bag library refuses it itself
        if (!std::binary_search(record_starts_.begin(), record_starts_.end(), index_pos_))
            invalid("the index position is no record");
        if (index_connections_ != connection_count_ || chunk_infos_ != chunk_count_)
            invalid("the index does not hold the counts of the bag header");
        for (const auto& [id, connection] : connections_)
            if (connection.in_chunk && !connection.in_index_section)
                invalid("connection " + std::to_string(id) + " is missing from the index section");
    }

    const mapped_file& file_;
    const std::function<void(const bag_message_record&)>& visit_;
    scratch_lease scratch_;
    std::map<uint32_t, connection_state> connections_;
    std::map<uint64_t, chunk_record> chunks_;
    chunk_record* last_chunk_ = nullptr;
    std::vector<uint64_t> record_starts_;  // ascending
    uint64_t index_pos_ = 0;
    uint32_t connection_count_ = 0;
    uint32_t chunk_count_ = 0;
    uint32_t index_connections_ = 0;
    uint32_t chunk_infos_ = 0;
};

}  // namespace

void check_bag_structure(const std::string& path, const std::function<void(const bag_message_record&)>& visit_message) {
    mapped_file file(path);
    structure_walk(file, visit_message).run();
}

}  // namespace liborvix
