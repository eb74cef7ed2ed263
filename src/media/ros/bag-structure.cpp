/*
 * Walks a mapped bag once from front to back and throws at the first thing that disagrees with
 * what came before. The bag header gives the index position and the counts to expect; chunks are
 * then unpacked and their messages noted by offset, index records are held against the chunk
 * walked last, and chunk information against the index entries gathered for its chunk. The totals
 * are compared after the last record. Messages reach the visitor during the walk, so it may have
 * seen some of a file that is refused later.
 */
#include "media/ros/bag-structure.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "exceptions.h"
#include "media/ros/bag-records.h"

namespace liborvix {

namespace {

using namespace bag_records;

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
    // Moving out of the shared pointer leaves it null, so a second walk starting meanwhile finds
    // nothing there and makes a scratch of its own. The lock covers the handover and not the walk,
    // so walks on different threads do not wait for each other's files.
    scratch_lease() {
        std::lock_guard<std::mutex> lock(mutex());
        scratch_ = std::move(kept());
        if (!scratch_) scratch_ = std::make_unique<chunk_scratch>();
    }
    ~scratch_lease() {
        if (scratch_->chunk.capacity() > max_kept_chunk_buffer) scratch_->chunk = {};
        std::lock_guard<std::mutex> lock(mutex());
        // Of two walks that overlapped, the first to finish puts its scratch back; the other finds
        // the place taken, and its scratch is freed with the member after the lock is released.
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

// Meant for one run per object: run() adds to the tables and counters without clearing them. The
// file and the visitor are held by reference, so both must outlive the walk.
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
            // Noted in rising order, which the binary search for the index position relies on.
            record_starts_.push_back(offset);
            switch (r.op()) {
                case op_chunk: on_chunk(r); break;
                case op_index: on_index(r); break;
                // From index_pos onwards a connection record counts as part of the index section.
                // In an unindexed bag index_pos is 0, which every offset would reach, hence the
                // second test.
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

        // An offset must hit the start of a message record exactly: with messages at 120 and 300,
        // a search for 200 stops at 300, which is not equal, and gives null. The list is in order
        // because on_chunk appends while moving forward.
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

    // Unpacks the chunk into the walk's scratch and steps through the records inside. Connections
    // are kept for the whole file, so a message may use one defined in an earlier chunk, but not
    // one that comes later.
    void on_chunk(const record& r) {
        const chunk_content inner_records = content_of_chunk(r, scratch_->lz4, scratch_->chunk);
        const uint8_t* content = inner_records.data;
        const uint32_t size = inner_records.size;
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
                // The topic and type refer to strings of this walk and the body points into the
                // chunk's content, so a visitor that wants to keep them must copy them before it
                // returns.
                if (visit_)
                    visit_({connection, known->second.topic, known->second.type,
                            static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32), inner.data,
                            inner.data_size});
            } else {
                invalid("unexpected record kind in chunk at " + std::to_string(r.offset));
            }
            at = inner.end;
        }
        // Keyed by the chunk's position in the file, which is how chunk information names it. The
        // pointer taken next stays good while later chunks are added, as std::map does not move
        // its elements.
        chunks_[r.offset] = std::move(chunk);
        last_chunk_ = &chunks_[r.offset];
    }

    // Index records do not say which chunk they belong to: they are taken for the last one walked,
    // so they must come before the next chunk. Several for one connection add up.
    void on_index(const record& r) {
        if (!last_chunk_) invalid("index record before any chunk at " + std::to_string(r.offset));
        if (r.fixed<uint32_t>("ver") != 1) invalid("unsupported index version at " + std::to_string(r.offset));
        const uint32_t connection = r.fixed<uint32_t>("conn");
        const uint32_t count = r.fixed<uint32_t>("count");
        // Multiplied in 64 bits: a count of 357913942 times 12 is 4294967304, which 32 bits would
        // cut to 8, and the loop below would then run far past the data.
        if (static_cast<uint64_t>(count) * 12 != r.data_size)
            invalid("index record at " + std::to_string(r.offset) + " does not hold its count");
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = r.data + i * 12;  // seconds, nanoseconds, offset in the chunk
            const message_place* message = last_chunk_->message_at(read_u32(entry + 8));
            if (!message || message->connection != connection)
                invalid("index entry at " + std::to_string(r.offset) + " points at no message of its connection");
            // Joined the way the message's time was read, so that one comparison covers both
            // words: 5 seconds and 7 nanoseconds give 5 + 7 * 2^32 = 30064771077.
            const uint64_t time = read_u32(entry) | static_cast<uint64_t>(read_u32(entry + 4)) << 32;
            if (message->time != time)
                invalid("index entry at " + std::to_string(r.offset) + " differs in time from its message");
        }
        // An index record with no entries still creates a count of 0 here, and the chunk
        // information must then list that connection too.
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
            // Copied, since the record may lie in the chunk buffer, which is reused for later
            // chunks.
            std::string header(reinterpret_cast<const char*>(r.data), r.data_size);
            connection_state state{r.text("topic"), std::move(header), std::move(type)};
            known = connections_.emplace(connection, std::move(state)).first;
        } else if (!known->second.same_header(r) || r.text("topic") != known->second.topic) {
            invalid("connection " + std::to_string(connection) + " (topic \"" + known->second.topic +
                    "\") differs between its copies in the file");
        }
        (in_index_section ? known->second.in_index_section : known->second.in_chunk) = true;
        // Counts records and not distinct connections: two copies of one connection in the index
        // section count as 2 against conn_count.
        if (in_index_section) ++index_connections_;
    }

    // The chunk must already have been walked and its index records read, as the counts are
    // compared with what has been gathered up to this point.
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
        // Comparing the maps asks for the same connections as well as the same counts, so one left
        // out on either side fails.
        if (counts != chunk->second.indexed)
            invalid("chunk information at " + std::to_string(r.offset) + " does not match the chunk's index");
        ++chunk_infos_;
    }

    void check_index_section() {
        if (index_pos_ == 0) return;  // unindexed: the bag library refuses it itself
        // With no connections and no chunks the index section is empty and its position is the end
        // of the file, where no record starts, so this case is let past the search below.
        const bool empty_index_at_the_end = index_pos_ == file_.size() && connection_count_ == 0 && chunk_count_ == 0;
        if (!empty_index_at_the_end && !std::binary_search(record_starts_.begin(), record_starts_.end(), index_pos_))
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
