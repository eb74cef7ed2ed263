// Names of the first layout of recording files (file version 1), read only.
#pragma once
#include <cstdint>
#include <string>

#include "core/serialization.h"
#include "stream-descriptor.h"

namespace liborvix {
namespace legacy_file_format {

// The device-level topic with the sensor count, and the texts of every version-1 description.
constexpr const char* device_info_topic = "/info/4294967295";
constexpr uint32_t system_time_metadata = 0x10000;

// "DEPTH" -> (DEPTH, 0), "INFRARED2" -> (INFRARED, 2), "ox_6DoF1" -> (POSE, 1).
stream_descriptor parse_stream_type(const std::string& word);
std::string stream_type_to_string(const stream_descriptor& descriptor);
device_serializer::stream_identifier get_stream_identifier(const std::string& topic);
// Whether a vendor_data name is the GUID of a camera information the reader knows.
bool info_from_string(const std::string& key, ox2_camera_info& out);
ox2_timestamp_domain convert(uint64_t domain);

}  // namespace legacy_file_format
}  // namespace liborvix
