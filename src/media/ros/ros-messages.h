// The message types of a recording file: the ROS standard ones and the library's own
// (orvix_msgs, and orvix_legacy_msgs of version-1 files) with their ROS traits. Heavy: include
// only in the translation units that read or write bags.
#pragma once
#include <boost/array.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <diagnostic_msgs/KeyValue.h>
#include <geometry_msgs/Accel.h>
#include <geometry_msgs/Transform.h>
#include <geometry_msgs/Twist.h>
#include <ros/serialization.h>
#include <ros/time.h>
#include <sensor_msgs/CameraInfo.h>
#include <sensor_msgs/Image.h>
#include <sensor_msgs/Imu.h>
#include <std_msgs/Float32.h>
#include <std_msgs/String.h>
#include <std_msgs/UInt32.h>

namespace orvix_msgs {

// The member order here is only for readers; the order of bytes in the bag is set by the field
// list given to the serializer macro further down.
struct StreamInfo {
    uint32_t fps = 0;
    std::string encoding;
    // A ROS bool takes one byte, hence uint8_t, which the stream reads and writes as such.
    uint8_t is_recommended = 0;
};

// Fixed-size arrays are serialized without a count in front, so a body is 12 + 3 + 3 floats, 72
// bytes. Changing a length changes the layout of the whole message.
struct ImuIntrinsic {
    // The braces zero the elements; boost::array is an aggregate and would otherwise start with
    // indeterminate values. The same applies to the other arrays here.
    boost::array<float, 12> data{};
    boost::array<float, 3> noise_variances{};
    boost::array<float, 3> bias_variances{};
};

// The body has no fixed size: the timestamp takes two 32-bit words, then each of the four strings
// carries its own 32-bit length.
struct Notification {
    ros::Time timestamp;
    std::string category;
    std::string severity;
    std::string description;
    std::string serialized_data;
};

}  // namespace orvix_msgs

// Version-1 files only; read, never written.
namespace orvix_legacy_msgs {

struct vendor_data {
    std::string name;
    std::string value;
};

// Stream type and calibration travel inside the message here, whereas in orvix_msgs::StreamInfo
// the type is expressed by the topic name. The nested CameraInfo has variable length, so the
// fields after it have no fixed offset.
struct stream_info {
    std::string stream_type;
    uint32_t fps = 0;
    sensor_msgs::CameraInfo camera_info;
    boost::array<float, 9> rotation{};
    boost::array<float, 3> translation{};
    uint64_t reference_point_id = 0;
    // This and unused1 still have to be read: together they take the 8 bytes between
    // reference_point_id and encoding, and skipping them would make the string length come from
    // the wrong place.
    uint32_t unused0 = 0;
    uint32_t unused1 = 0;
    std::string encoding;
};

// Holds the same three arrays as orvix_msgs::ImuIntrinsic, in the same order, followed by the pose
// fields that stream_info also has.
struct motion_stream_info {
    std::string motion_type;
    uint32_t fps = 0;
    boost::array<float, 12> data{};
    boost::array<float, 3> noise_variances{};
    boost::array<float, 3> bias_variances{};
    boost::array<float, 9> rotation{};
    boost::array<float, 3> translation{};
    uint64_t reference_point_id = 0;
};

// Occurs only as an element of frame_info::frame_metadata, so it has a serializer but no layout_of
// entry.
struct metadata {
    uint32_t type = 0;
    // Stored as a 32-bit count and then that many raw bytes, so entries of one list may differ in
    // size.
    std::vector<uint8_t> data;
};

// The list is written as a 32-bit count followed by the entries one after another, each read
// through the serializer of metadata. time_stamp_domain can be found only after passing all of
// them.
struct frame_info {
    uint64_t unused = 0;
    std::vector<metadata> frame_metadata;
    // Kept as the plain number from the file; nothing here checks it against the enumeration.
    uint32_t time_stamp_domain = 0;
};

// All fields have fixed size: 19 doubles make 152 bytes and the two 64-bit integers 16 more, 168
// in total.
struct pose {
    boost::array<double, 3> translation{};
    boost::array<double, 4> rotation{};
    boost::array<double, 3> velocity{};
    boost::array<double, 3> angular_velocity{};
    boost::array<double, 3> acceleration{};
    boost::array<double, 3> angular_acceleration{};
    // A bare 64-bit integer, not a ros::Time as in Notification, so it is read as one value and
    // not as seconds and nanoseconds.
    uint64_t timestamp = 0;
    uint64_t unused = 0;
};

}  // namespace orvix_legacy_msgs

// Gives a plain struct the traits that roscpp templates look up. It opens namespace ros itself, so
// it must be used at global scope and with a fully qualified TYPE. NAME, MD5 and DEFINITION
// describe the type in a bag's connection record, and rosbag compares the checksum with the
// recorded one before handing out a message; "*" matches any checksum.
#define OX2_ROS_MESSAGE_TRAITS(TYPE, NAME, MD5, DEFINITION)                                \
    namespace ros {                                                                         \
    namespace message_traits {                                                              \
    template <>                                                                             \
    struct IsMessage<TYPE> : TrueType {};                                                   \
    template <>                                                                             \
    struct IsMessage<const TYPE> : TrueType {};                                             \
    template <>                                                                             \
    struct MD5Sum<TYPE> {                                                                   \
        static const char* value() { return MD5; }                                          \
        static const char* value(const TYPE&) { return value(); }                           \
    };                                                                                      \
    template <>                                                                             \
    struct DataType<TYPE> {                                                                 \
        static const char* value() { return NAME; }                                         \
        static const char* value(const TYPE&) { return value(); }                           \
    };                                                                                      \
    template <>                                                                             \
    struct Definition<TYPE> {                                                               \
        static const char* value() { return DEFINITION; }                                   \
        static const char* value(const TYPE&) { return value(); }                           \
    };                                                                                      \
    }                                                                                       \
    }

// FIELDS is a run of stream.next statements on m, and their order is the byte order in the bag.
// ROS_DECLARE_ALLINONE_SERIALIZER derives write, read and serializedLength from this one function,
// so the three cannot disagree. It passes T as a reference type, so m is not a copy and reading
// fills the caller's object.
#define OX2_ROS_SERIALIZER(TYPE, FIELDS)                                 \
    namespace ros {                                                      \
    namespace serialization {                                            \
    template <>                                                          \
    struct Serializer<TYPE> {                                            \
        template <typename Stream, typename T>                           \
        inline static void allInOne(Stream& stream, T m) {               \
            FIELDS                                                       \
        }                                                                \
        ROS_DECLARE_ALLINONE_SERIALIZER                                  \
    };                                                                   \
    }                                                                    \
    }

// The definition text, the field list and the struct describe the same fields, here fps, encoding
// and is_recommended in that order. A ROS checksum is derived from the definition, so a changed
// field means changing all of them together, and files recorded earlier then no longer match.
OX2_ROS_MESSAGE_TRAITS(orvix_msgs::StreamInfo, "orvix_msgs/StreamInfo", "311d7e24eac31bb87271d041bf70ff7d",
                       "# This message defines meta information for a stream\n"
                       "# The stream type is expressed in the topic name\n"
                       "\n"
                       "uint32 fps        # The nominal streaming rate, defined in Hz\n"
                       "string encoding   # Stream's data format\n"
                       "bool is_recommended # Is this stream recommended by OrVix SDK\n")
OX2_ROS_SERIALIZER(orvix_msgs::StreamInfo, stream.next(m.fps); stream.next(m.encoding); stream.next(m.is_recommended);)

OX2_ROS_MESSAGE_TRAITS(orvix_msgs::ImuIntrinsic, "orvix_msgs/ImuIntrinsic", "aebdc2f8f9726f1c3ca823ab56e47429",
                       "# Motion device intrinsics: scale, bias, and variances\n"
                       "\n"
                       "# Interpret data array values\n"
                       "                            # [ Scale X       cross axis        cross axis      Bias X]\n"
                       "                            # [cross axis      Scale Y          cross axis      Bias Y]\n"
                       "                            # [cross axis     cross axis          Scale Z       Bias Z]\n"
                       "float32[12] data            # 3x4 Row-major matrix\n"
                       "\n"
                       "float32[3] noise_variances  # Variance of noise for X, Y, and Z axis\n"
                       "float32[3] bias_variances   # Variance of bias for X, Y, and Z axis\n")
OX2_ROS_SERIALIZER(orvix_msgs::ImuIntrinsic,
                   stream.next(m.data); stream.next(m.noise_variances); stream.next(m.bias_variances);)

OX2_ROS_MESSAGE_TRAITS(orvix_msgs::Notification, "orvix_msgs/Notification", "cdb7a97a510446301f8e6fb67d8cccb0",
                       "# This message defines a notification\n"
                       "\n"
                       "time   timestamp          # The time of occurrence \n"
                       "string category           # The category of the notification\n"
                       "string severity           # The severity of the notification\n"
                       "string description        # Human readable description of the notification\n"
                       "string serialized_data     # JSON string with additional data\n")
OX2_ROS_SERIALIZER(orvix_msgs::Notification, stream.next(m.timestamp); stream.next(m.category);
                   stream.next(m.severity); stream.next(m.description); stream.next(m.serialized_data);)

OX2_ROS_MESSAGE_TRAITS(orvix_legacy_msgs::vendor_data, "orvix_legacy_msgs/vendor_data",
                       "bc6ccc4a57f61779c8eaae61e9f422e0", "string name\nstring value\n")
OX2_ROS_SERIALIZER(orvix_legacy_msgs::vendor_data, stream.next(m.name); stream.next(m.value);)

OX2_ROS_MESSAGE_TRAITS(orvix_legacy_msgs::stream_info, "orvix_legacy_msgs/stream_info",
                       "bb1936d2159196ee8329f39f35277eb4", "")
OX2_ROS_SERIALIZER(orvix_legacy_msgs::stream_info, stream.next(m.stream_type); stream.next(m.fps);
                   stream.next(m.camera_info); stream.next(m.rotation); stream.next(m.translation);
                   stream.next(m.reference_point_id); stream.next(m.unused0); stream.next(m.unused1);
                   stream.next(m.encoding);)

OX2_ROS_MESSAGE_TRAITS(orvix_legacy_msgs::motion_stream_info, "orvix_legacy_msgs/motion_stream_info",
                       "02cc8b81050aeef9ff36df30d8eacb2d", "")
OX2_ROS_SERIALIZER(orvix_legacy_msgs::motion_stream_info, stream.next(m.motion_type); stream.next(m.fps);
                   stream.next(m.data); stream.next(m.noise_variances); stream.next(m.bias_variances);
                   stream.next(m.rotation); stream.next(m.translation); stream.next(m.reference_point_id);)

OX2_ROS_MESSAGE_TRAITS(orvix_legacy_msgs::metadata, "orvix_legacy_msgs/metadata", "*", "")
OX2_ROS_SERIALIZER(orvix_legacy_msgs::metadata, stream.next(m.type); stream.next(m.data);)

OX2_ROS_MESSAGE_TRAITS(orvix_legacy_msgs::frame_info, "orvix_legacy_msgs/frame_info",
                       "6859690af0611d3a4c9b75ba3627900a", "")
OX2_ROS_SERIALIZER(orvix_legacy_msgs::frame_info, stream.next(m.unused); stream.next(m.frame_metadata);
                   stream.next(m.time_stamp_domain);)

OX2_ROS_MESSAGE_TRAITS(orvix_legacy_msgs::pose, "orvix_legacy_msgs/pose", "befd7be861f6533fae56f3f40630413c", "")
OX2_ROS_SERIALIZER(orvix_legacy_msgs::pose, stream.next(m.translation); stream.next(m.rotation);
                   stream.next(m.velocity); stream.next(m.angular_velocity); stream.next(m.acceleration);
                   stream.next(m.angular_acceleration); stream.next(m.timestamp); stream.next(m.unused);)

#undef OX2_ROS_SERIALIZER
#undef OX2_ROS_MESSAGE_TRAITS

namespace liborvix {

// A sensor_msgs/Image whose pixels are not copied into the message: written straight from the
// frame's buffer into the bag, read straight from the bag's buffer into the frame; with the
// standard type's name, checksum and definition.
struct image_of_frame {
    // The members up to step are those of sensor_msgs::Image; data and size together take the
    // place of its pixel vector.
    std_msgs::Header header;
    uint32_t height = 0;
    uint32_t width = 0;
    std::string encoding;
    uint8_t is_bigendian = 0;
    uint32_t step = 0;
    // Not owned. When writing, the buffer must stay alive until the message has been serialized;
    // it may be null only if size is 0.
    const uint8_t* data = nullptr;
    // Bytes, not pixels, and 32 bits wide because that is the width of a ROS array count. It is
    // not compared with height * step here.
    uint32_t size = 0;
};

}  // namespace liborvix

namespace ros {
namespace message_traits {
template <>
struct IsMessage<liborvix::image_of_frame> : TrueType {};
// Forwarded from the standard type instead of repeated as a literal, so the two checksums stay
// equal and an image recorded by either type can be read as the other.
template <>
struct MD5Sum<liborvix::image_of_frame> {
    static const char* value() { return MD5Sum<sensor_msgs::Image>::value(); }
    static const char* value(const liborvix::image_of_frame&) { return value(); }
};
// The recorded type name is that of the standard image, so tools that know only sensor_msgs can
// open these topics.
template <>
struct DataType<liborvix::image_of_frame> {
    static const char* value() { return DataType<sensor_msgs::Image>::value(); }
    static const char* value(const liborvix::image_of_frame&) { return value(); }
};
template <>
struct Definition<liborvix::image_of_frame> {
    static const char* value() { return Definition<sensor_msgs::Image>::value(); }
    static const char* value(const liborvix::image_of_frame&) { return value(); }
};
}  // namespace message_traits
namespace serialization {
// Written by hand because the two directions differ: writing copies the bytes into the stream,
// reading only sets a pointer. One shared field list cannot express both.
template <>
struct Serializer<liborvix::image_of_frame> {
    template <typename Stream>
    static void write(Stream& stream, const liborvix::image_of_frame& m) {
        stream.next(m.header);
        stream.next(m.height);
        stream.next(m.width);
        stream.next(m.encoding);
        stream.next(m.is_bigendian);
        stream.next(m.step);
        // Stands exactly where the standard image has the count of its pixel vector, which makes
        // the two bodies identical byte for byte.
        stream.next(m.size);
        // The check keeps memcpy from being called with the default null pointer, which is
        // undefined even for zero bytes. advance reserves the room and returns the position before
        // the move.
        if (m.size) std::memcpy(stream.advance(m.size), m.data, m.size);
    }
    // Reads the fields and points at the pixels where they stand in the bag's buffer (valid until
    // the bag reads again); a body shorter than its count is the stream's overrun error.
    template <typename Stream>
    static void read(Stream& stream, liborvix::image_of_frame& m) {
        stream.next(m.header);
        stream.next(m.height);
        stream.next(m.width);
        stream.next(m.encoding);
        stream.next(m.is_bigendian);
        stream.next(m.step);
        // Must be read before the next line, which uses it as the distance to move.
        stream.next(m.size);
        // For an image without bytes this is still a position in the buffer, not null, so
        // emptiness has to be judged by size.
        m.data = stream.advance(m.size);
    }
    // Has to equal what write produces, since the buffer is allocated from it. The constants are
    // height, width, is_bigendian, step and the byte count. With an empty frame_id the header
    // takes 16 bytes and "mono16" takes 10, so 614400 bytes of pixels give 16 + 8 + 10 + 1 + 8 +
    // 614400 = 614443.
    static uint32_t serializedLength(const liborvix::image_of_frame& m) {
        return serializationLength(m.header) + 4 + 4 + serializationLength(m.encoding) + 1 + 4 + 4 + m.size;
    }
};
}  // namespace serialization
}  // namespace ros

#include "media/ros/message-layouts.h"

namespace liborvix {

// The body layout of each message type the reader decodes.
template <class T>
struct layout_of;
// Takes the bare enumerator name and adds message_layout:: itself. The primary template is
// declared but not defined, so asking for the layout of a type without an entry fails at compile
// time.
#define OX2_LAYOUT_OF(TYPE, LAYOUT)                                   \
    template <>                                                       \
    struct layout_of<TYPE> {                                          \
        static constexpr message_layout value = message_layout::LAYOUT; \
    };
// The mapping need not be one to one: sensor_msgs::Image and image_of_frame share the image layout
// because their bodies are the same bytes. A new message type to be decoded needs an entry here
// besides its traits and serializer.
OX2_LAYOUT_OF(std_msgs::UInt32, uint32)
OX2_LAYOUT_OF(std_msgs::Float32, float32)
OX2_LAYOUT_OF(std_msgs::String, string)
OX2_LAYOUT_OF(diagnostic_msgs::KeyValue, key_value)
OX2_LAYOUT_OF(sensor_msgs::Image, image)
OX2_LAYOUT_OF(image_of_frame, image)
OX2_LAYOUT_OF(sensor_msgs::CameraInfo, camera_info)
OX2_LAYOUT_OF(sensor_msgs::Imu, imu)
OX2_LAYOUT_OF(geometry_msgs::Transform, transform)
OX2_LAYOUT_OF(geometry_msgs::Accel, accel)
OX2_LAYOUT_OF(geometry_msgs::Twist, twist)
OX2_LAYOUT_OF(orvix_msgs::StreamInfo, stream_info)
OX2_LAYOUT_OF(orvix_msgs::ImuIntrinsic, imu_intrinsic)
OX2_LAYOUT_OF(orvix_msgs::Notification, notification)
OX2_LAYOUT_OF(orvix_legacy_msgs::vendor_data, legacy_vendor_data)
OX2_LAYOUT_OF(orvix_legacy_msgs::stream_info, legacy_stream_info)
OX2_LAYOUT_OF(orvix_legacy_msgs::motion_stream_info, legacy_motion_stream_info)
OX2_LAYOUT_OF(orvix_legacy_msgs::frame_info, legacy_frame_info)
OX2_LAYOUT_OF(orvix_legacy_msgs::pose, legacy_pose)
#undef OX2_LAYOUT_OF

}  // namespace liborvix
