// Recordings onto a disk that fills up: made real with a file-size limit on this process (writes
// past it fail with "File too large"), lifted before the file is read back. What was written up
// to the last whole chunk plays, and the failure says that the recording ended there. And files
// cut off at any point of their writing, completed as a full disk leaves them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "exceptions.h"
#include "liborvix2/ox2.h"
#include "media/recording-file.h"
#include "media/ros/bag-records.h"
#include "media/ros/bag-salvage.h"
#include "media/ros/ros-messages.h"
#include "media/ros/ros-reader.h"
#include "media/ros/ros-writer.h"
#include "unit/exception-message.h"
#include "unit/log-capture.h"
#include "unit/recorded-streams.h"
#include "unit/recording-fakes.h"
#include "unit/scratch-file.h"
#include "unit/written-bags.h"

using namespace liborvix;
using namespace liborvix::device_serializer;

namespace {

// Files of this process end at `bytes` while the object lives; SIGXFSZ is ignored, so a write
// past the end fails with EFBIG as on a full disk. Both are restored after.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit() { lift(); }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

    void lift() {
        if (lifted_) return;
        setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, previous_handler_);
        lifted_ = true;
    }

private:
    rlimit before_{};
    void (*previous_handler_)(int) = nullptr;
    bool lifted_ = false;
};

uint64_t size_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Pixels that do not compress, the same for frame n in every run.
std::vector<uint8_t> noise(size_t bytes, int n) {
    std::mt19937 random(static_cast<unsigned>(n));
    std::vector<uint8_t> pixels(bytes);
    for (auto& p : pixels) p = static_cast<uint8_t>(random());
    return pixels;
}

constexpr int width = 320, height = 240;
constexpr size_t colour_bytes = width * height * 3;

frame_holder noise_frame(ox2_test::sensor_frame_maker& frames, int n) {
    auto f = frames.video(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, width, height, 24, ox2_test::stamped(n, n));
    static_cast<frame&>(*f.frame).data = noise(colour_bytes, n);
    return f;
}

constexpr const char* image_topic = "/device_0/sensor_0/Color_0/image/data";

// Writes noise frames 1 to `frames` (at n ms) until a write fails; the failure's text, empty
// when none failed. Frames of 230 400 bytes: a chunk closes after every fourth.
std::string write_noise_frames(device_serializer::writer& writer, int frames) {
    ox2_test::sensor_frame_maker maker;
    for (int n = 1; n <= frames; ++n) {
        try {
            writer.write_frame({0, 0, OX2_STREAM_COLOR, 0}, nanoseconds(n * 1000000ull), noise_frame(maker, n));
        } catch (const io_exception& e) {
            return e.what();
        }
    }
    return {};
}

// The frame numbers of the images a file holds, each checked against the noise written for it.
std::vector<uint32_t> images_in(const std::string& path) {
    std::vector<uint32_t> numbers;
    for (const auto& m : ox2_test::read_in_file_order(path)) {
        if (m.topic != image_topic) continue;
        sensor_msgs::Image image;
        std::vector<uint8_t> body = m.body;
        ros::serialization::IStream stream(body.data(), static_cast<uint32_t>(body.size()));
        ros::serialization::deserialize(stream, image);
        EXPECT_TRUE(image.data == noise(colour_bytes, static_cast<int>(image.header.seq))) << image.header.seq;
        numbers.push_back(image.header.seq);
    }
    return numbers;
}

std::vector<uint32_t> one_to(uint32_t n) {
    std::vector<uint32_t> numbers;
    for (uint32_t i = 1; i <= n; ++i) numbers.push_back(i);
    return numbers;
}

const std::string failure_text = "Disk write failed for the recording file \"";

struct full_disk_case {
    const char* name;
    rlim_t limit;
    uint32_t images_kept;  // those of the chunks closed before the failure
};

class RosWriterDiskFull : public ::testing::TestWithParam<full_disk_case> {};

// The writer stops at the first failed write, keeps the chunks closed before it with their index
// and refuses every later write; the file reads as a whole bag under the limit.
TEST_P(RosWriterDiskFull, KeepsTheChunksClosedBeforeTheFailure) {
    const auto& c = GetParam();
    ox2_test::scratch_file file("ox2-disk-full");
    ox2_test::log_capture log;
    std::string failure, refusal;
    {
        file_size_limit limit(c.limit);
        ros_writer writer(file.path());
        failure = write_noise_frames(writer, 40);
        refusal = write_noise_frames(writer, 1);
    }
    EXPECT_EQ(failure.rfind(failure_text + file.path() + "\" (File too large); the recording ends there; the file keeps ", 0),
              0u)
            << failure;
    EXPECT_EQ(refusal, "The recording file \"" + file.path() + "\" ended at a failed disk write; nothing more is recorded");
    EXPECT_EQ(log.count("ERROR", failure), 1u);
    EXPECT_LE(size_of(file.path()), c.limit);
    EXPECT_EQ(images_in(file.path()), one_to(c.images_kept));
}

INSTANTIATE_TEST_SUITE_P(Limits, RosWriterDiskFull,
                         ::testing::Values(full_disk_case{"InTheSecondChunk", 1536 * 1024, 4},
                                           full_disk_case{"InTheFifthChunk", 4 * 1024 * 1024, 16},
                                           full_disk_case{"InTheFirstChunk", 600 * 1024, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A file cut off at any point of its writing, completed ----

// The top-level records of a bag file after its header: offset and kind.
std::vector<std::pair<uint64_t, uint8_t>> top_level_records(const std::vector<uint8_t>& bytes) {
    std::vector<std::pair<uint64_t, uint8_t>> records;
    for (uint64_t at = bag_records::first_record_offset; at < bytes.size();) {
        const auto r = bag_records::read_record(bytes.data(), bytes.size(), at);
        records.emplace_back(at, r.op());
        at = r.end;
    }
    return records;
}

std::vector<uint8_t> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where a file of ten frames (chunks of four, four and two, each followed by its index) is cut.
struct cut_case {
    const char* name;
    uint64_t (*cut)(const std::vector<std::pair<uint64_t, uint8_t>>& records);
    uint32_t chunks_kept;
    uint32_t images_kept;
    bool as_written = false;  // the completed file is byte for byte what the bag library wrote
};

uint64_t nth_of(const std::vector<std::pair<uint64_t, uint8_t>>& records, uint8_t op, int n) {
    for (const auto& r : records)
        if (r.second == op && n-- == 0) return r.first;
    throw std::runtime_error("no such record");
}

class BagSalvage : public ::testing::TestWithParam<cut_case> {};

// A chunk followed by the next one keeps its index as written; the last whole chunk gets its
// index made again from its messages, wherever its index records were cut.
TEST_P(BagSalvage, KeepsEveryWholeChunk) {
    const auto& c = GetParam();
    ox2_test::scratch_file complete("ox2-salvage-complete");
    {
        ros_writer writer(complete.path());
        ASSERT_EQ(write_noise_frames(writer, 10), "");
    }
    const auto bytes = bytes_of(complete.path());
    const uint64_t cut = c.cut(top_level_records(bytes));
    ox2_test::scratch_file file("ox2-salvage-cut");
    {
        std::ofstream out(file.path(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(cut));
    }
    const int fd = ::open(file.path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const salvaged_bag kept = salvage_bag(fd);
    ::close(fd);
    EXPECT_TRUE(kept.completed) << kept.failure;
    EXPECT_EQ(kept.chunks, c.chunks_kept);
    EXPECT_EQ(kept.size, size_of(file.path()));
    EXPECT_EQ(images_in(file.path()), one_to(c.images_kept));
    if (c.as_written) {
        EXPECT_TRUE(bytes_of(file.path()) == bytes);
    }
}

using bag_records::op_chunk;
using bag_records::op_connection;
using bag_records::op_index;
INSTANTIATE_TEST_SUITE_P(
        Cuts, BagSalvage,
        ::testing::Values(
                cut_case{"InTheFirstChunk", [](const auto& r) { return nth_of(r, op_chunk, 0) + 1000; }, 0, 0},
                cut_case{"AfterTheFirstChunk", [](const auto& r) { return nth_of(r, op_index, 0); }, 1, 4},
                cut_case{"InTheFirstChunksIndex", [](const auto& r) { return nth_of(r, op_index, 0) + 30; }, 1, 4},
                cut_case{"InTheSecondChunksHeader", [](const auto& r) { return nth_of(r, op_chunk, 1) + 10; }, 1, 4},
                cut_case{"AtTheSecondChunk", [](const auto& r) { return nth_of(r, op_chunk, 1); }, 1, 4},
                cut_case{"InTheThirdChunk", [](const auto& r) { return nth_of(r, op_chunk, 2) + 5000; }, 2, 8},
                cut_case{"AtTheIndexSection", [](const auto& r) { return nth_of(r, op_connection, 0); }, 3, 10, true},
                cut_case{"InTheIndexSection", [](const auto& r) { return nth_of(r, op_connection, 1) + 3; }, 3, 10, true}),
        [](const auto& info) { return std::string(info.param.name); });

// A disk that fills while the file is closed (the last chunk and the index are written then):
// the file keeps every chunk that is whole, and the close says so in the log.
TEST(RosWriterDiskFullAtClose, KeepsTheWholeChunks) {
    ox2_test::scratch_file complete("ox2-disk-full-complete");
    {
        ros_writer writer(complete.path());
        ASSERT_EQ(write_noise_frames(writer, 10), "");
    }
    ASSERT_EQ(images_in(complete.path()), one_to(10));

    ox2_test::scratch_file file("ox2-disk-full-at-close");
    ox2_test::log_capture log;
    {
        file_size_limit limit(size_of(complete.path()) - 1);
        ros_writer writer(file.path());
        ASSERT_EQ(write_noise_frames(writer, 10), "");
    }
    size_t failures = 0;
    for (const auto& line : log.lines())
        if (line.find(" ERROR ") != std::string::npos && line.find(failure_text + file.path()) != std::string::npos)
            ++failures;
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(images_in(file.path()), one_to(8));  // two chunks of four; the last, of two, lost
}

// A staged recording whose disk filled before it was put in place still puts in place what plays.
TEST(StagedRecordingDiskFull, CommitsTheCompletedFile) {
    ox2_test::scratch_file file("ox2-disk-full-staged");
    std::string failure;
    {
        staged_recording_writer writer(file.path());
        {
            file_size_limit limit(1536 * 1024);
            failure = write_noise_frames(writer, 40);
        }
        writer.commit();
    }
    EXPECT_EQ(failure.rfind(failure_text + file.path() + "\" (File too large)", 0), 0u) << failure;
    EXPECT_EQ(images_in(file.path()), one_to(4));
}

// For the checker (tests/bags/expected/disk-full.json): the bag library's own reader takes the
// completed file, four frames in its one chunk.
TEST(RosWriterFiles, DiskFull) {
    OX2_NEEDS_WRITTEN_BAGS();
    const std::string path = ox2_test::written_bags() + "/disk-full.bag";
    file_size_limit limit(1536 * 1024);
    ros_writer writer(path);
    EXPECT_NE(write_noise_frames(writer, 40), "");
}

// ---- A software device recorded through the exported functions onto the full disk ----

struct notes {
    std::mutex mutex;
    std::vector<std::string> texts;
};

void keep_note(ox2_notification* n, void* user) {
    auto& kept = *static_cast<notes*>(user);
    ox2_error* e = nullptr;
    const char* text = ox2_get_notification_description(n, &e);
    ox2_free_error(e);
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.texts.push_back(text ? text : "");
}

using frames_by_stream = std::map<ox2_stream, std::vector<std::pair<unsigned long long, std::vector<uint8_t>>>>;

void* lent_noise(size_t bytes, int n) {
    const auto pixels = noise(bytes, n);
    auto* copy = new uint8_t[bytes];
    std::copy(pixels.begin(), pixels.end(), copy);
    return copy;
}
void free_noise(void* pixels) { delete[] static_cast<uint8_t*>(pixels); }

struct ox2_sensors {
    explicit ox2_sensors(const ox2_device* device) {
        list = ox2_query_sensors(device, nullptr);
        for (int i = 0; i < ox2_get_sensors_count(list, nullptr); ++i) all.push_back(ox2_create_sensor(list, i, nullptr));
    }
    ~ox2_sensors() {
        for (auto* s : all) ox2_delete_sensor(s);
        ox2_delete_sensor_list(list);
    }
    ox2_sensor_list* list;
    std::vector<ox2_sensor*> all;
};

constexpr size_t depth_bytes = width * height * 2;

// Depth and colour frame pairs of noise recorded through a record device; the notifications of
// its sensors kept.
void record_noise_pairs(const std::string& file, int pairs, notes& kept) {
    ox2_device* device = ox2_create_software_device(nullptr);
    ox2_sensor* depth = ox2_software_device_add_sensor(device, "Depth", nullptr);
    ox2_sensor* colour = ox2_software_device_add_sensor(device, "Color", nullptr);
    const ox2_intrinsics intrinsics{width, height, 160, 120, 300, 300, OX2_DISTORTION_NONE, {0, 0, 0, 0, 0}};
    const auto* depth_profile = ox2_software_sensor_add_video_stream(
            depth, {OX2_STREAM_DEPTH, 0, 1, width, height, 30, 2, OX2_FORMAT_Z16, intrinsics}, nullptr);
    const auto* colour_profile = ox2_software_sensor_add_video_stream(
            colour, {OX2_STREAM_COLOR, 0, 2, width, height, 30, 3, OX2_FORMAT_RGB8, intrinsics}, nullptr);
    ox2_device* recorder = ox2_create_record_device(device, file.c_str(), nullptr);
    ASSERT_NE(recorder, nullptr);
    {
        ox2_sensors sensors(recorder);
        const ox2_stream_profile* profiles[] = {depth_profile, colour_profile};
        for (size_t i = 0; i < 2; ++i) {
            ox2_set_notifications_callback(sensors.all[i], keep_note, &kept, nullptr);
            ox2_open(sensors.all[i], profiles[i], nullptr);
            ox2_start(sensors.all[i], [](ox2_frame* f, void*) { ox2_release_frame(f); }, nullptr, nullptr);
        }
        for (int n = 1; n <= pairs; ++n) {
            ox2_software_sensor_on_video_frame(depth, {lent_noise(depth_bytes, n), free_noise, width * 2, 2, 33.0 * n,
                                                       OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, n, depth_profile},
                                               nullptr);
            ox2_software_sensor_on_video_frame(colour, {lent_noise(colour_bytes, -n), free_noise, width * 3, 3, 33.0 * n,
                                                        OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, n, colour_profile},
                                               nullptr);
        }
        for (auto* s : sensors.all) {
            ox2_stop(s, nullptr);
            ox2_close(s, nullptr);
        }
    }
    ox2_delete_device(recorder);  // the last write finishes here
    ox2_delete_sensor(depth);
    ox2_delete_sensor(colour);
    ox2_delete_device(device);
}

// Every frame the file holds, read by the library's reader in time order.
frames_by_stream read_frames(const std::string& file) {
    frames_by_stream frames;
    ros_reader reader(file, nullptr);
    reader.enable_stream(ox2_test::recorded_streams(reader.query_device_description(nanoseconds(0))));
    for (auto r = reader.read_next_data(); r->type() != serialized_end_of_file::kind; r = reader.read_next_data()) {
        auto f = r->as<serialized_frame>();
        if (!f) continue;
        const auto& played = static_cast<const frame&>(*f->frame.frame);
        frames[f->stream_id.stream_type].emplace_back(played.get_frame_number(), played.data);
    }
    return frames;
}

// The recording reads back with every frame up to the last whole chunk, in order and byte for
// byte, and the notification of each sensor says that the disk write failed and the recording
// ended.
TEST(RecordingOnAFullDisk, KeepsEveryFrameUpToTheFailureAndSaysWhy) {
    ox2_test::scratch_file file("ox2-full-disk-recording");
    constexpr rlim_t limit = 3 * 1024 * 1024;
    notes kept;
    {
        file_size_limit full(limit);
        record_noise_pairs(file.path(), 40, kept);
    }
    EXPECT_LE(size_of(file.path()), limit);
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        ASSERT_EQ(kept.texts.size(), 2u);  // one for each sensor
        const std::string stopped = "Stopping recording for sensor (streaming will continue). (Error: Failed to write frame. ";
        size_t failed = 0, ended = 0;
        for (const auto& text : kept.texts) {
            failed += text.rfind(stopped + failure_text + file.path() + "\" (File too large); the recording ends there", 0) == 0;
            ended += text == stopped + "The recording file \"" + file.path() +
                                     "\" ended at a failed disk write; nothing more is recorded)";
        }
        EXPECT_EQ(failed, 1u) << kept.texts[0] << "\n" << kept.texts[1];
        EXPECT_EQ(ended, 1u);
    }

    auto played = read_frames(file.path());
    // 3 MiB hold eight pairs and a part (384 kB a pair); the chunks closed before the failure
    // (of about 786 kB each) hold at least six of them.
    for (auto [stream, bytes, sign] : {std::tuple{OX2_STREAM_DEPTH, depth_bytes, 1}, std::tuple{OX2_STREAM_COLOR, colour_bytes, -1}}) {
        SCOPED_TRACE(stream);
        const auto& frames = played[stream];
        EXPECT_GE(frames.size(), 6u);
        EXPECT_LT(frames.size(), 10u);
        for (size_t i = 0; i < frames.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            EXPECT_EQ(frames[i].first, static_cast<unsigned long long>(n));
            EXPECT_TRUE(frames[i].second == noise(bytes, sign * n)) << n;
        }
    }
}

}  // namespace
