/*
 * Completes an unfinished bag in place, through its descriptor. salvage_walk reads the mapped file
 * forward and collects the leading chunks that can be kept, with their message counts, time range
 * and connection records. salvage_bag then cuts the file after the last of them, writes a new
 * index section there and finally rewrites the bag header at the start. If the index cannot be
 * written, chunks are given up from the end until it can. Failures of the walk, the cut or the
 * writes are reported in the result's failure text.
 */
#include "media/ros/bag-salvage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "exceptions.h"
#include "media/ros/bag-records.h"

namespace liborvix {

namespace {

using namespace bag_records;

struct index_entry {
    uint32_t sec;
    uint32_t nsec;
    uint32_t offset;  // of the message record in the chunk's records

    // Only the time is compared, so a stable sort leaves messages of equal time in their existing
    // order.
    bool operator<(const index_entry& other) const {
        return sec != other.sec ? sec < other.sec : nsec < other.nsec;
    }
};
using chunk_index = std::map<uint32_t, std::vector<index_entry>>;  // connection -> its messages

// A chunk kept in the file, and what its entry in the index says.
struct kept_chunk {
    uint64_t start = 0;
    uint64_t end = 0;           // where the file is cut to keep it
    std::string rebuilt_index;  // its index records, written after `end`, when the file lacks them
    std::map<uint32_t, uint32_t> counts;
    // The first entry starts at the largest time and the last at the smallest, so that real
    // entries replace them in summarise.
    index_entry first{~0u, ~0u, 0};
    index_entry last{0, 0, 0};
};

// Turns a truncated or malformed record into an empty result, which is how the walk's loops end at
// the damaged tail or the end of the file.
std::optional<record> record_at(const uint8_t* base, uint64_t size, uint64_t offset) {
    try {
        return read_record(base, size, offset);
    } catch (const io_exception&) {
        return std::nullopt;
    }
}

bool is_op(const record& r, op_code op) {
    try {
        return r.op() == op;
    } catch (const io_exception&) {
        return false;
    }
}

// Adds an index record's entries; false for a record that is not one.
bool read_index(const record& r, chunk_index& index) {
    try {
        if (r.fixed<uint32_t>("ver") != 1) return false;
        const uint32_t count = r.fixed<uint32_t>("count");
        // An entry takes 12 bytes, so a count of 3 needs exactly 36 bytes of data. The product is
        // 64-bit, so a huge count cannot wrap round to a matching size. The checks come before the
        // first entry is added, so a refused record leaves the index as it was.
        if (static_cast<uint64_t>(count) * 12 != r.data_size) return false;
        auto& entries = index[r.fixed<uint32_t>("conn")];
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = r.data + i * 12;
            entries.push_back({read_u32(entry), read_u32(entry + 4), read_u32(entry + 8)});
        }
        return true;
    } catch (const io_exception&) {
        return false;
    }
}

// Seconds go in the low half and nanoseconds in the high half: 5 s and 7 ns give 5 + 7 * 2^32 =
// 30064771077. read_records splits message times the same way.
uint64_t packed_time(const index_entry& e) { return e.sec | static_cast<uint64_t>(e.nsec) << 32; }

// The index records of a chunk as the bag library writes them: by connection, each connection's
// messages in time order.
std::string compose_index(chunk_index index) {
    std::string records;
    for (auto& [connection, entries] : index) {
        std::stable_sort(entries.begin(), entries.end());
        std::string data;
        for (const auto& e : entries) data += field_value(e.sec) + field_value(e.nsec) + field_value(e.offset);
        records += compose_record({{"op", field_value(static_cast<uint8_t>(op_index))},
                                   {"ver", field_value(uint32_t{1})},
                                   {"conn", field_value(connection)},
                                   {"count", field_value(static_cast<uint32_t>(entries.size()))}},
                                  data);
    }
    return records;
}

void summarise(const chunk_index& index, kept_chunk& chunk) {
    for (const auto& [connection, entries] : index) {
        chunk.counts[connection] = static_cast<uint32_t>(entries.size());
        for (const auto& e : entries) {
            if (e < chunk.first) chunk.first = e;
            if (chunk.last < e) chunk.last = e;
        }
    }
}

// Walks the file up to the first chunk that is not whole.
class salvage_walk {
public:
    salvage_walk(const uint8_t* base, uint64_t size) : base_(base), size_(size) {}

    void run() {
        // Without a whole header no chunk is kept, and salvage_bag then writes an empty bag.
        if (!header_whole()) return;
        uint64_t at = first_record_offset;
        while (auto chunk = record_at(base_, size_, at)) {
            // A chunk being written still has the placeholder sizes of its header.
            if (!is_op(*chunk, op_chunk) || chunk->data_size == 0) return;
            chunk_index on_disk;
            uint64_t next = chunk->end;
            bool followed_by_chunk = false;
            // Gathers the index records behind the chunk. Reaching another chunk shows that this
            // index is complete; anything else, including the end of the file, makes this the last
            // chunk considered.
            while (auto r = record_at(base_, size_, next)) {
                if (is_op(*r, op_chunk)) {
                    followed_by_chunk = true;
                    break;
                }
                if (!is_op(*r, op_index) || !read_index(*r, on_disk)) break;
                next = r->end;
            }
            // The bag library begins a chunk only once the index of the one before is written;
            // the last chunk's index may be missing in part, so it is made again from the chunk.
            kept_chunk kept;
            kept.start = at;
            try {
                // A complete index is taken from the file as it stands, and the chunk is
                // decompressed only if the index names a connection not seen so far. For the last
                // chunk the messages are read, and the cut falls right behind the chunk, dropping
                // whatever index records follow it.
                if (followed_by_chunk) {
                    kept.end = next;
                    if (has_new_connection(on_disk)) read_records(*chunk, nullptr);
                } else {
                    chunk_index rebuilt;
                    read_records(*chunk, &rebuilt);
                    on_disk = rebuilt;
                    kept.end = chunk->end;
                    kept.rebuilt_index = compose_index(std::move(rebuilt));
                }
            } catch (const io_exception&) {
                return;
            }
            // A chunk without indexed messages, or with messages of a connection whose record was
            // not found, ends the walk. This also ensures that compose_index_section finds a
            // record for every connection it looks up.
            if (on_disk.empty() || has_new_connection(on_disk)) return;
            summarise(on_disk, kept);
            chunks.push_back(std::move(kept));
            // Only the final kept chunk can therefore carry a rebuilt index.
            if (!followed_by_chunk) return;
            at = next;
        }
    }

    std::vector<kept_chunk> chunks;
    std::map<uint32_t, std::string> connections;  // id -> its connection record, as in the chunk

private:
    bool header_whole() const {
        if (size_ < first_record_offset || std::memcmp(base_, version_line, version_line_size) != 0) return false;
        const auto header = record_at(base_, size_, version_line_size);
        return header && is_op(*header, op_bag_header) && header->end == first_record_offset;
    }

    // Tells whether the index names a connection whose record has not been collected from the
    // chunks read so far.
    bool has_new_connection(const chunk_index& index) const {
        for (const auto& entry : index)
            if (!connections.count(entry.first)) return true;
        return false;
    }

    // Takes the chunk's connection records and, when asked, the index of its messages.
    void read_records(const record& chunk, chunk_index* index) {
        const chunk_content content = content_of_chunk(chunk, lz4_, buffer_);
        uint64_t at = 0;
        while (at < content.size) {
            const record inner = read_record(content.data, content.size, at);
            if (is_op(inner, op_connection)) {
                // The first record of a connection id is kept. Its bytes are copied because
                // buffer_ is reused for the next chunk and the file is unmapped before the index
                // is written.
                connections.emplace(inner.fixed<uint32_t>("conn"),
                                    std::string(reinterpret_cast<const char*>(content.data + at), inner.end - at));
            } else if (is_op(inner, op_message)) {
                const uint64_t time = inner.fixed<uint64_t>("time");
                // The offset stored is the message's position in the decompressed records, not in
                // the file.
                if (index)
                    (*index)[inner.fixed<uint32_t>("conn")].push_back(
                            {static_cast<uint32_t>(time), static_cast<uint32_t>(time >> 32), static_cast<uint32_t>(at)});
            } else {
                invalid("unexpected record kind in chunk at " + std::to_string(chunk.offset));
            }
            at = inner.end;
        }
    }

    // Points into the mapping, which salvage_bag releases after run(); from then on only `chunks`
    // and `connections` may be used.
    const uint8_t* base_;
    uint64_t size_;
    lz4_decompressor lz4_;
    std::vector<uint8_t> buffer_;
};

// The index of the first `n` chunks: connection records, then chunk information records, after
// the last chunk's own index records when those are made again.
std::string compose_index_section(const salvage_walk& walk, size_t n, uint64_t& index_pos, uint32_t& connections) {
    // When the last chunk has been given up, the one before it has its index in the file already,
    // ahead of its `end`, and this string is empty. index_pos is where the connection records
    // begin: a chunk ending at 9000 with a rebuilt index of 200 bytes gives 9200.
    std::string section = n ? walk.chunks[n - 1].rebuilt_index : std::string();
    index_pos = (n ? walk.chunks[n - 1].end : first_record_offset) + section.size();
    // Serves as an ordered set of the connections the first `n` chunks use, so connections found
    // only in chunks given up are left out.
    std::map<uint32_t, bool> used;
    for (size_t i = 0; i < n; ++i)
        for (const auto& entry : walk.chunks[i].counts) used[entry.first] = true;
    for (const auto& entry : used) section += walk.connections.at(entry.first);
    connections = static_cast<uint32_t>(used.size());
    for (size_t i = 0; i < n; ++i) {
        const kept_chunk& chunk = walk.chunks[i];
        std::string data;
        for (const auto& [connection, count] : chunk.counts) data += field_value(connection) + field_value(count);
        section += compose_record({{"op", field_value(static_cast<uint8_t>(op_chunk_info))},
                                   {"ver", field_value(uint32_t{1})},
                                   {"chunk_pos", field_value(chunk.start)},
                                   {"start_time", field_value(packed_time(chunk.first))},
                                   {"end_time", field_value(packed_time(chunk.last))},
                                   {"count", field_value(static_cast<uint32_t>(chunk.counts.size()))}},
                                  data);
    }
    return section;
}

// The version line and the bag header record, padded as the bag library pads it.
std::string compose_bag_header(uint64_t index_pos, uint32_t connections, uint32_t chunks) {
    const std::vector<std::pair<std::string, std::string>> fields = {
            {"op", field_value(static_cast<uint8_t>(op_bag_header))},
            {"index_pos", field_value(index_pos)},
            {"conn_count", field_value(connections)},
            {"chunk_count", field_value(chunks)}};
    // Composing without data yields the header plus two 4-byte lengths, hence the 8. These fields
    // take 69 bytes, so 4027 spaces follow and the record ends exactly at first_record_offset.
    const size_t header_size = compose_record(fields, {}).size() - 8;
    return std::string(version_line, version_line_size) +
           compose_record(fields, std::string(bag_header_padded_size - header_size, ' '));
}

bool write_all(int fd, const std::string& bytes, uint64_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        // pwrite may write less than asked, so the loop continues from where it stopped. A result
        // of zero counts as failure, since retrying it might never end.
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string error_text() { return std::strerror(errno); }

}  // namespace

// The descriptor must be open for reading and writing, and it stays open for the caller.
salvaged_bag salvage_bag(int fd) {
    salvaged_bag result;
    std::optional<salvage_walk> walk;
    try {
        const mapped_file file(fd);  // unmapped before the file is cut
        walk.emplace(file.data(), file.size());
        walk->run();
    } catch (const std::exception& e) {
        result.failure = e.what();
        return result;
    }
    size_t n = walk->chunks.size();
    uint64_t index_pos = 0;
    uint32_t connections = 0;
    // Each round cuts the file behind chunk n and composes the index anew for the chunks left. If
    // three chunks are kept and the write fails, the next round cuts behind the second, and the
    // room the third took becomes available for the index. The loop ends at the latest with n at
    // 0.
    for (;; --n) {
        const uint64_t cut = n ? walk->chunks[n - 1].end : first_record_offset;
        if (::ftruncate(fd, static_cast<off_t>(cut)) != 0) {
            result.failure = "cannot cut the file back: " + error_text();
            return result;
        }
        const std::string section = compose_index_section(*walk, n, index_pos, connections);
        if (write_all(fd, section, cut)) {
            result.size = cut + section.size();
            break;
        }
        if (n == 0) {
            result.failure = "cannot write the index: " + error_text();
            return result;
        }
    }
    // Written last, because index_pos and the counts are settled only once the index is in place.
    // Its fixed size keeps it clear of the first chunk.
    if (!write_all(fd, compose_bag_header(index_pos, connections, static_cast<uint32_t>(n)), 0)) {
        result.failure = "cannot write the bag header: " + error_text();
        return result;
    }
    result.completed = true;
    result.chunks = static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) {
        const kept_chunk& chunk = walk->chunks[i];
        for (const auto& entry : chunk.counts) result.messages += entry.second;
        // The latest time over the chunks is taken, since a later chunk may end earlier. Widening
        // the seconds first keeps the product in 64 bits: 2 s and 5 ns give 2000000005.
        result.last_time_ns =
                std::max<uint64_t>(result.last_time_ns, uint64_t{chunk.last.sec} * 1000000000u + chunk.last.nsec);
    }
    return result;
}

}  // namespace liborvix
