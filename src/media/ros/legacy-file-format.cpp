/*
 * Translates the names used in version-1 recordings into the library's own values: stream words in
 * topics, GUID texts that stand for camera information, and timestamp domain numbers. Stream words
 * and domains that are not known throw, while an unknown GUID is an ordinary "no", reported as
 * false.
 */
#include "media/ros/legacy-file-format.h"

#include <array>
#include <regex>
#include <stdexcept>

#include "exceptions.h"
#include "media/ros/ros-file-format.h"
#include "media/ros/topic-queries.h"

namespace liborvix {
namespace legacy_file_format {

namespace {

struct stream_word {
    ox2_stream type;
    const char* word;
};
// Compared letter for letter with the topic text, so the spelling here must stay as the recordings
// have it. No word is the beginning of another, so the order of the entries does not matter.
constexpr stream_word words[] = {
    {OX2_STREAM_DEPTH, "DEPTH"},         {OX2_STREAM_COLOR, "COLOR"},   {OX2_STREAM_INFRARED, "INFRARED"},
    {OX2_STREAM_FISHEYE, "FISHEYE"},     {OX2_STREAM_ACCEL, "ACCLEROMETER"}, {OX2_STREAM_GYRO, "GYROMETER"},
};
constexpr const char* pose_word = "ox_6DoF";

using guid = std::array<uint32_t, 11>;

// Eleven groups, one for each element of guid: one number of up to 8 hex digits, two of up to 4
// and eight of up to 2. The expression is compiled once, at the first call.
const std::regex& guid_pattern() {
    static const std::regex pattern(
        "\\{"
        "\\s*(0x[0-9a-fA-F]{1,8})\\s*,\\s*(0x[0-9a-fA-F]{1,4})\\s*,\\s*(0x[0-9a-fA-F]{1,4})\\s*,\\s*"
        "\\{"
        "\\s*(0x[0-9a-fA-F]{1,2})\\s*,\\s*(0x[0-9a-fA-F]{1,2})\\s*,\\s*(0x[0-9a-fA-F]{1,2})\\s*,\\s*(0x[0-9a-fA-F]{1,2})"
        "\\s*,\\s*(0x[0-9a-fA-F]{1,2})\\s*,\\s*(0x[0-9a-fA-F]{1,2})\\s*,\\s*(0x[0-9a-fA-F]{1,2})\\s*,\\s*(0x[0-9a-fA-F]{1,2})"
        "\\s*"
        "\\}\\s*\\}",
        std::regex_constants::ECMAScript | std::regex_constants::icase);
    return pattern;
}

bool parse_guid(const std::string& text, guid& out) {
    if (text.size() > max_matched_topic_size) return false;  // the expression recurses per character
    std::smatch match;
    if (!std::regex_search(text, match, guid_pattern())) return false;
    // Group 0 is the whole match, so the numbers begin at group 1. With base 16 std::stoul accepts
    // the 0x prefix, and 8 digits at most fit in 32 bits.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint32_t>(std::stoul(match[i + 1].str(), nullptr, 16));
    return true;
}

struct known_guid {
    const char* text;
    ox2_camera_info info;
};
constexpr known_guid known_guids[] = {
    {"{ 0x7d3e44e7, 0x8970, 0x4a32,{ 0x8e, 0xee, 0xe8, 0xd1, 0xd1, 0x32, 0xa3, 0x22 } }", OX2_CAMERA_INFO_SERIAL_NUMBER},
    {"{ 0x7b79605b, 0x5e36, 0x4abe,{ 0xb1, 0x01, 0x94, 0x86, 0xb8, 0x9a, 0xfe, 0xbe } }", OX2_CAMERA_INFO_FIRMWARE_VERSION},
    {"{ 0x94b5fb99, 0x79f2, 0x4d66,{ 0x85, 0x06, 0xb1, 0x5e, 0x8b, 0x8c, 0x9d, 0xa1 } }", OX2_CAMERA_INFO_PHYSICAL_PORT},
};

}  // namespace

// Matches the word by its beginning and reads the rest as the index. A bare "DEPTH" means index 0,
// but a bare pose word has no such default: std::stoi throws std::invalid_argument on the empty
// rest, as it does on a rest that does not begin with a number.
stream_descriptor parse_stream_type(const std::string& word) {
    for (const auto& w : words) {
        const std::string name = w.word;
        if (word.compare(0, name.size(), name) != 0) continue;
        const std::string rest = word.substr(name.size());
        return {w.type, rest.empty() ? 0 : std::stoi(rest)};
    }
    const std::string pose = pose_word;
    if (word.compare(0, pose.size(), pose) == 0) return {OX2_STREAM_POSE, std::stoi(word.substr(pose.size()))};
    throw io_exception("Unknown stream type : " + word);
}

// The pose word carries its index even when it is 0, giving "ox_6DoF0". The other streams leave
// out 0 and refuse 1, so INFRARED gives "INFRARED" for 0 and "INFRARED2" for 2.
std::string stream_type_to_string(const stream_descriptor& descriptor) {
    if (descriptor.type == OX2_STREAM_POSE) return pose_word + std::to_string(descriptor.index);
    for (const auto& w : words) {
        if (w.type != descriptor.type) continue;
        if (descriptor.index == 1)
            throw io_exception("Unknown index for type : " + std::to_string(static_cast<int>(descriptor.type)) +
                               ", index = " + std::to_string(descriptor.index));
        return descriptor.index == 0 ? std::string(w.word) : w.word + std::to_string(descriptor.index);
    }
    throw io_exception("Unknown stream type : " + std::to_string(static_cast<int>(descriptor.type)));
}

device_serializer::stream_identifier get_stream_identifier(const std::string& topic) {
    const stream_descriptor stream = parse_stream_type(ros_topic::element(topic, 2));
    // The sensor number stands one element earlier in pose topics. It is read as 64 bits because a
    // value such as 4294967295 would make std::stoi throw.
    const uint32_t sensor = static_cast<uint32_t>(
        std::stoll(ros_topic::element(topic, stream.type == OX2_STREAM_POSE ? 3 : 4)));
    return {0, sensor, stream.type, static_cast<uint32_t>(stream.index)};
}

// Compares the numbers and not the text, so letter case, spacing and leading zeros make no
// difference: 0x01 equals 0x1. `out` is left untouched when false is returned.
bool info_from_string(const std::string& key, ox2_camera_info& out) {
    guid numbers;
    if (!parse_guid(key, numbers)) return false;
    for (const auto& known : known_guids) {
        guid expected;
        // The result is not looked at, so each text in known_guids must be one that guid_pattern
        // matches.
        parse_guid(known.text, expected);
        if (expected == numbers) {
            out = known.info;
            return true;
        }
    }
    return false;
}

ox2_timestamp_domain convert(uint64_t domain) {
    if (domain <= 1) return OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK;
    if (domain == 2) return OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
    throw std::runtime_error("Unknown timestamp domain: " + std::to_string(domain));
}

}  // namespace legacy_file_format
}  // namespace liborvix
