// The message type of each body layout, for the bag fuzz targets and their seeds.
#pragma once
#include <cstring>
#include <string>

#include "media/ros/ros-messages.h"

namespace ox2_fuzz {

// Turns a message layout known only at run time into a compile-time message type and, in the other
// direction, finds the layout for a type name. An empty tag carries the type into a generic
// callable, so no message is constructed to select it. The name lookup goes through the same
// switch as the dispatch, so one table serves both directions.
template <class T>
struct type_tag {
    using type = T;
};

// Holds as a count only while legacy_pose has the highest value and the layouts run from 0 without
// gaps; a layout added after it would be left out of loops bounded by this.
constexpr int layout_count = static_cast<int>(liborvix::message_layout::legacy_pose) + 1;

// Calls `f` with the type tag of the layout.
template <class F>
void for_layout(liborvix::message_layout layout, F&& f) {
    using liborvix::message_layout;
    // The callable must compile for every tag listed and return void, since its result is returned
    // from a void function. A value that matches no case returns without calling it.
    switch (layout) {
        case message_layout::uint32: return f(type_tag<std_msgs::UInt32>());
        case message_layout::float32: return f(type_tag<std_msgs::Float32>());
        case message_layout::string: return f(type_tag<std_msgs::String>());
        case message_layout::key_value: return f(type_tag<diagnostic_msgs::KeyValue>());
        case message_layout::image: return f(type_tag<sensor_msgs::Image>());
        case message_layout::camera_info: return f(type_tag<sensor_msgs::CameraInfo>());
        case message_layout::imu: return f(type_tag<sensor_msgs::Imu>());
        case message_layout::transform: return f(type_tag<geometry_msgs::Transform>());
        case message_layout::accel: return f(type_tag<geometry_msgs::Accel>());
        case message_layout::twist: return f(type_tag<geometry_msgs::Twist>());
        case message_layout::stream_info: return f(type_tag<orvix_msgs::StreamInfo>());
        case message_layout::imu_intrinsic: return f(type_tag<orvix_msgs::ImuIntrinsic>());
        case message_layout::notification: return f(type_tag<orvix_msgs::Notification>());
        case message_layout::legacy_vendor_data: return f(type_tag<orvix_legacy_msgs::vendor_data>());
        case message_layout::legacy_stream_info: return f(type_tag<orvix_legacy_msgs::stream_info>());
        case message_layout::legacy_motion_stream_info: return f(type_tag<orvix_legacy_msgs::motion_stream_info>());
        case message_layout::legacy_frame_info: return f(type_tag<orvix_legacy_msgs::frame_info>());
        case message_layout::legacy_pose: return f(type_tag<orvix_legacy_msgs::pose>());
    }
}

// The layout of a type name, or -1.
inline int layout_of_type(const std::string& type_name) {
    for (int i = 0; i < layout_count; ++i) {
        // Reset for each layout, so a value for which the callable is not run counts as no match.
        bool same = false;
        // A return inside the lambda would leave only the lambda, so the result comes out through
        // the captured flag.
        for_layout(static_cast<liborvix::message_layout>(i), [&](auto tag) {
            same = type_name == ros::message_traits::DataType<typename decltype(tag)::type>::value();
        });
        if (same) return i;
    }
    return -1;
}

}  // namespace ox2_fuzz
