// Writes a recording file (a ROS bag of version 2.0 with LZ4 chunks, file version 3) from what a
// record device hands over.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/serialization.h"

namespace liborvix {

class info_interface;
class options_interface;
class option;
class video_stream_profile_interface;
class motion_stream_profile_interface;
class stream_profile_interface;

class ros_writer : public device_serializer::writer {
public:
    // Creates or truncates the file and writes the file version; io_exception when it cannot be opened.
    // Its messages name the file `known_as` when given: the name a file written under a temporary
    // one is known by to the caller.
    explicit ros_writer(const std::string& file, const std::string& known_as = {});
    // Closes the bag, which writes its index. A close that fails is logged and the bag abandoned.
    ~ros_writer() override;

    void write_device_description(const device_serializer::device_snapshot& device_description) override;
    void write_frame(const device_serializer::stream_identifier& stream_id,
                     const device_serializer::nanoseconds& timestamp, frame_holder&& frame) override;
    void write_snapshot(uint32_t device_index, const device_serializer::nanoseconds& timestamp, ox2_extension type,
                        const std::shared_ptr<extension_snapshot>& snapshot) override;
    void write_snapshot(const device_serializer::sensor_identifier& sensor_id,
                        const device_serializer::nanoseconds& timestamp, ox2_extension type,
                        const std::shared_ptr<extension_snapshot>& snapshot) override;
    void write_notification(const device_serializer::sensor_identifier& sensor_id,
                            const device_serializer::nanoseconds& timestamp, const notification& n) override;
    const std::string& get_file_name() const override { return file_path_; }

    // The chunk size at which the bag starts a new chunk.
    static constexpr uint32_t chunk_threshold = 786432;

private:
    struct bag_state;  // the bag and the reused messages; keeps the bag library out of this header

    void write_extension_snapshot(uint32_t device_index, uint32_t sensor_index,
                                  const device_serializer::nanoseconds& timestamp, ox2_extension type,
                                  const std::shared_ptr<extension_snapshot>& snapshot, bool is_device);
    void write_vendor_info(const std::string& topic, const device_serializer::nanoseconds& timestamp,
                           const info_interface& info);
    void write_sensor_options(const device_serializer::sensor_identifier& sensor_id,
                              const device_serializer::nanoseconds& timestamp, const options_interface& options);
    void write_sensor_option(const device_serializer::sensor_identifier& sensor_id,
                             const device_serializer::nanoseconds& timestamp, ox2_option id, const option& o);
    void write_stream_info(const device_serializer::nanoseconds& timestamp,
                           const device_serializer::sensor_identifier& sensor_id,
                           const stream_profile_interface& profile);
    void write_streaming_info(const device_serializer::nanoseconds& timestamp,
                              const device_serializer::sensor_identifier& sensor_id,
                              const video_stream_profile_interface& profile);
    void write_streaming_info(const device_serializer::nanoseconds& timestamp,
                              const device_serializer::sensor_identifier& sensor_id,
                              const motion_stream_profile_interface& profile);
    void write_video_frame(const device_serializer::stream_identifier& stream_id,
                           const device_serializer::nanoseconds& timestamp, const frame_holder& frame);
    void write_motion_frame(const device_serializer::stream_identifier& stream_id,
                            const device_serializer::nanoseconds& timestamp, const frame_holder& frame);
    void write_pose_frame(const device_serializer::stream_identifier& stream_id,
                          const device_serializer::nanoseconds& timestamp, const frame_holder& frame);
    void write_additional_frame_messages(const device_serializer::stream_identifier& stream_id,
                                         const device_serializer::nanoseconds& timestamp, const frame_holder& frame);
    void write_frame_metadata(const device_serializer::stream_identifier& stream_id,
                              const device_serializer::nanoseconds& timestamp, const frame_holder& frame);
    void write_extrinsics(const device_serializer::stream_identifier& stream_id, const frame_holder& frame);
    void write_key_value(const std::string& topic, const device_serializer::nanoseconds& timestamp, const char* key,
                         const char* value);

    // The data and metadata topics of a stream, built at its first frame.
    struct frame_topics {
        std::string data;
        std::string metadata;
    };
    const frame_topics& topics_of(const device_serializer::stream_identifier& stream_id);

    std::set<device_serializer::stream_identifier> written_extrinsics_;
    std::set<device_serializer::stream_identifier> extrinsics_failure_logged_;
    std::set<device_serializer::stream_identifier> stamp_warned_;  // streams with a stamp out of range
    std::string file_path_;
    std::string known_as_;
    std::unique_ptr<bag_state> bag_;
    std::map<uint32_t, std::set<ox2_option>> written_option_descriptions_;
    std::map<device_serializer::stream_identifier, frame_topics> frame_topics_;
};

}  // namespace liborvix
