// The record structure of a ROS bag 2.0 file, checked before the bag library reads it: that
// library trusts every length and offset in the file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace liborvix {

// One message record as it stands in its chunk, in file order.
struct bag_message_record {
    uint32_t connection;
    const std::string& topic;
    const std::string& type;  // the connection's message type
    uint32_t sec;
    uint32_t nsec;
    const uint8_t* body;
    uint32_t size;
};

// Walks the whole file: every record well-formed and inside the file, chunks "none" or "lz4"
// (decompressed once, within bounds, their records walked), every index entry at a message record
// of its connection, every count matching its data. Fails with io_exception "Invalid file format,
// ..." (or "Encrypted recording files are not supported"). The visitor, when given, sees every
// message record in file order.
void check_bag_structure(const std::string& path,
                         const std::function<void(const bag_message_record&)>& visit_message = nullptr);

}  // namespace liborvix
