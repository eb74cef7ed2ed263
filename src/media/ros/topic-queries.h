// Which connections of a bag a view takes, by topic name. Plain copyable predicates, as the bag
// library takes them by value.
#pragma once
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/serialization.h"

namespace rosbag {
struct ConnectionInfo;
}

namespace liborvix {

// Topics longer than this match no expression: the standard expressions recurse per character.
constexpr size_t max_matched_topic_size = 1024;

struct FalseQuery {
    bool operator()(const rosbag::ConnectionInfo*) const { return false; }
};

// Accepts a connection when one of the expressions matches its whole topic (they are anchored at
// both ends, so finding one anywhere would be the same, tried at every position).
class MultipleRegexTopicQuery {
public:
    explicit MultipleRegexTopicQuery(const std::vector<std::string>& expressions);
    bool operator()(const rosbag::ConnectionInfo* connection) const;
    bool matches(const std::string& topic) const;

private:
    std::vector<std::shared_ptr<const std::regex>> expressions_;
    std::shared_ptr<bool> warned_long_topic_;
};

class RegexTopicQuery : public MultipleRegexTopicQuery {
public:
    explicit RegexTopicQuery(const std::string& expression) : MultipleRegexTopicQuery({expression}) {}
    static std::string stream_prefix(const device_serializer::stream_identifier& id);
    static std::string data_msg_types();
};

struct FrameQuery : RegexTopicQuery {
    FrameQuery();
};
struct SensorInfoQuery : RegexTopicQuery {
    explicit SensorInfoQuery(uint32_t device_index);
};
struct ExtrinsicsQuery : RegexTopicQuery {
    explicit ExtrinsicsQuery(const device_serializer::stream_identifier& id);
};
struct OptionsQuery : RegexTopicQuery {
    OptionsQuery();
};
struct NotificationsQuery : RegexTopicQuery {
    NotificationsQuery();
};
struct StreamQuery : RegexTopicQuery {
    explicit StreamQuery(const device_serializer::stream_identifier& id);
};

namespace legacy_file_format {

struct FrameQuery : MultipleRegexTopicQuery {
    FrameQuery();
};
struct StreamQuery : RegexTopicQuery {
    explicit StreamQuery(const device_serializer::stream_identifier& id);
};
struct FrameInfoExt : RegexTopicQuery {
    explicit FrameInfoExt(const device_serializer::stream_identifier& id);
};

}  // namespace legacy_file_format
}  // namespace liborvix
