#!/usr/bin/python3
"""Writes recording files the way other tools could have written them, for the reader's tests:
a version-3 file, a version-2 file, version-1 files, and uncompressed copies of each; and damaged
copies of the version-3 files that the bag library alone would play with data missing.

    make_bags.py OUTPUT_DIRECTORY
"""
import os
import struct
import sys

import genpy
import genpy.dynamic
import rosbag
from diagnostic_msgs.msg import KeyValue
from geometry_msgs.msg import Accel, Transform, Twist
from sensor_msgs.msg import CameraInfo, Image, Imu
from std_msgs.msg import Float32, String, UInt32

OWN_TYPES = {
    "orvix_msgs/StreamInfo": "uint32 fps\nstring encoding\nbool is_recommended\n",
    "orvix_msgs/ImuIntrinsic": "float32[12] data\nfloat32[3] noise_variances\nfloat32[3] bias_variances\n",
    "orvix_msgs/Notification": "time timestamp\nstring category\nstring severity\nstring description\n"
                               "string serialized_data\n",
}
OWN = {name: genpy.dynamic.generate_dynamic(name, text)[name] for name, text in OWN_TYPES.items()}
StreamInfo = OWN["orvix_msgs/StreamInfo"]
ImuIntrinsic = OWN["orvix_msgs/ImuIntrinsic"]
Notification = OWN["orvix_msgs/Notification"]

# Version-1 types: only their checksums are known to the reader, so they are written raw.
LEGACY_MD5 = {
    "orvix_legacy_msgs/vendor_data": "bc6ccc4a57f61779c8eaae61e9f422e0",
    "orvix_legacy_msgs/stream_info": "bb1936d2159196ee8329f39f35277eb4",
    "orvix_legacy_msgs/motion_stream_info": "02cc8b81050aeef9ff36df30d8eacb2d",
    "orvix_legacy_msgs/frame_info": "6859690af0611d3a4c9b75ba3627900a",
    "orvix_legacy_msgs/pose": "befd7be861f6533fae56f3f40630413c",
}

MIN = genpy.Time(0, 1)


def at(seconds, nanoseconds=0):
    return genpy.Time(seconds, nanoseconds) if (seconds or nanoseconds) else MIN


class Writer:
    """A bag whose connection headers hold exactly topic, type, md5sum and message_definition."""

    def __init__(self, path, compression):
        self.bag = rosbag.Bag(path, "w", compression=compression)

    def write(self, topic, msg, t=MIN):
        header = {"topic": topic, "type": msg._type, "md5sum": msg._md5sum, "message_definition": msg._full_text}
        self.bag.write(topic, msg, t, connection_header=header)

    def write_raw(self, topic, type_name, body, t=MIN):
        md5 = LEGACY_MD5[type_name]
        pytype = type("legacy", (), {"_md5sum": md5, "_type": type_name, "_full_text": ""})
        header = {"topic": topic, "type": type_name, "md5sum": md5, "message_definition": ""}
        self.bag.write(topic, (type_name, body, md5, pytype), t, raw=True, connection_header=header)

    def close(self):
        self.bag.close()


def key_value(key, value):
    return KeyValue(key=key, value=value)


def ros_string(text):
    data = text.encode()
    return struct.pack("<I", len(data)) + data


def write_v3(w):
    w.write("/file_version", UInt32(data=3))
    w.write("/device_0/info", key_value("Name", "Made camera"))
    w.write("/device_0/sensor_0/info", key_value("Name", "Stereo Module"))
    w.write("/device_0/sensor_1/info", key_value("Name", "Motion Module"))
    w.write("/device_0/sensor_2/info", key_value("Name", "Tracking Module"))
    for name, value in (("Depth Units", 1.0), ("Stereo Baseline", 50.0)):
        w.write("/device_0/sensor_0/option/%s/value" % name, Float32(data=value))
        w.write("/device_0/sensor_0/option/%s/description" % name, String(data="the " + name))
    w.write("/device_0/sensor_0/option/Depth Units/value", Float32(data=2.0), at(5))

    w.write("/device_0/sensor_0/Depth_0/info", StreamInfo(fps=30, encoding="mono16", is_recommended=True))
    w.write("/device_0/sensor_0/Depth_0/info/camera_info",
            CameraInfo(width=4, height=2, distortion_model="Brown Conrady", D=[0.25, 0.5],
                       K=[10, 0, 2, 0, 11, 1, 0, 0, 1]))
    w.write("/device_0/sensor_1/Gyro_0/info", StreamInfo(fps=200, encoding="MOTION_XYZ32F", is_recommended=False))
    w.write("/device_0/sensor_1/Gyro_0/imu_intrinsic",
            ImuIntrinsic(data=[1.0] + [0.0] * 11, noise_variances=[0.5, 0.5, 0.5], bias_variances=[0.25] * 3))
    w.write("/device_0/sensor_2/Pose_0/info", StreamInfo(fps=200, encoding="6DOF", is_recommended=False))
    w.write("/device_0/sensor_0/Depth_0/tf/0", Transform(rotation=genpy_quaternion(0, 0, 0, 1)))
    w.write("/device_0/sensor_1/Gyro_0/tf/0", Transform(rotation=genpy_quaternion(0, 0, 0, 0)))
    w.write("/unrelated/topic", String(data="not ours"))
    w.write("/device_0/sensor_0/Depth_0/image/data_extra", String(data="near miss"))

    for i in range(1, 11):
        t = at(i // 2, (i % 2) * 500000000)  # every 500 ms, 0.5 s to 5 s
        image = Image(height=2, width=4, encoding="mono16", step=8, data=bytes(range(i, i + 16)))
        image.header.seq = i
        image.header.stamp = genpy.Time(1, i)
        image.header.frame_id = "0"
        w.write("/device_0/sensor_0/Depth_0/image/data", image, t)
        for key, value in (("system_time", "%.6f" % (1500.0 + i)), ("timestamp_domain", "System Time"),
                           ("Frame Counter", str(i))):
            w.write("/device_0/sensor_0/Depth_0/image/metadata", key_value(key, value), t)
        imu = Imu()
        imu.header.seq = i
        imu.angular_velocity.x, imu.angular_velocity.y, imu.angular_velocity.z = 0.5, -1.0, float(i)
        w.write("/device_0/sensor_1/Gyro_0/imu/data", imu, t)
        w.write("/device_0/sensor_2/Pose_0/pose/transform/data",
                Transform(rotation=genpy_quaternion(0, 0, 0, 1)), t)
        accel = Accel()
        accel.linear.x = 1.5
        w.write("/device_0/sensor_2/Pose_0/pose/accel/data", accel, t)
        twist = Twist()
        twist.angular.z = 2.5
        w.write("/device_0/sensor_2/Pose_0/pose/twist/data", twist, t)
        for key, value in (("Tracker Confidence", "3"), ("Mapper Confidence", "2"),
                           ("frame_timestamp", float(12 + i).hex())):
            w.write("/device_0/sensor_2/Pose_0/pose/metadata", key_value(key, value), t)
    w.write("/device_0/sensor_0/notification/Hardware Error",
            Notification(timestamp=genpy.Time(1500, 0), category="Hardware Error", severity="Error",
                         description="too hot", serialized_data="{}"), at(1))


def genpy_quaternion(x, y, z, w):
    from geometry_msgs.msg import Quaternion
    return Quaternion(x=x, y=y, z=z, w=w)


def write_v2(w):
    w.write("/file_version", UInt32(data=2))
    w.write("/device_0/sensor_0/info", key_value("Name", "Stereo Module"))
    w.write("/device_0/sensor_0/property", key_value("Depth Units", "0.001"))
    w.write("/device_0/sensor_0/Depth_0/info", StreamInfo(fps=30, encoding="mono16", is_recommended=True))
    w.write("/device_0/sensor_0/Depth_0/info/camera_info", CameraInfo(width=4, height=2))
    image = Image(height=2, width=4, encoding="mono16", step=8, data=bytes(16))
    w.write("/device_0/sensor_0/Depth_0/image/data", image, at(1))
    w.write("/device_0/sensor_0/option/Depth Units/value", Float32(data=0.002), at(2))
    w.write("/device_0/sensor_0/Depth_0/image/data", image, at(3))


def camera_info_body(width, height):
    info = CameraInfo(width=width, height=height, K=[5, 0, 1, 0, 6, 2, 0, 0, 1])
    buffer = __import__("io").BytesIO()
    info.serialize(buffer)
    return buffer.getvalue()


def write_v1(w, sensor_count="2"):
    w.write("/FILE_VERSION", UInt32(data=1))
    vendor = lambda name, value: ros_string(name) + ros_string(value)
    w.write_raw("/info/4294967295", "orvix_legacy_msgs/vendor_data", vendor("sensor_count", sensor_count))
    w.write_raw("/info/0", "orvix_legacy_msgs/vendor_data",
                vendor("{ 0x7b79605b, 0x5E36, 0x4abe,{ 0xb1, 0x01, 0x94, 0x86, 0xb8, 0x9a, 0xfe, 0xbe } }", "5.1"))
    w.write_raw("/info/0", "orvix_legacy_msgs/vendor_data",
                vendor("{ 0x11111111, 0x5e36, 0x4abe,{ 0xb1, 0x01, 0x94, 0x86, 0xb8, 0x9a, 0xfe, 0xbe } }", "x"))
    rotation_translation = struct.pack("<9f", 1, 0, 0, 0, 1, 0, 0, 0, 1) + struct.pack("<3f", 0.5, 0, 0)
    w.write_raw("/camera/ox_stream_info/0", "orvix_legacy_msgs/stream_info",
                ros_string("INFRARED2") + struct.pack("<I", 30) + camera_info_body(4, 2) + rotation_translation +
                struct.pack("<QII", 7, 0, 0) + ros_string("8UC1"))
    w.write_raw("/camera/ox_motion_stream_info/1", "orvix_legacy_msgs/motion_stream_info",
                ros_string("ACCLEROMETER") + struct.pack("<I", 250) + struct.pack("<18f", *([9.0] * 18)) +
                rotation_translation + struct.pack("<Q", 3))
    image = Image(height=2, width=4, encoding="8UC1", step=4, data=bytes(range(8)))
    image.header.seq = 5
    w.write("/camera/INFRARED2/image_raw/0", image, at(1))
    metadata = struct.pack("<I", 0x10000) + struct.pack("<I", 8) + struct.pack("<q", 1500)
    short = struct.pack("<I", 0x10000) + struct.pack("<I", 4) + struct.pack("<i", 9)
    w.write_raw("/camera/INFRARED2/ox_frame_info_ext/0", "orvix_legacy_msgs/frame_info",
                struct.pack("<Q", 0) + struct.pack("<I", 2) + metadata + short + struct.pack("<I", 1), at(1))
    imu = Imu()
    imu.linear_acceleration.z = 9.8
    w.write("/imu/ACCLEROMETER/imu_raw/1", imu, at(2))
    w.write_raw("/camera/ox_6DoF0/0", "orvix_legacy_msgs/pose",
                struct.pack("<19d", *([0.0] * 6 + [1.0] + [0.0] * 12)) + struct.pack("<QQ", 1234, 0), at(3))


def bag_records(data, offset):
    """(offset, header fields, data offset, data size) of each record from offset on."""
    while offset < len(data):
        header_size, = struct.unpack_from("<I", data, offset)
        fields, at = {}, offset + 4
        while at < offset + 4 + header_size:
            size, = struct.unpack_from("<I", data, at)
            name, _, value = bytes(data[at + 4:at + 4 + size]).partition(b"=")
            fields[name.decode()] = (at + 4 + len(name) + 1, value)
            at += 4 + size
        data_size, = struct.unpack_from("<I", data, at)
        yield offset, fields, at + 4, data_size
        offset = at + 4 + data_size


DEPTH_DATA = b"/device_0/sensor_0/Depth_0/image/data"


def depth_records(data):
    """The depth data's connection record in the index section and the index records of its frames."""
    records = list(bag_records(data, len(b"#ROSBAG V2.0\n")))
    index_pos, = struct.unpack("<Q", records[0][1]["index_pos"][1])
    connection = next(r for r in records if r[0] >= index_pos and r[1]["op"][1] == b"\x07" and
                      r[1]["topic"][1] == DEPTH_DATA)
    indices = [r for r in records if r[1]["op"][1] == b"\x04" and r[1]["conn"][1] == connection[1]["conn"][1]]
    return connection, indices


def damage_index_connection_topic(data):
    """One letter of the depth data's topic changed in the index section's connection record only."""
    connection, _ = depth_records(data)
    data[connection[1]["topic"][0] + len("/device_0/sensor_0/")] ^= 0x20  # Depth_0 becomes depth_0


def damage_index_entry_time(data):
    """The first depth frame's index entry 66 days late, its message unchanged."""
    _, indices = depth_records(data)
    data[indices[0][2] + 2] ^= 0x57  # the entry's seconds, 0 becoming 5701632


DAMAGES = {"v3-index-connection-topic": damage_index_connection_topic, "v3-index-entry-time": damage_index_entry_time}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {"v3": write_v3, "v2": write_v2, "v1": write_v1,
             "v1-sensor-count": lambda w: write_v1(w, "2000000000")}
    for name, fill in files.items():
        for compression, suffix in (("lz4", ""), ("none", "-uncompressed")):
            w = Writer(os.path.join(out, name + suffix + ".bag"), compression)
            fill(w)
            w.close()
    for suffix in ("", "-uncompressed"):
        with open(os.path.join(out, "v3" + suffix + ".bag"), "rb") as f:
            whole = f.read()
        for name, damage in DAMAGES.items():
            data = bytearray(whole)
            damage(data)
            with open(os.path.join(out, name + suffix + ".bag"), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
