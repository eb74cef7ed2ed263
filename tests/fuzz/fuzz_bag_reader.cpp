// Fuzz target: a whole recording file through the reader as a playback device drives it: open,
// enable every recorded stream, read up to 10,000 records, seek, fetch the last frames, reset.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/ros/ros-reader.h"

using namespace liborvix;
using namespace liborvix::device_serializer;

namespace {

// The input as a file the reader opens by name: one file in memory, rewritten for every input,
// rather than a file made and removed on disk each time.
class input_file {
public:
    input_file() : fd_(memfd_create("ox2-fuzz-bag", MFD_CLOEXEC)), path_("/proc/self/fd/" + std::to_string(fd_)) {}

    // Writes the input over the last one's bytes, so that their pages serve again; false when it
    // could not.
    bool write(const uint8_t* data, size_t size) const {
        if (fd_ < 0) return false;
        for (size_t at = 0; at < size;) {
            const ssize_t written = pwrite(fd_, data + at, size - at, static_cast<off_t>(at));
            if (written <= 0) return false;
            at += static_cast<size_t>(written);
        }
        return ftruncate(fd_, static_cast<off_t>(size)) == 0;
    }
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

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
    static const input_file input;
    if (!input.write(data, size)) return 0;
    try {
        ros_reader reader(input.path(), nullptr);
        play(reader);
    } catch (const std::exception&) {
    }
    return 0;
}
