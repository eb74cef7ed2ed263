// Writes the starting corpus of the bag fuzz targets from recording files: a recording of its own
// writer and every file given are reader seeds, and each of their message bodies, behind the byte
// of its layout, a messages seed.
//   ox2-fuzz-bag-seeds DIR FILE...   -> DIR/bag-reader/*, DIR/bag-messages/*
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/bag_message_types.h"
#include "info-container.h"
#include "media/ros/bag-structure.h"
#include "media/ros/ros-writer.h"
#include "option.h"
#include "unit/recording-fakes.h"

namespace {

using namespace liborvix;
using namespace liborvix::device_serializer;

// Writes a small bag with one sensor and depth, gyro and pose frames, followed by a notification
// and a changed-options snapshot. The stream profile and the device description go in before the
// first frame. The writer is destroyed on return, before main reads the file back.
void write_recording(const std::string& path) {
    ox2_test::sensor_frame_maker frames;
    ros_writer writer(path);
    writer.write_snapshot(sensor_identifier{0, 0}, nanoseconds(0), OX2_EXTENSION_VIDEO_PROFILE,
                          ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2));
    snapshot_collection sensor;
    auto info = std::make_shared<info_container>();
    info->register_info(OX2_CAMERA_INFO_NAME, "Stereo");
    sensor.insert(OX2_EXTENSION_INFO, info);
    auto options = std::make_shared<options_container>();
    options->register_option(OX2_OPTION_DEPTH_UNITS, std::make_shared<const_value_option>("units", 0.001f));
    sensor.insert(OX2_EXTENSION_OPTIONS, options);
    writer.write_device_description({{}, {sensor_snapshot(0, sensor, {})}, {}});
    ox2_pose pose{};
    // The other components are zero, so w = 1 makes the rotation a unit quaternion, the identity.
    pose.rotation.w = 1;
    for (int i = 1; i <= 3; ++i) {
        auto data = ox2_test::stamped(i, i);
        md_constant_parser::append(data, OX2_FRAME_METADATA_FRAME_COUNTER, i);
        // Depth frames are 1 ms apart, with gyro and pose 1 and 2 ns behind, so no two frames
        // share a time: round 2 gives 2000000, 2000001 and 2000002.
        writer.write_frame({0, 0, OX2_STREAM_DEPTH, 0}, nanoseconds(i * 1000000),
                           frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2, 16, data));
        writer.write_frame({0, 1, OX2_STREAM_GYRO, 0}, nanoseconds(i * 1000000 + 1), frames.motion(OX2_STREAM_GYRO, 1, 2, 3));
        writer.write_frame({0, 2, OX2_STREAM_POSE, 0}, nanoseconds(i * 1000000 + 2), frames.pose(pose));
    }
    notification n(OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, 0, OX2_LOG_SEVERITY_ERROR, "hot");
    // Its time lies between the second and third rounds although it is written after both, so file
    // order and time order differ here.
    writer.write_notification({0, 0}, nanoseconds(2500000), n);
    writer.write_snapshot(sensor_identifier{0, 0}, nanoseconds(2600000), OX2_EXTENSION_OPTIONS, options);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR FILE...\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/bag-reader").c_str(), 0755);
    mkdir((dir + "/bag-messages").c_str(), 0755);
    int bodies = 0;
    const std::string own = dir + "/own-recording.bag";
    write_recording(own);
    // The own recording becomes reader seed 0 and the first FILE argument seed 1. With DIR alone
    // there is still one recording to work from.
    std::vector<std::string> files{own};
    for (int i = 2; i < argc; ++i) files.push_back(argv[i]);
    for (size_t i = 0; i < files.size(); ++i) {
        std::ifstream in(files[i], std::ios::binary);
        // A file that cannot be opened gives no bytes, and so an empty reader seed.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(dir + "/bag-reader/" + std::to_string(i), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The catch is per file: a damaged one is reported and the next still gets its turn. Its
        // reader seed is already written, and message seeds made before the error stay.
        try {
            liborvix::check_bag_structure(files[i], [&](const liborvix::bag_message_record& r) {
                const int layout = ox2_fuzz::layout_of_type(r.type);
                // Types without a layout are skipped. The counter runs across all files and 2000
                // itself still passes, so the last possible name is 2000.
                if (layout < 0 || bodies > 2000) return;
                std::ofstream out(dir + "/bag-messages/" + std::to_string(bodies++), std::ios::binary);
                // The messages target picks the type from the first byte and takes the body from
                // the second on.
                const char selector = static_cast<char>(layout);
                out.write(&selector, 1);
                out.write(reinterpret_cast<const char*>(r.body), r.size);
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", files[i].c_str(), e.what());
        }
    }
    return 0;
}
