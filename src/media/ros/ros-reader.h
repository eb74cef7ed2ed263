// Reads a recording file (versions 1 to 3) for a playback device: its device description, then
// its frames, option changes and notifications in time order, with stream selection and seeking.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/serialization.h"

namespace liborvix {

class context;

class ros_reader : public device_serializer::reader {
public:
    // io_exception "Failed to create ros reader: ..." when the file cannot be read.
    ros_reader(const std::string& file, const std::shared_ptr<context>& ctx);
    ~ros_reader() override;

    device_serializer::device_snapshot query_device_description(const device_serializer::nanoseconds& time) override;
    std::shared_ptr<device_serializer::serialized_data> read_next_data() override;
    void seek_to_time(const device_serializer::nanoseconds& time) override;
    device_serializer::nanoseconds query_duration() const override { return total_duration_; }
    void reset() override;
    void enable_stream(const std::vector<device_serializer::stream_identifier>& stream_ids) override;
    void disable_stream(const std::vector<device_serializer::stream_identifier>& stream_ids) override;
    const std::string& get_file_name() const override { return file_path_; }
    std::vector<std::shared_ptr<device_serializer::serialized_data>> fetch_last_frames(
        const device_serializer::nanoseconds& seek_time) override;

    uint32_t get_file_version() const { return version_; }

    struct bag_state;  // the bag, its views and the frame source; keeps the bag library out of this header

private:
    device_serializer::device_snapshot initial_description_;
    device_serializer::nanoseconds total_duration_{0};
    // The time of the last record, on the line of the records' own times: the latest seek target.
    device_serializer::nanoseconds last_record_time_{0};
    std::string file_path_;
    std::unique_ptr<bag_state> state_;
    std::shared_ptr<context> context_;
    uint32_t version_ = 0;
};

}  // namespace liborvix
