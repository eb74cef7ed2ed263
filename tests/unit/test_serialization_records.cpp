// The records and identifiers that cross between a recording file and the devices.
#include <gtest/gtest.h>

#include <limits>

#include "core/serialization.h"
#include "depth-sensor-snapshot.h"

using namespace liborvix;
using namespace liborvix::device_serializer;

namespace {

// The order is lexicographic: device, sensor, stream type, then stream index. The identifiers
// serve as map keys below, so a change to the comparison also changes which entries count as the
// same stream.
TEST(SerializationRecords, StreamIdentifiersOrderFieldByField) {
    const stream_identifier depth0{0, 0, OX2_STREAM_DEPTH, 0};
    const stream_identifier color0{0, 0, OX2_STREAM_COLOR, 0};
    const stream_identifier depth1{0, 0, OX2_STREAM_DEPTH, 1};
    const stream_identifier sensor1{0, 1, OX2_STREAM_ANY, 0};
    const stream_identifier device1{1, 0, OX2_STREAM_ANY, 0};
    EXPECT_TRUE(depth0 < color0);  // by the type's value alone
    EXPECT_TRUE(depth0 < depth1);
    EXPECT_TRUE(color0 < sensor1);  // the sensor index wins over what follows
    // Both 99s lose to the device index, which is compared first.
    EXPECT_TRUE(stream_identifier({0, 99, OX2_STREAM_CONFIDENCE, 99}) < device1);
    EXPECT_FALSE(device1 < device1);
    EXPECT_EQ(depth0, (stream_identifier{0, 0, OX2_STREAM_DEPTH, 0}));
    EXPECT_NE(depth0, depth1);
}

TEST(SerializationRecords, RecordKindsAnswerOnlyTheirOwnClass) {
    // Asking a record for a class it does not have gives an empty pointer, not an exception, so
    // callers test the result of as() before using it.
    std::shared_ptr<serialized_data> eof = std::make_shared<serialized_end_of_file>();
    // The largest possible time puts the end of file after any real record when records are
    // ordered by time.
    EXPECT_EQ(eof->get_timestamp().count(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(eof->type(), 1u);
    EXPECT_TRUE(eof->as<serialized_end_of_file>());
    EXPECT_FALSE(eof->as<serialized_frame>());

    std::shared_ptr<serialized_data> invalid =
        std::make_shared<serialized_invalid_frame>(nanoseconds(5), stream_identifier{0, 1, OX2_STREAM_DEPTH, 0});
    EXPECT_EQ(invalid->type(), 4u);
    // An invalid frame still has a stream and a time, but it must not pass for a frame, since it
    // has no frame to hand out.
    EXPECT_FALSE(invalid->as<serialized_frame>());
    EXPECT_EQ(invalid->as<serialized_invalid_frame>()->stream_id.sensor_index, 1u);
    EXPECT_EQ(invalid->get_timestamp(), nanoseconds(5));

    std::shared_ptr<serialized_data> option_record =
        std::make_shared<serialized_option>(nanoseconds(7), sensor_identifier{0, 2}, OX2_OPTION_GAIN, nullptr);
    EXPECT_EQ(option_record->type(), 3u);
    EXPECT_FALSE(option_record->as<serialized_frame>());
    auto as_option = option_record->as<serialized_option>();
    ASSERT_TRUE(as_option);
    EXPECT_EQ(as_option.use_count(), 2);  // shares ownership with the caller's pointer
    EXPECT_EQ(as_option->option_id, OX2_OPTION_GAIN);
}

TEST(SerializationRecords, AsOnARecordOwnedByNoPointerFails) {
    // The record lives on the stack, so no shared_ptr owns it. as() returns a pointer that shares
    // ownership and has nothing to share here.
    serialized_end_of_file eof;
    EXPECT_THROW(eof.as<serialized_end_of_file>(), std::bad_weak_ptr);
}

TEST(SerializationRecords, CollectionsKeepKindOrderAndShareSnapshots) {
    snapshot_collection collection;
    auto depth = std::make_shared<depth_sensor_snapshot>(0.001f);
    // Inserted as kinds 17, 4 and 2, read back as 2, 4 and 17. One depth snapshot goes in under
    // two kinds: insert does not check that a snapshot suits its kind.
    collection.insert(OX2_EXTENSION_DEPTH_STEREO_SENSOR, std::make_shared<depth_stereo_sensor_snapshot>(0.001f, 50.f));
    collection.insert(OX2_EXTENSION_OPTIONS, depth);
    collection.insert(OX2_EXTENSION_INFO, depth);
    std::vector<int> kinds;
    for (auto& entry : collection.get_snapshots()) kinds.push_back(entry.first);
    EXPECT_EQ(kinds, (std::vector<int>{2, 4, 17}));
    EXPECT_FALSE(collection.find(OX2_EXTENSION_DEBUG));

    device_snapshot description(collection, {sensor_snapshot(3, collection, {})}, {});
    // Copying a description copies the collections but not the snapshots in them. Both copies lead
    // to the same object, so a change to it shows through either one.
    device_snapshot copy = description;
    EXPECT_EQ(copy.get_device_extensions_snapshots().find(OX2_EXTENSION_INFO).get(), depth.get());
    EXPECT_EQ(copy.get_sensors_snapshots().at(0).get_sensor_index(), 3u);
    EXPECT_TRUE(description.get_extrinsics_map().empty());
    auto map = description.get_extrinsics_map();
    map[{0, 0, OX2_STREAM_DEPTH, 0}] = {1, ox2_extrinsics{}};
    EXPECT_TRUE(description.get_extrinsics_map().empty());  // a copy, not the description's own
}

}  // namespace
