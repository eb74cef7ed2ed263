// Fuzz target: a whole recording file through the reader as a playback device drives it: open,
// enable every recorded stream, read up to 10,000 records, seek, fetch the last frames, reset.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "media/ros/ros-reader.h"

using namespace liborvix;
using namespace liborvix::device_serializer;

namespace {

const std::string& input_path() {
    static const std::string path = "/tmp/ox2-fuzz-bag-" + std::to_string(getpid()) + ".bag";
    return path;
}

void play(ros_reader& reader) {
    std::vector<stream_identifier> streams;
    const device_snapshot description = reader.query_device_description(nanoseconds(0));
    for (auto& sensor : description.get_sensors_snapshots())
        for (auto& profile : sensor.get_stream_profiles())
            streams.push_back({0, sensor.get_sensor_index(), profile->get_stream_type(),
                               static_cast<uint32_t>(profile->get_stream_index())});
    reader.enable_stream(streams);
    for (int i = 0; i < 10000; ++i) {
        try {
            if (reader.read_next_data()->type() == serialized_end_of_file::kind) break;
        } catch (const std::exception&) {  // one bad record; the reader goes past it
        }
    }
    const nanoseconds middle(reader.query_duration().count() / 2);
    reader.seek_to_time(middle);
    reader.fetch_last_frames(middle);
    reader.query_device_description(middle);
    reader.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(input_path().c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        ros_reader reader(input_path(), nullptr);
        play(reader);
    } catch (const std::exception&) {
    }
    std::remove(input_path().c_str());
    return 0;
}
