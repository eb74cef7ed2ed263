#include "media/ros/topic-queries.h"

#include <locale>

#include <rosbag/structures.h>

#include <map>
#include <mutex>

#include "enum-names.h"
#include "log.h"
#include "media/ros/legacy-file-format.h"

// Every expression is anchored at both ends: a topic that merely contains a recording's topic
// (another tool's, or sensor 1's inside sensor 10's) is not one of them.
namespace liborvix {

namespace {

// A regular expression narrows its characters through the locale's ctype facet, which fills its
// table lazily and without a lock: filled once here, readers opening files on several threads
// compile their queries against a table they only read.
void fill_narrow_table() {
    static const bool filled = [] {
        char from[256], to[256];
        for (int i = 0; i < 256; ++i) from[i] = static_cast<char>(i);
        std::use_facet<std::ctype<char>>(std::locale()).narrow(from, from + 256, ' ', to);
        return true;
    }();
    (void)filled;
}

// Compiling an expression costs far more than the views a reader builds with it, and a reader builds
// the same few for every file it opens: each is compiled once per process. Expressions that name a
// device or sensor index vary with the file, so the store stops growing at a bound.
constexpr size_t max_compiled_expressions = 256;

std::shared_ptr<const std::regex> compiled(const std::string& expression) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const std::regex>> store;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = store.find(expression);
    if (found != store.end()) return found->second;
    auto result = std::make_shared<const std::regex>(expression, std::regex_constants::ECMAScript);
    if (store.size() < max_compiled_expressions) store.emplace(expression, result);
    return result;
}

}  // namespace

MultipleRegexTopicQuery::MultipleRegexTopicQuery(const std::vector<std::string>& expressions)
    : warned_long_topic_(std::make_shared<bool>(false)) {
    fill_narrow_table();
    for (const auto& expression : expressions) {
        LOG_DEBUG("RegexTopicQuery with expression: " << expression);
        expressions_.push_back(compiled(expression));
    }
}

bool MultipleRegexTopicQuery::matches(const std::string& topic) const {
    if (topic.size() > max_matched_topic_size) {
        if (!*warned_long_topic_) {
            *warned_long_topic_ = true;
            LOG_WARNING("Ignoring a topic of " << topic.size() << " characters in a recording file");
        }
        return false;
    }
    for (const auto& expression : expressions_)
        if (std::regex_match(topic, *expression)) return true;
    return false;
}

bool MultipleRegexTopicQuery::operator()(const rosbag::ConnectionInfo* connection) const {
    return matches(connection->topic);
}

std::string RegexTopicQuery::stream_prefix(const device_serializer::stream_identifier& id) {
    return "/device_" + std::to_string(id.device_index) + "/sensor_" + std::to_string(id.sensor_index) + "/" +
           get_string(id.stream_type) + "_" + std::to_string(id.stream_index);
}

std::string RegexTopicQuery::data_msg_types() { return std::string("image") + "|" + "imu" + "|" + "pose" + "/transform"; }

FrameQuery::FrameQuery() : RegexTopicQuery("^/device_\\d+/sensor_\\d+/[^/]*_\\d+/(" + data_msg_types() + ")/data$") {}

SensorInfoQuery::SensorInfoQuery(uint32_t device_index)
    : RegexTopicQuery("^/device_" + std::to_string(device_index) + "/sensor_(\\d)+/info$") {}

ExtrinsicsQuery::ExtrinsicsQuery(const device_serializer::stream_identifier& id)
    : RegexTopicQuery("^" + stream_prefix(id) + "/tf/\\d+$") {}

OptionsQuery::OptionsQuery() : RegexTopicQuery("^/device_\\d+/sensor_\\d+/option/[^/]+/value$") {}

NotificationsQuery::NotificationsQuery() : RegexTopicQuery("^/device_\\d+/sensor_\\d+/notification/[^/]+$") {}

StreamQuery::StreamQuery(const device_serializer::stream_identifier& id)
    : RegexTopicQuery("^" + stream_prefix(id) + "/(" + data_msg_types() + ")/data$") {}

namespace legacy_file_format {

FrameQuery::FrameQuery()
    : MultipleRegexTopicQuery({"^/(camera|imu)/[^/]+/(image|imu)_raw/\\d+$", "^/camera/ox_6DoF\\d+/\\d+$"}) {}

namespace {
bool is_camera_stream(ox2_stream type) {
    return (type >= OX2_STREAM_DEPTH && type <= OX2_STREAM_FISHEYE) || type == OX2_STREAM_POSE;
}
}  // namespace

StreamQuery::StreamQuery(const device_serializer::stream_identifier& id)
    : RegexTopicQuery(std::string(is_camera_stream(id.stream_type) ? "^/camera/" : "^/imu/") +
                      stream_type_to_string({id.stream_type, static_cast<int>(id.stream_index)}) +
                      (id.stream_type == OX2_STREAM_POSE ? "/"
                       : is_camera_stream(id.stream_type) ? "/image_raw/"
                                                          : "/imu_raw/") +
                      std::to_string(id.sensor_index) + "$") {}

FrameInfoExt::FrameInfoExt(const device_serializer::stream_identifier& id)
    : RegexTopicQuery(std::string(is_camera_stream(id.stream_type) ? "^/camera/" : "^/imu/") +
                      stream_type_to_string({id.stream_type, static_cast<int>(id.stream_index)}) +
                      "/ox_frame_info_ext/" + std::to_string(id.sensor_index) + "$") {}

}  // namespace legacy_file_format
}  // namespace liborvix
