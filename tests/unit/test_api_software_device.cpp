// A software device driven through the exported functions alone: two sensors, frames pushed by
// hand, synchronised into pairs by a sync block fed from the frame callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "liborvix2/ox2.h"

namespace {

std::atomic<int> deleted{0};
void count_deletion(void* pixels) {
    ++deleted;
    delete[] static_cast<uint16_t*>(pixels);
}

void feed_block(ox2_frame* frame, void* block) {
    ox2_error* e = nullptr;
    ox2_process_frame(static_cast<ox2_processing_block*>(block), frame, &e);
    ox2_free_error(e);
}

struct no_error {
    ~no_error() { EXPECT_EQ(error, nullptr) << (error ? ox2_get_error_message(error) : ""); ox2_free_error(error); }
    ox2_error* error = nullptr;
};

ox2_software_video_frame frame_of(const ox2_stream_profile* profile, int number) {
    return {new uint16_t[4 * 2](), count_deletion, 8, 2, 33.3 * number, OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK, number,
            profile};
}

}  // namespace

TEST(ApiSoftwareDevice, PushedFramesComeOutAsDepthAndInfraredPairs) {
    deleted = 0;
    no_error ok;
    ox2_device* dev = ox2_create_software_device(&ok.error);
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_NAME, &ok.error), "Software-Device");
    ox2_sensor* depth = ox2_software_device_add_sensor(dev, "Depth", &ok.error);
    ox2_sensor* infrared = ox2_software_device_add_sensor(dev, "Infrared", &ok.error);
    const ox2_stream_profile* depth_profile = ox2_software_sensor_add_video_stream(
            depth, {OX2_STREAM_DEPTH, 0, 1, 4, 2, 30, 2, OX2_FORMAT_Z16, {}}, &ok.error);
    const ox2_stream_profile* ir_profile = ox2_software_sensor_add_video_stream(
            infrared, {OX2_STREAM_INFRARED, 1, 2, 4, 2, 30, 2, OX2_FORMAT_Y16, {}}, &ok.error);
    ox2_software_device_create_matcher(dev, OX2_MATCHER_DI, &ok.error);

    ox2_processing_block* sync = ox2_create_sync_processing_block(&ok.error);
    ox2_frame_queue* sets = ox2_create_frame_queue(16, &ok.error);
    ox2_start_processing_queue(sync, sets, &ok.error);
    ox2_open(depth, depth_profile, &ok.error);
    ox2_open(infrared, ir_profile, &ok.error);
    ox2_start(depth, feed_block, sync, &ok.error);
    ox2_start(infrared, feed_block, sync, &ok.error);

    constexpr int frames = 5;
    for (int n = 1; n <= frames; ++n) {
        ox2_software_sensor_on_video_frame(depth, frame_of(depth_profile, n), &ok.error);
        ox2_software_sensor_on_video_frame(infrared, frame_of(ir_profile, n), &ok.error);
    }

    std::vector<std::map<ox2_stream, unsigned long long>> pairs;
    ox2_frame* set = nullptr;
    while (ox2_poll_for_frame(sets, &set, &ok.error)) {
        std::map<ox2_stream, unsigned long long> parts;
        for (int i = 0; i < ox2_embedded_frames_count(set, &ok.error); ++i) {
            ox2_frame* part = ox2_extract_frame(set, i, &ok.error);
            ox2_stream stream;
            ox2_format format;
            int index, uid, fps;
            ox2_get_stream_profile_data(ox2_get_frame_stream_profile(part, &ok.error), &stream, &format, &index, &uid,
                                        &fps, &ok.error);
            parts[stream] = ox2_get_frame_number(part, &ok.error);
            ox2_release_frame(part);
        }
        ox2_release_frame(set);
        pairs.push_back(parts);
    }
    // Until a stream's first frame has arrived the block does not wait for it: the first depth
    // and infrared frames leave alone, every later one in its pair.
    ASSERT_EQ(pairs.size(), static_cast<size_t>(frames + 1));
    EXPECT_EQ(pairs[0], (std::map<ox2_stream, unsigned long long>{{OX2_STREAM_DEPTH, 1}}));
    EXPECT_EQ(pairs[1], (std::map<ox2_stream, unsigned long long>{{OX2_STREAM_INFRARED, 1}}));
    for (int n = 2; n <= frames; ++n) {
        const auto& pair = pairs[static_cast<size_t>(n)];
        EXPECT_EQ(pair.size(), 2u);
        EXPECT_EQ(pair.at(OX2_STREAM_DEPTH), static_cast<unsigned long long>(n));
        EXPECT_EQ(pair.at(OX2_STREAM_INFRARED), static_cast<unsigned long long>(n));
    }

    ox2_stop(depth, &ok.error);
    ox2_stop(infrared, &ok.error);
    ox2_close(depth, &ok.error);
    ox2_close(infrared, &ok.error);
    ox2_delete_processing_block(sync);
    ox2_delete_frame_queue(sets);
    ox2_delete_sensor(depth);
    ox2_delete_sensor(infrared);
    ox2_delete_device(dev);
    EXPECT_EQ(deleted, 2 * frames);
}

TEST(ApiSoftwareDevice, RepeatedUniqueIdWithinASensorIsRefused) {
    ox2_device* dev = ox2_create_software_device(nullptr);
    ox2_sensor* a = ox2_software_device_add_sensor(dev, "A", nullptr);
    ox2_sensor* b = ox2_software_device_add_sensor(dev, "B", nullptr);
    const ox2_video_stream stream{OX2_STREAM_COLOR, 0, 41, 4, 2, 30, 2, OX2_FORMAT_YUYV, {}};
    ox2_error* e = nullptr;
    EXPECT_NE(ox2_software_sensor_add_video_stream(a, stream, &e), nullptr);
    EXPECT_EQ(ox2_software_sensor_add_video_stream(a, stream, &e), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ox2_get_error_message(e), "Stream unique ID already exist!");
    ox2_free_error(e);
    e = nullptr;
    EXPECT_NE(ox2_software_sensor_add_video_stream(b, stream, &e), nullptr);
    EXPECT_EQ(e, nullptr);
    ox2_stream_profile_list* profiles = ox2_get_stream_profiles(a, nullptr);
    EXPECT_EQ(ox2_get_stream_profiles_count(profiles, nullptr), 1);
    ox2_delete_stream_profiles_list(profiles);
    ox2_delete_sensor(a);
    ox2_delete_sensor(b);
    ox2_delete_device(dev);
}
