// Rebuilding the recorded device: information, sensors, stream profiles, extrinsics, options.
#include <algorithm>
#include <iostream>

#include "depth-sensor-snapshot.h"
#include "info-container.h"
#include "request-mapping.h"
#include "media/ros/legacy-file-format.h"
#include "media/ros/ros-reader-state.h"
#include "media/ros/topic-queries.h"
#include "option.h"
#include "stream.h"

namespace liborvix {

using device_serializer::device_snapshot;
using device_serializer::nanoseconds;
using device_serializer::sensor_identifier;
using device_serializer::sensor_snapshot;
using device_serializer::snapshot_collection;
using device_serializer::stream_identifier;

namespace {
// read_info_snapshot registers these three values for a legacy file before it reads any record, so
// the device has a name, a product id and a serial number even when the bag holds no information
// messages.
constexpr const char* legacy_device_name = "Quellix OrVix TQ9";
constexpr const char* legacy_product_id = "2150";
constexpr const char* legacy_serial_number = "N/A";
}  // namespace

// Works in three ways. A non-zero time refreshes only the sensors' options on the snapshot passed
// in; time zero without a reset hands that snapshot back as it is; time zero with a reset rebuilds
// the whole description from the bag. The caller therefore needs one call with t at zero and reset
// set before the other two have anything to work on.
device_snapshot ros_reader::bag_state::read_device_description(const device_snapshot& initial, nanoseconds t,
                                                               bool reset) {
    if (t.count() != 0) {
        device_snapshot copy = initial;
        // Streams, information and extrinsics do not depend on t here; options do, so they are the
        // part read again for the new time.
        for (auto& sensor : copy.get_sensors_snapshots())
            update_sensor_options(sensor.get_sensor_index(), t, sensor.get_sensor_extensions_snapshots());
        return copy;
    }
    if (!reset) return initial;

    snapshot_collection device_extensions;
    device_extensions.insert(OX2_EXTENSION_INFO, read_info_snapshot(ros_topic::device_info_topic(0)));
    std::vector<sensor_snapshot> sensors;
    device_serializer::extrinsics_map extrinsics;
    // read_stream_info and read_legacy_stream_info add an entry for the profiles they read.
    // Without emptying the table first, a second reset would add the same entries on top of the
    // old ones.
    profile_times.clear();
    for (uint32_t s : legacy() ? read_legacy_sensor_indices() : read_sensor_indices(0)) {
        auto profiles = legacy() ? read_legacy_stream_info(s) : read_stream_info(0, s);
        // Several profiles of one stream share the same id, so the map keeps one entry per stream
        // however many profiles it was recorded with.
        for (const auto& profile : profiles) {
            const stream_identifier id{0, s, profile->get_stream_type(),
                                       static_cast<uint32_t>(profile->get_stream_index())};
            uint32_t reference = 0;
            ox2_extrinsics e{};
            const bool found = legacy() ? try_read_legacy_stream_extrinsic(id, reference, e)
                                        : try_read_stream_extrinsic(id, reference, e);
            // A stream without a transform gets no entry, so a missing key means that nothing was
            // recorded, which differs from an identity transform.
            if (found) extrinsics[id] = {reference, e};
        }
        snapshot_collection collection;
        collection.insert(OX2_EXTENSION_INFO,
                          legacy() ? read_legacy_info_snapshot(s) : read_info_snapshot(ros_topic::sensor_info_topic({0, s})));
        // The options must be in the collection before the next line builds the sensor's snapshot
        // from it. Time zero selects the values in force at the start of the file.
        update_sensor_options(s, nanoseconds(0), collection);
        sensors.emplace_back(s, collection, profiles);
    }
    return device_snapshot(device_extensions, sensors, extrinsics);
}

// Serves the device and, in files that are not legacy, the sensors too: the topic alone decides
// whose information is read. The result is never null; a topic without messages gives a container
// with no recorded entries.
std::shared_ptr<info_container> ros_reader::bag_state::read_info_snapshot(const std::string& topic) {
    auto info = std::make_shared<info_container>();
    if (legacy()) {
        info->register_info(OX2_CAMERA_INFO_NAME, legacy_device_name);
        info->register_info(OX2_CAMERA_INFO_PRODUCT_ID, legacy_product_id);
        info->register_info(OX2_CAMERA_INFO_SERIAL_NUMBER, legacy_serial_number);
    }
    rosbag::View view(bag, rosbag::TopicQuery(topic));
    for (const auto& m : view) {
        auto kv = instantiate_msg<diagnostic_msgs::KeyValue>(m);
        ox2_camera_info id;
        // A key that convert does not know throws. Catching it inside the loop costs only that
        // entry, and the remaining records are still read.
        try {
            convert(kv->key, id);
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            continue;
        }
        info->register_info(id, kv->value);
    }
    return info;
}

// Finds the sensors from the topics of their information records, since no count is read here. A
// sensor with several records appears once, because the set drops repeats, and the indices come
// out in ascending order and may have gaps.
std::set<uint32_t> ros_reader::bag_state::read_sensor_indices(uint32_t device_index) {
    std::set<uint32_t> indices;
    rosbag::View view(bag, SensorInfoQuery(device_index));
    for (const auto& m : view) {
        instantiate_msg<diagnostic_msgs::KeyValue>(m);
        const uint32_t index = ros_topic::get_sensor_index(m.getTopic());
        if (index != ros_topic::device_level_sensor) indices.insert(index);  // device-level records are no sensor
    }
    return indices;
}

// Combines two sources: rate and format come from the caller's stream record, size and lens values
// from the camera information. Both the current and the legacy reader build their video profiles
// here.
std::shared_ptr<stream_profile_interface> create_video_stream_profile(uint32_t fps, ox2_format format,
                                                                      const sensor_msgs::CameraInfo& info,
                                                                      const stream_descriptor& stream) {
    auto profile = std::make_shared<video_stream_profile>(platform::stream_profile{info.width, info.height, fps, 0});
    ox2_intrinsics intrinsics{};
    intrinsics.width = static_cast<int>(info.width);
    intrinsics.height = static_cast<int>(info.height);
    // K is the 3x3 camera matrix in row order: fx, 0, ppx, then 0, fy, ppy, then 0, 0, 1. Hence
    // the focal lengths stand at 0 and 4 and the principal point at 2 and 5.
    intrinsics.fx = static_cast<float>(info.K[0]);
    intrinsics.ppx = static_cast<float>(info.K[2]);
    intrinsics.fy = static_cast<float>(info.K[4]);
    intrinsics.ppy = static_cast<float>(info.K[5]);
    intrinsics.model = OX2_DISTORTION_NONE;
    // Copies at most five coefficients. A shorter D leaves the others at the zero that the
    // initialiser gave them, and a longer one is cut off.
    for (size_t i = 0; i < 5 && i < info.D.size(); ++i) intrinsics.coeffs[i] = static_cast<float>(info.D[i]);
    // The lambda captures the struct by value because it outlives this function; a reference would
    // dangle once the profile is returned.
    profile->set_intrinsics([intrinsics] { return intrinsics; });
    profile->set_stream_index(stream.index);
    profile->set_stream_type(stream.type);
    profile->set_dims(info.width, info.height);
    profile->set_format(format);
    profile->set_framerate(fps);
    return profile;
}

// A motion stream has no image, so width and height are zero. The legacy reader passes zeroed
// intrinsics, as it takes none from its records.
std::shared_ptr<stream_profile_interface> create_motion_stream(ox2_stream stream, uint32_t index, uint32_t fps,
                                                               ox2_format format,
                                                               const ox2_motion_device_intrinsic& intrinsics) {
    auto profile = std::make_shared<motion_stream_profile>(platform::stream_profile{0, 0, fps, 0});
    profile->set_stream_index(static_cast<int>(index));
    profile->set_stream_type(stream);
    profile->set_format(format);
    profile->set_framerate(fps);
    profile->set_intrinsics([intrinsics] { return intrinsics; });
    return profile;
}

// Takes no format or intrinsics: a pose stream is given the 6DOF format whatever its record says,
// and the legacy reader passes a rate of 0.
std::shared_ptr<stream_profile_interface> create_pose_stream(uint32_t index, uint32_t fps) {
    auto profile = std::make_shared<stream_profile_base>(platform::stream_profile{0, 0, fps, 0});
    profile->set_stream_index(static_cast<int>(index));
    profile->set_stream_type(OX2_STREAM_POSE);
    profile->set_format(OX2_FORMAT_6DOF);
    profile->set_framerate(fps);
    return profile;
}

namespace {

// The n-th message of a topic (0 the first), the last when it holds fewer; null when it holds none.
template <class T>
std::shared_ptr<T> nth_message(const rosbag::Bag& bag, const std::string& topic, size_t n) {
    rosbag::View view(bag, rosbag::TopicQuery(topic));
    auto chosen = view.end();
    size_t i = 0;
    // With n = 1 and three messages, chosen moves to the first, then to the second, and the loop
    // stops at i = 2. With a single message it stops at the end with chosen on that one, and with
    // none chosen stays at view.end().
    for (auto it = view.begin(); it != view.end() && i <= n; ++it, ++i) chosen = it;
    if (chosen == view.end()) return nullptr;
    return instantiate_msg<T>(*chosen);
}

// The message holds the 3x4 matrix as twelve values in row order, so row 1, column 2 is read from
// index 6 and the last cell, row 2, column 3, from index 11.
ox2_motion_device_intrinsic motion_intrinsics_of(const orvix_msgs::ImuIntrinsic& imu) {
    ox2_motion_device_intrinsic intrinsics{};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column) intrinsics.data[row][column] = imu.data[row * 4 + column];
    for (int axis = 0; axis < 3; ++axis) {
        intrinsics.noise_variances[axis] = imu.noise_variances[axis];
        intrinsics.bias_variances[axis] = imu.bias_variances[axis];
    }
    return intrinsics;
}

}  // namespace

// A stream's StreamInfo records stand on one topic, its camera-information (or IMU-intrinsic)
// records on another, in the same order: a sensor opened again with another profile adds one of
// each. The n-th StreamInfo goes with the n-th of the others.
std::vector<std::shared_ptr<stream_profile_interface>> ros_reader::bag_state::read_stream_info(uint32_t device_index,
                                                                                              uint32_t sensor_index) {
    std::vector<std::shared_ptr<stream_profile_interface>> profiles;
    // Counts the StreamInfo records seen so far for each stream, which is what pairs them with the
    // other topics. One counter for the whole sensor would mix up the positions of different
    // streams.
    std::map<stream_identifier, size_t> described;
    // The slash after the sensor index keeps sensor 1 from matching the topics of sensor 10, and
    // the closing anchor leaves out topics that continue below info.
    rosbag::View view(bag, RegexTopicQuery("^/device_" + std::to_string(device_index) + "/sensor_" +
                                           std::to_string(sensor_index) + "/(\\w)+_(\\d)+/info$"));
    for (const auto& m : view) {
        if (!is_type<orvix_msgs::StreamInfo>(m)) continue;
        const stream_identifier id = ros_topic::get_stream_identifier(m.getTopic());
        auto info = instantiate_msg<orvix_msgs::StreamInfo>(m);
        ox2_format format;
        convert(info->encoding, format);
        // The post-increment yields 0 for a stream's first record, 1 for its second. Where the
        // other topic holds fewer records, nth_message falls back to its last, so one camera
        // record can serve several StreamInfo records.
        const size_t nth = described[id]++;
        std::vector<std::shared_ptr<stream_profile_interface>> of_record;
        if (auto camera_info = nth_message<sensor_msgs::CameraInfo>(bag, ros_topic::video_stream_info_topic(id), nth))
            of_record.push_back(create_video_stream_profile(info->fps, format, *camera_info,
                                                            {id.stream_type, static_cast<int>(id.stream_index)}));
        if (auto imu = nth_message<orvix_msgs::ImuIntrinsic>(bag, ros_topic::imu_intrinsic_topic(id), nth))
            of_record.push_back(
                create_motion_stream(id.stream_type, id.stream_index, info->fps, format, motion_intrinsics_of(*imu)));
        // A pose stream has no companion record to look up, so its type alone is enough to make
        // the profile. This also keeps it clear of the exception below.
        if (id.stream_type == OX2_STREAM_POSE) of_record.push_back(create_pose_stream(id.stream_index, info->fps));
        if (of_record.empty())
            throw io_exception("Every StreamInfo is expected to have a complementary video/imu message, but none was found");
        for (auto& profile : of_record) {
            // The time is noted for repeated profiles too, before they are dropped from the list,
            // so switching back to an earlier profile stays visible in the table. It must also
            // come before the move below, which empties the pointer.
            profile_times.add(id, m.getTime(), *profile);
            // The same profile opened again: its frames play as the first.
            const bool known = std::any_of(profiles.begin(), profiles.end(),
                                           [&](const auto& p) { return to_profile(*p) == to_profile(*profile); });
            if (!known) profiles.push_back(std::move(profile));
        }
    }
    return profiles;
}

namespace {
// The column-major rotation of an unnormalised quaternion.
void rotation_from_quaternion(double x, double y, double z, double w, float* r) {
    r[0] = static_cast<float>(1 - 2 * y * y - 2 * z * z);
    r[1] = static_cast<float>(2 * x * y + 2 * z * w);
    r[2] = static_cast<float>(2 * x * z - 2 * y * w);
    r[3] = static_cast<float>(2 * x * y - 2 * z * w);
    r[4] = static_cast<float>(1 - 2 * x * x - 2 * z * z);
    r[5] = static_cast<float>(2 * y * z + 2 * x * w);
    r[6] = static_cast<float>(2 * x * z + 2 * y * w);
    r[7] = static_cast<float>(2 * y * z - 2 * x * w);
    r[8] = static_cast<float>(1 - 2 * x * x - 2 * y * y);
}
}  // namespace

// Uses the first transform found for the stream. When there is none it returns false and leaves
// both outputs untouched, so the caller must test the result before using them.
bool ros_reader::bag_state::try_read_stream_extrinsic(const stream_identifier& id, uint32_t& reference,
                                                      ox2_extrinsics& extrinsics) {
    rosbag::View view(bag, ExtrinsicsQuery(id));
    if (view.size() == 0) return false;
    const rosbag::MessageInstance m = *view.begin();
    auto transform = instantiate_msg<geometry_msgs::Transform>(m);
    // The reference id is not in the message: it is element 5 of the topic's name. std::stoul
    // throws when that element does not start with a number.
    reference = static_cast<uint32_t>(std::stoul(ros_topic::get<5>(m.getTopic())));
    extrinsics.translation[0] = static_cast<float>(transform->translation.x);
    extrinsics.translation[1] = static_cast<float>(transform->translation.y);
    extrinsics.translation[2] = static_cast<float>(transform->translation.z);
    const auto& q = transform->rotation;
    rotation_from_quaternion(q.x, q.y, q.z, q.w, extrinsics.rotation);
    return true;
}

// Adds up to three extensions, each resting on the one before: the options, then the depth sensor
// if the options hold depth units, then the stereo sensor if they also hold a baseline. A baseline
// without depth units adds neither sensor extension.
void ros_reader::bag_state::update_sensor_options(uint32_t sensor_index, nanoseconds t, snapshot_collection& collection) {
    if (legacy()) {
        LOG_DEBUG("Not updating options from legacy files");
        return;
    }
    auto options = read_sensor_options({0, sensor_index}, t);
    collection.insert(OX2_EXTENSION_OPTIONS, options);
    if (!options->supports_option(OX2_OPTION_DEPTH_UNITS)) return;
    const float units = options->get_option(OX2_OPTION_DEPTH_UNITS).query();
    collection.insert(OX2_EXTENSION_DEPTH_SENSOR, std::make_shared<depth_sensor_snapshot>(units));
    if (!options->supports_option(OX2_OPTION_STEREO_BASELINE)) return;
    const float baseline = options->get_option(OX2_OPTION_STEREO_BASELINE).query();
    collection.insert(OX2_EXTENSION_DEPTH_STEREO_SENSOR, std::make_shared<depth_stereo_sensor_snapshot>(units, baseline));
}

// Files of version 2 keep a sensor's options as key and value texts on one topic, and t plays no
// part in reading them. Other versions have a topic per option, where the value in force at t is
// looked up.
std::shared_ptr<options_container> ros_reader::bag_state::read_sensor_options(const sensor_identifier& id,
                                                                             nanoseconds t) {
    auto options = std::make_shared<options_container>();
    if (version == 2) {
        rosbag::View view(bag, rosbag::TopicQuery(ros_topic::property_topic(id)));
        for (const auto& m : view) {
            auto kv = instantiate_msg<diagnostic_msgs::KeyValue>(m);
            ox2_option option_id;
            convert(kv->key, option_id);
            // std::stof throws on text that is not a number, and nothing here catches it, so one
            // such value ends the reading of this sensor's options.
            const float value = std::stof(kv->value);
            options->register_option(
                option_id, std::make_shared<const_value_option>(
                               "Read only option of " + std::to_string(static_cast<int>(option_id)), value));
        }
        return options;
    }
    const ros::Time end = to_ros_time(to_bag_time(t));
    for (int i = 0; i < OX2_OPTION_COUNT; ++i) {
        // Most options are not in a file: a view over a topic costs a walk of every connection.
        const std::string topic = ros_topic::option_value_topic(id, static_cast<ox2_option>(i));
        if (!topics.count(topic)) continue;
        // The end of a view's range is inclusive, so a value recorded exactly at t counts. An
        // option first set after t has an empty view and is not registered.
        rosbag::View view(bag, rosbag::TopicQuery(topic), ros::TIME_MIN, end);
        if (view.size() == 0) continue;
        auto last = view.begin();
        // Views run in time order and their iterators only go forward, so the last message is
        // reached by walking. With values recorded at 1, 4 and 9 seconds and t at 5, the view ends
        // at the one from second 4.
        for (auto it = view.begin(); it != view.end(); ++it) last = it;
        auto option = create_option(*last);
        options->register_option(option.first, option.second);
    }
    return options;
}

// The message carries nothing but the number. Sensor and option are taken from its topic, and
// together they name the second topic on which the description is stored.
std::pair<ox2_option, std::shared_ptr<option>> ros_reader::bag_state::create_option(const rosbag::MessageInstance& m) {
    auto value = instantiate_msg<std_msgs::Float32>(m);
    const std::string& topic = m.getTopic();
    const sensor_identifier id = ros_topic::get_sensor_identifier(topic);
    ox2_option option_id;
    convert(ros_topic::get<4>(topic), option_id);
    const std::string description = read_option_description(ros_topic::option_description_topic(id, option_id));
    return {option_id, std::make_shared<const_value_option>(description, value->data)};
}

// A missing description is logged and replaced by a placeholder text, so the option keeps its
// value and can still be registered.
std::string ros_reader::bag_state::read_option_description(const std::string& topic) {
    rosbag::View view(bag, rosbag::TopicQuery(topic));
    if (view.size() == 0) {
        LOG_ERROR("File does not contain topics for: " << topic);
        return "N/A";
    }
    return instantiate_msg<std_msgs::String>(*view.begin())->data;
}

}  // namespace liborvix
