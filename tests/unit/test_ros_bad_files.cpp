// Damaged and hostile recording files: each gives a clear error (or, for what is not a record of
// ours, nothing), never a crash or a read outside the file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <rosbag/bag.h>

#include "exceptions.h"
#include "media/ros/ros-messages.h"
#include "media/ros/ros-reader.h"
#include "media/ros/ros-writer.h"
#include "unit/exception-message.h"
#include "unit/log-capture.h"
#include "unit/recording-fakes.h"
#include "unit/scratch-file.h"

using namespace liborvix;
using namespace liborvix::device_serializer;

namespace {

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Truncating matters when the new content is shorter: without it, the tail of the old file
    // would remain.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    // Copied byte by byte because lengths in a bag file fall at any offset, aligned or not. The
    // file stores them little-endian, so this expects a host of the same order. The caller must
    // make sure that four bytes are there.
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A top-level record of a bag file, found by walking the lengths.
struct top_record {
    size_t offset;       // of its header length
    uint8_t op;
    size_t data_offset;  // of its data length
    std::map<std::string, size_t> field_values;  // name -> offset of the value bytes
};

// Walks a well-formed bag: each record is a header length, the header, a data length and the data.
// Chunks are stepped over whole, so the connections and messages inside them do not appear.
// Lengths are taken as they are, so call this before damaging the bytes.
std::vector<top_record> top_records(const std::vector<uint8_t>& b) {
    std::vector<top_record> records;
    // The first record follows the 13 bytes of the line "#ROSBAG V2.0" and its line break.
    size_t at = 13;
    while (at + 8 <= b.size()) {
        top_record r{at, 0, 0, {}};
        const uint32_t header_size = u32_at(b, at);
        size_t field = at + 4;
        while (field < at + 4 + header_size) {
            const uint32_t length = u32_at(b, field);
            const std::string text(reinterpret_cast<const char*>(b.data() + field + 4), length);
            // A field is name=value with a possibly binary value, so only the first equals sign
            // separates the two. For the op field the sign is at 2, which puts the value 4 + 2 + 1
            // = 7 bytes after the start of the field.
            const size_t equals = text.find('=');
            r.field_values[text.substr(0, equals)] = field + 4 + equals + 1;
            if (text.substr(0, equals) == "op") r.op = b[field + 4 + equals + 1];
            field += 4 + length;
        }
        r.data_offset = at + 4 + header_size;
        records.push_back(r);
        // Past the data length and the data, to the header length of the next record.
        at = r.data_offset + 4 + u32_at(b, r.data_offset);
    }
    return records;
}

// The reference points into the caller's vector and lives only as long as it. A missing kind
// throws, so a test cannot patch the wrong bytes unnoticed.
const top_record& first_of(const std::vector<top_record>& records, uint8_t op) {
    for (auto& r : records)
        if (r.op == op) return r;
    throw std::runtime_error("no record of that kind");
}

// Opens the file and drops the reader again, giving the text of the exception, or "(no exception)"
// when the file was accepted.
std::string reader_error(const std::string& path) {
    return ox2_test::message_of([&] { ros_reader reader(path, nullptr); });
}

class RosBadFiles : public ::testing::Test {
protected:
    // A small recording of the library's own: a description and two depth frames.
    void write_recording(const std::string& path) {
        // The writer is a local, so it is destroyed before patched() reads the file back.
        ros_writer writer(path);
        writer.write_snapshot(sensor_identifier{0, 0}, nanoseconds(0), OX2_EXTENSION_VIDEO_PROFILE,
                              ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2));
        snapshot_collection sensor;
        auto info = std::make_shared<info_container>();
        info->register_info(OX2_CAMERA_INFO_NAME, "Stereo");
        sensor.insert(OX2_EXTENSION_INFO, info);
        writer.write_device_description({{}, {sensor_snapshot(0, sensor, {})}, {}});
        for (int i = 1; i <= 2; ++i)
            writer.write_frame({0, 0, OX2_STREAM_DEPTH, 0}, nanoseconds(i * 1000000),
                               frames.video(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2, 16));
    }

    // The recording with one change to its bytes.
    std::string patched(const std::function<void(std::vector<uint8_t>&, const std::vector<top_record>&)>& change) {
        write_recording(file.path());
        auto bytes = read_file(file.path());
        // The offsets are found in the undamaged bytes, and the change may then overwrite or
        // resize the vector it is given.
        change(bytes, top_records(bytes));
        write_file(file.path(), bytes);
        return file.path();
    }

    // A bag written directly through the bag library, uncompressed, with what `fill` puts in it.
    std::string bag_of(const std::function<void(rosbag::Bag&)>& fill) {
        rosbag::Bag bag;
        bag.open(file.path(), rosbag::BagMode::Write);
        fill(bag);
        // Closing writes the index and completes the bag header, so it has to come before any
        // reader opens the file. Each call replaces the file of the call before.
        bag.close();
        return file.path();
    }

    ox2_test::scratch_file file{"ox2-bad"};
    ox2_test::sensor_frame_maker frames;
};

// One nanosecond after zero, which is ros::TIME_MIN: the bag library refuses messages with an
// earlier time.
const ros::Time t0(0, 1);

std_msgs::UInt32 version(uint32_t v) {
    std_msgs::UInt32 m;
    m.data = v;
    return m;
}

diagnostic_msgs::KeyValue key_value(const std::string& key, const std::string& value) {
    diagnostic_msgs::KeyValue kv;
    kv.key = key;
    kv.value = value;
    return kv;
}

// Each fault starts from a fresh recording, so they do not add up. Only the start of the message
// is compared, since the rest may hold offsets that depend on the recording. In the bag format, op
// 0x03 is the bag header, 0x04 an index record and 0x05 a chunk.
TEST_F(RosBadFiles, StructureFaultsAreIoErrorsBeforeTheBagLibraryReads) {
    struct fault {
        const char* name;
        std::function<void(std::vector<uint8_t>&, const std::vector<top_record>&)> change;
        const char* expected_start;
    };
    const fault faults[] = {
        {"truncated", [](std::vector<uint8_t>& b, const std::vector<top_record>&) { b.resize(b.size() / 2); },
         "Failed to create ros reader: Invalid file format, "},
        {"not a bag", [](std::vector<uint8_t>& b, const std::vector<top_record>&) { b[9] = '1'; },
         "Failed to create ros reader: Invalid file format, the file does not begin with"},
        {"header length", [](std::vector<uint8_t>& b, const std::vector<top_record>& r) {
             // Close to the top of 32 bits, so that adding the record's offset in 32-bit
             // arithmetic would wrap round to a small number and seem to fit.
             put_u32(b, first_of(r, 0x05).offset, 0xFFFFFFF0);
         }, "Failed to create ros reader: Invalid file format, record header past the end"},
        {"chunk size", [](std::vector<uint8_t>& b, const std::vector<top_record>& r) {
             // This field is the uncompressed size of the chunk, which a decoder would use to size
             // its buffer.
             put_u32(b, first_of(r, 0x05).field_values.at("size"), 0xFFFFFFFF);
         }, "Failed to create ros reader: Invalid file format, chunk at "},
        {"bz2 chunk", [](std::vector<uint8_t>& b, const std::vector<top_record>& r) {
             // Three letters over a compression name of three, so the lengths around it stay right
             // and the message quotes exactly "bz2".
             std::memcpy(b.data() + first_of(r, 0x05).field_values.at("compression"), "bz2", 3);
         }, "Failed to create ros reader: Invalid file format, unsupported chunk compression \"bz2\""},
        {"index offset", [](std::vector<uint8_t>& b, const std::vector<top_record>& r) {
             // An index entry is a time of 8 bytes and an offset of 4. Skipping the data length
             // and the time lands on the offset of the first entry, which then points about 16 MB
             // into a small chunk.
             put_u32(b, first_of(r, 0x04).data_offset + 4 + 8, 0x00FFFFFF);
         }, "Failed to create ros reader: Invalid file format, index entry at "},
        {"index count", [](std::vector<uint8_t>& b, const std::vector<top_record>& r) {
             // At 12 bytes an entry, this count needs 0x300000000 bytes. In 32 bits that product
             // is 0, so a check done in 32 bits would let it through.
             put_u32(b, first_of(r, 0x04).field_values.at("count"), 0x40000000);
         }, "Failed to create ros reader: Invalid file format, index record at "},
        {"index position", [](std::vector<uint8_t>& b, const std::vector<top_record>& r) {
             // Offset 77 lies inside the padded bag header record, where no record starts. Only
             // the low four bytes of the 64-bit field are written; the upper ones are already zero
             // in so small a file.
             put_u32(b, first_of(r, 0x03).field_values.at("index_pos"), 77);
         }, "Failed to create ros reader: Invalid file format, the index position is no record"},
    };
    for (const auto& f : faults) {
        const std::string error = reader_error(patched(f.change));
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind(f.expected_start, 0), 0u) << f.name << ": " << error;
        // The file is still the damaged one, so it is opened once more to check the exception
        // type, which reader_error does not keep.
        EXPECT_THROW(ros_reader(file.path(), nullptr), io_exception) << f.name;
    }
}

TEST_F(RosBadFiles, EncryptedFilesAreRefused) {
    const std::string path = patched([](std::vector<uint8_t>& b, const std::vector<top_record>& r) {
        // Rebuild the bag header with an encryptor field, its padding shortened to keep every offset.
        const top_record& header = first_of(r, 0x03);
        const uint32_t header_size = u32_at(b, header.offset);
        const uint32_t data_size = u32_at(b, header.data_offset);
        const std::string field = "encryptor=rosbag/AesCbcEncryptor";
        std::vector<uint8_t> rebuilt(b.begin(), b.begin() + header.offset);
        // The header fields without the length in front of them; a new length is written once the
        // extra field has been added.
        std::vector<uint8_t> fields(b.begin() + header.offset + 4, b.begin() + header.data_offset);
        const uint32_t field_size = static_cast<uint32_t>(field.size());
        fields.insert(fields.end(), reinterpret_cast<const uint8_t*>(&field_size),
                      reinterpret_cast<const uint8_t*>(&field_size) + 4);
        fields.insert(fields.end(), field.begin(), field.end());
        // The field has 32 characters, so with its length the header grows by 36 bytes and the
        // padding shrinks by 36. The record keeps its size, and the index position and chunk
        // offsets stay right. The padding must be at least that long, or the unsigned subtraction
        // would wrap.
        const uint32_t new_header_size = header_size + 4 + field_size;
        const uint32_t new_data_size = data_size - 4 - field_size;
        rebuilt.insert(rebuilt.end(), reinterpret_cast<const uint8_t*>(&new_header_size),
                       reinterpret_cast<const uint8_t*>(&new_header_size) + 4);
        rebuilt.insert(rebuilt.end(), fields.begin(), fields.end());
        rebuilt.insert(rebuilt.end(), reinterpret_cast<const uint8_t*>(&new_data_size),
                       reinterpret_cast<const uint8_t*>(&new_data_size) + 4);
        rebuilt.insert(rebuilt.end(), new_data_size, ' ');
        // Everything behind the old padding is copied unchanged and lands at the offset it had
        // before.
        rebuilt.insert(rebuilt.end(), b.begin() + header.data_offset + 4 + data_size, b.end());
        b = rebuilt;
    });
    EXPECT_EQ(reader_error(path), "Failed to create ros reader: Encrypted recording files are not supported");
}

TEST_F(RosBadFiles, VersionRecords) {
    // The topic name is looked at before the number: a good version under another topic does not
    // count. The two spellings have their own sets of supported versions, and so their own
    // messages.
    EXPECT_EQ(reader_error(bag_of([](rosbag::Bag& bag) { bag.write("/other", t0, version(3)); })),
              "Failed to create ros reader: Invalid file format, file does not contain topic \"/file_version\" nor "
              "\"/FILE_VERSION\"");
    EXPECT_EQ(reader_error(bag_of([](rosbag::Bag& bag) { bag.write("/file_version", t0, version(1)); })),
              "Failed to create ros reader: Unsupported file version \"1\"");
    EXPECT_EQ(reader_error(bag_of([](rosbag::Bag& bag) { bag.write("/FILE_VERSION", t0, version(2)); })),
              "Failed to create ros reader: Unsupported legacy file version \"2\"");
    EXPECT_EQ(reader_error(bag_of([](rosbag::Bag& bag) {
                  bag.write("/file_version", t0, version(3));
                  bag.write("/FILE_VERSION", t0, version(1));
              })),
              "(no exception)");  // "/file_version" decides
}

// Readers and writers take their bag over from the one closed before: each file read after a
// written one, a refused one or one refused half way through opening shows only what it holds.
TEST_F(RosBadFiles, EachFileReadsAsItsOwnAfterOthersWereRefused) {
    // Kept apart from the fixture's file, which bag_of overwrites in every round.
    ox2_test::scratch_file good_file{"ox2-good"};
    auto frames_in_good_file = [&] {
        ros_reader reader(good_file.path(), nullptr);
        const auto sensors = reader.query_device_description(nanoseconds(0)).get_sensors_snapshots();
        EXPECT_EQ(sensors.size(), 1u);
        // Without an enabled stream there would be no frames to count. The loop then reads to the
        // end record and counts each record before it.
        reader.enable_stream({{0, 0, OX2_STREAM_DEPTH, 0}});
        int frames = 0;
        while (reader.read_next_data()->type() != serialized_end_of_file::kind) ++frames;
        return frames;
    };
    for (int round = 0; round < 6; ++round) {  // more rounds than bags are kept
        write_recording(good_file.path());
        EXPECT_EQ(frames_in_good_file(), 2) << round;
        EXPECT_EQ(reader_error(bag_of([](rosbag::Bag& bag) { bag.write("/other", t0, version(3)); })),
                  "Failed to create ros reader: Invalid file format, file does not contain topic \"/file_version\" "
                  "nor \"/FILE_VERSION\"")
            << round;
        // The good file is not written again here, so this reads it directly after a refused one,
        // while the first count of the round follows a writer.
        EXPECT_EQ(frames_in_good_file(), 2) << round;
        EXPECT_EQ(reader_error(bag_of([](rosbag::Bag& bag) { bag.write("/file_version", t0, version(1)); })),
                  "Failed to create ros reader: Unsupported file version \"1\"")
            << round;
    }
}

TEST_F(RosBadFiles, WrongMessagesInTheDescription) {
    EXPECT_EQ(reader_error(bag_of([](rosbag::Bag& bag) {
                  bag.write("/file_version", t0, version(3));
                  bag.write("/device_0/sensor_0/info", t0, key_value("Name", "x"));
                  orvix_msgs::StreamInfo info;
                  info.fps = 30;
                  info.encoding = "mono16";
                  bag.write("/device_0/sensor_0/Depth_0/info", t0, info);
                  std_msgs::String text;
                  text.data = "not intrinsics";
                  // The topic is where the intrinsics belong but the message type is another, and
                  // it is the type that must be reported, together with the topic.
                  bag.write("/device_0/sensor_0/Depth_0/info/camera_info", t0, text);
              })),
              "Failed to create ros reader: Invalid file format, expected sensor_msgs/CameraInfo message but got: "
              "std_msgs/String(Topic: /device_0/sensor_0/Depth_0/info/camera_info)");
    EXPECT_EQ(reader_error(bag_of([](rosbag::Bag& bag) {
                  bag.write("/file_version", t0, version(3));
                  bag.write("/device_0/sensor_0/info", t0, key_value("Name", "x"));
                  std_msgs::Float32 value;
                  // Written at one second, not at t0, and under a name that is no known option.
                  // Opening the file therefore succeeds, and the fault shows up only when the
                  // message is read.
                  bag.write("/device_0/sensor_0/option/Depth Unit/value", ros::Time(1, 0), value);
              })),
              "(no exception)");  // a name outside the 42 options is no option topic the reader looks up
    ros_reader reader(file.path(), nullptr);
    reader.enable_stream({});
    EXPECT_EQ(ox2_test::message_of([&] {
                  try {
                      reader.read_next_data();
                  } catch (const io_exception& e) {
                      // Thrown again with a prefix, so that one comparison checks both type and
                      // text: an exception of another type would arrive without "io: ".
                      throw std::runtime_error(std::string("io: ") + e.what());
                  }
              }),
              "io: Failed to convert source: \"Depth Unit\" to matching ox2_optin");
}

// A body whose count claims more than the body holds: the reader refuses it before decoding sizes
// any vector from it.
TEST_F(RosBadFiles, BodiesAreWalkedBeforeTheyAreDecoded) {
    // Overwrites the four bytes that lie skip bytes behind the first occurrence of the marker. It
    // works because bag_of leaves the bag uncompressed, so the text of a message can be found in
    // the file.
    auto patch_after = [&](const std::string& marker, size_t skip, uint32_t value) {
        auto bytes = read_file(file.path());
        const std::string text(bytes.begin(), bytes.end());
        const size_t at = text.find(marker);
        // In a lambda this returns from the lambda only; the test itself goes on.
        ASSERT_NE(at, std::string::npos) << marker;
        put_u32(bytes, at + marker.size() + skip, value);
        write_file(file.path(), bytes);
    };
    bag_of([](rosbag::Bag& bag) {
        bag.write("/file_version", t0, version(3));
        bag.write("/device_0/sensor_0/info", t0, key_value("Name", "x"));
        orvix_msgs::StreamInfo info;
        info.encoding = "mono16";
        bag.write("/device_0/sensor_0/Depth_0/info", t0, info);
        sensor_msgs::CameraInfo camera;
        camera.distortion_model = "marker-model";
        camera.D = {0.1, 0.2};
        bag.write("/device_0/sensor_0/Depth_0/info/camera_info", t0, camera);
    });
    // The count of D follows the distortion model directly. 0x20000001 doubles of 8 bytes make
    // 0x100000008, which is 8 in 32 bits and would seem to fit the 16 bytes that D really has.
    patch_after("marker-model", 0, 0x20000001);
    EXPECT_EQ(reader_error(file.path()),
              "Failed to create ros reader: Invalid file format, the body of a sensor_msgs/CameraInfo message does not "
              "hold its fields (Topic: /device_0/sensor_0/Depth_0/info/camera_info)");

    bag_of([](rosbag::Bag& bag) {
        bag.write("/file_version", t0, version(3));
        sensor_msgs::Image image;
        image.encoding = "marker-enc";
        image.width = 4;
        image.height = 2;
        image.step = 8;
        image.data.resize(6000);
        bag.write("/device_0/sensor_0/Depth_0/image/data", ros::Time(1, 0), image);
    });
    // Between the encoding and the count of the pixel bytes lie the one-byte is_bigendian and the
    // four-byte step.
    patch_after("marker-enc", 1 + 4, 0xF0000000);
    ros_reader reader(file.path(), nullptr);
    reader.enable_stream({{0, 0, OX2_STREAM_DEPTH, 0}});
    // The file opened without complaint, since image bodies are looked at only when they are read.
    // That is why this message lacks the "Failed to create ros reader" prefix.
    EXPECT_EQ(ox2_test::message_of([&] { reader.read_next_data(); }),
              "Invalid file format, the body of a sensor_msgs/Image message does not hold its fields (Topic: "
              "/device_0/sensor_0/Depth_0/image/data)");
}

TEST_F(RosBadFiles, ImagesThatCannotBeFramesAreInvalidFrames) {
    struct bad_image {
        uint32_t width, height, step;
        size_t data;
        const char* encoding;
    };
    // Each row breaks one rule and keeps the others: 15 bytes are one short of 8 x 2, while in the
    // last row 14 is exactly 7 x 2, so that only the row length of 7 against the needed 8 is
    // wrong.
    const bad_image images[] = {
        {4, 2, 8, 15, "mono16"},  // fewer bytes than step x height
        {0, 2, 8, 16, "mono16"},  // no width
        {4, 0, 8, 16, "mono16"},  // no height
        {4, 2, 7, 14, "mono16"},  // rows shorter than 4 pixels of 16 bits
    };
    ox2_test::log_capture log;
    bag_of([&](rosbag::Bag& bag) {
        bag.write("/file_version", t0, version(3));
        uint32_t seconds = 1;
        for (const auto& i : images) {
            sensor_msgs::Image image;
            image.encoding = i.encoding;
            image.width = i.width;
            image.height = i.height;
            image.step = i.step;
            image.data.resize(i.data);
            // A second of its own for each image gives the records a fixed order.
            bag.write("/device_0/sensor_0/Depth_0/image/data", ros::Time(seconds++, 0), image);
        }
    });
    ros_reader reader(file.path(), nullptr);
    reader.enable_stream({{0, 0, OX2_STREAM_DEPTH, 0}});
    for (size_t i = 0; i < std::size(images); ++i) {
        auto record = reader.read_next_data();
        // A bad image comes back as a record of its own kind and not as an exception, so the
        // reader moves on to the next one.
        EXPECT_EQ(record->type(), serialized_invalid_frame::kind) << i;
    }
    size_t warnings = 0;
    for (const auto& line : log.lines())
        if (line.find("Image on topic \"/device_0/sensor_0/Depth_0/image/data\"") != std::string::npos) ++warnings;
    // Exactly one warning that names the topic for each image.
    EXPECT_EQ(warnings, std::size(images));
}

TEST_F(RosBadFiles, AVeryLongTopicMatchesNothing) {
    // The shape is that of an ordinary image topic; only the stream name, 100000 letters long, is
    // out of the ordinary.
    const std::string long_topic = "/device_0/sensor_0/" + std::string(100000, 'a') + "_0/image/data";
    bag_of([&](rosbag::Bag& bag) {
        bag.write("/file_version", t0, version(3));
        bag.write("/device_0/sensor_0/info", t0, key_value("Name", "x"));
        sensor_msgs::Image image;
        bag.write(long_topic, ros::Time(1, 0), image);
    });
    ros_reader reader(file.path(), nullptr);
    // The message at one second does not count towards the duration, because its topic is not one
    // the reader knows. Reading skips it in the same way and goes straight to the end.
    EXPECT_EQ(reader.query_duration(), nanoseconds(0));
    reader.enable_stream({{0, 0, OX2_STREAM_DEPTH, 0}});
    EXPECT_EQ(reader.read_next_data()->type(), serialized_end_of_file::kind);
}

}  // namespace

namespace {

// Frames read from messages another writer made: the edges of the message-to-frame rules.
TEST_F(RosBadFiles, FrameEdgesOfForeignMessages) {
    ox2_test::log_capture log;
    bag_of([](rosbag::Bag& bag) {
        bag.write("/file_version", t0, version(3));
        sensor_msgs::Image image;
        image.encoding = "rgb8";
        image.width = 640;
        image.height = 1;
        // 640 pixels of 3 bytes take 1920, so one byte of the row is left over. The division has
        // to round down for the frame to come out at 24 bits per pixel.
        image.step = 1921;  // whole bytes per pixel: 3
        image.data.resize(1921);
        bag.write("/device_0/sensor_0/Color_0/image/data", ros::Time(1, 0), image);
        for (int i = 0; i < 22; ++i)
            bag.write("/device_0/sensor_0/Color_0/image/metadata", ros::Time(1, 0), key_value("Frame Counter", "1"));
        // Text that is no number, under the same image. It must neither stop the frame from being
        // read nor make it claim a gain level.
        bag.write("/device_0/sensor_0/Color_0/image/metadata", ros::Time(1, 0), key_value("Gain Level", "abc"));
        sensor_msgs::Imu imu;
        // An IMU message on a colour stream's topic: its type and its stream do not belong
        // together, so reading it throws.
        bag.write("/device_0/sensor_0/Color_0/imu/data", ros::Time(2, 0), imu);
        geometry_msgs::Transform transform;
        // Only the transform is written, with no acceleration or twist and no timestamp for the
        // pose.
        bag.write("/device_0/sensor_1/Pose_0/pose/transform/data", ros::Time(3, 0), transform);
        orvix_msgs::Notification note;
        note.timestamp = ros::TIME_MIN;
        note.category = "Hardware Error";
        note.severity = "Error";
        bag.write("/device_0/sensor_0/notification/Hardware Error", ros::Time(4, 0), note);
    });
    ros_reader reader(file.path(), nullptr);
    reader.enable_stream({{0, 0, OX2_STREAM_COLOR, 0}, {0, 1, OX2_STREAM_POSE, 0}});

    auto image = reader.read_next_data()->as<serialized_frame>();
    // The cast gives null for a record of another kind, so this must end the test before the
    // pointer is used.
    ASSERT_TRUE(image);
    auto& video = static_cast<const video_frame&>(*image->frame.frame);
    EXPECT_EQ(video.get_bpp(), 24);
    // Each record takes 12 bytes, so 21 of them fill 252; one more would need 264. What does not
    // fit is left out and the frame is still delivered.
    EXPECT_EQ(video.additional_data.metadata_size, 21u * 12);  // the 22nd record does not fit
    EXPECT_FALSE(video.supports_frame_metadata(OX2_FRAME_METADATA_GAIN_LEVEL));

    // The reader has already moved past the message when it throws, so the next call gives the
    // pose and not the same error again.
    EXPECT_EQ(ox2_test::message_of([&] { reader.read_next_data(); }), "Unsupported stream type 2");

    auto pose = reader.read_next_data()->as<serialized_frame>();
    ASSERT_TRUE(pose);
    // No timestamp was recorded for this pose, and zero stands in for it.
    EXPECT_EQ(pose->frame->get_frame_timestamp(), 0);
    EXPECT_GE(log.count("WARNING", "Pose on topic \"/device_0/sensor_1/Pose_0/pose/transform/data\" lacks its "
                                   "acceleration or velocity: taken as zero"),
              1u);

    auto note = reader.read_next_data()->as<serialized_notification>();
    ASSERT_TRUE(note);
    // The one nanosecond of ros::TIME_MIN has to come back as exactly zero.
    EXPECT_EQ(note->notif.timestamp, 0);
    EXPECT_EQ(note->notif.type, 0);
    EXPECT_EQ(note->notif.category, OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR);
}

}  // namespace
