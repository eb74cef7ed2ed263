#!/usr/bin/python3
"""Checks a recording file with the ROS bag library's own Python reader, independently of the
library that wrote it, against an expectation file (JSON):

    check_bag.py BAG EXPECTATION [--copy COPY] [--topics-of OTHER]

The expectation holds "topics" (topic -> [type, count]) and "messages": entries of "topic",
"index" (the message's position among that topic's messages, in file order), optional "time"
([sec, nsec]) and "fields" (dotted field path -> value), and an optional "order" (the first
topics in file order) and "max_bytes" (the largest the file may be). With --copy every message is written again, raw, into a new bag. With
--topics-of the topic table must also equal that of another bag (a shipped file against a fresh
recording, so that a change of the format shows). An expectation about something else may leave
"topics" out. "rotations" entries name a topic of geometry_msgs/Transform and the turn it holds
("axis", "degrees"): the stored quaternion, turned back into a rotation here, must be that turn
within "tolerance" (default 1e-6) in every entry.
"""
import math
import hashlib
import json
import os
import sys

import genpy.dynamic
import rosbag

PUBLISHED_OWN_MD5 = {
    "orvix_msgs/StreamInfo": "311d7e24eac31bb87271d041bf70ff7d",
    "orvix_msgs/ImuIntrinsic": "aebdc2f8f9726f1c3ca823ab56e47429",
    "orvix_msgs/Notification": "cdb7a97a510446301f8e6fb67d8cccb0",
}
HEADER_KEYS = {"topic", "type", "md5sum", "message_definition"}

failures = []


def fail(text):
    failures.append(text)


def published_md5(type_name):
    if type_name in PUBLISHED_OWN_MD5:
        return PUBLISHED_OWN_MD5[type_name]
    package, name = type_name.split("/")
    module = __import__(package + ".msg", fromlist=[name])
    return getattr(module, name)._md5sum


def field(msg, path):
    value = msg
    for part in path.split("."):
        value = value[int(part)] if part.isdigit() else getattr(value, part)
    if hasattr(value, "secs") and hasattr(value, "nsecs"):
        return [value.secs, value.nsecs]
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    if isinstance(value, tuple):
        return list(value)
    return value


def topic_table(bag):
    info = bag.get_type_and_topic_info()[1]
    return {topic: [t.msg_type, t.message_count] for topic, t in info.items()}


def check(path, expectation, copy_path, other_path):
    if "max_bytes" in expectation and os.path.getsize(path) > expectation["max_bytes"]:
        fail("%d bytes, more than %d" % (os.path.getsize(path), expectation["max_bytes"]))
    bag = rosbag.Bag(path)
    if bag.version != 200:
        fail("bag version %s, not 200" % bag.version)
    compressions = {chunk.compression for chunk in bag._chunk_headers.values()}
    if compressions != {"lz4"}:
        fail("chunk compressions %s, not lz4" % sorted(compressions))

    classes = {}
    for connection in bag._connections.values():
        header = {key: value.decode() if isinstance(value, bytes) else value
                  for key, value in connection.header.items()}
        if set(header) != HEADER_KEYS:
            fail("connection %s has header fields %s" % (connection.topic, sorted(header)))
        if header.get("topic") != connection.topic:
            fail("connection %s names topic %s" % (connection.topic, header.get("topic")))
        type_name = header["type"]
        cls = genpy.dynamic.generate_dynamic(type_name, header["message_definition"])[type_name]
        classes[connection.topic] = cls
        if cls._md5sum != header["md5sum"]:
            fail("%s: md5 %s is not that of its definition (%s)" % (connection.topic, header["md5sum"], cls._md5sum))
        if header["md5sum"] != published_md5(type_name):
            fail("%s: md5 %s is not the published one of %s" % (connection.topic, header["md5sum"], type_name))

    table = topic_table(bag)
    if "topics" in expectation and table != expectation["topics"]:
        fail("topic table differs:\n  got      %s\n  expected %s" % (json.dumps(table, sort_keys=True),
                                                                   json.dumps(expectation["topics"], sort_keys=True)))
    if other_path:
        with rosbag.Bag(other_path) as other:
            other_table = topic_table(other)
        if table != other_table:
            fail("topic table differs from %s's:\n  got      %s\n  there    %s" % (
                other_path, json.dumps(table, sort_keys=True), json.dumps(other_table, sort_keys=True)))

    raw = list(bag.read_messages(raw=True))
    raw.sort(key=lambda m: m[1][3])  # file order: chunk position, then offset in the chunk
    by_topic = {}
    for topic, message, t in raw:
        by_topic.setdefault(topic, []).append((message, t))
    order = [topic for topic, _, _ in raw]
    expected_order = expectation.get("order", [])
    if order[:len(expected_order)] != expected_order:
        fail("file order differs:\n  got      %s\n  expected %s" % (order[:len(expected_order)], expected_order))

    for entry in expectation.get("messages", []):
        topic, index = entry["topic"], entry.get("index", 0)
        if index >= len(by_topic.get(topic, [])):
            fail("no message %d on %s" % (index, topic))
            continue
        message, t = by_topic[topic][index]
        if "time" in entry and [t.secs, t.nsecs] != entry["time"]:
            fail("%s[%d] at %s, expected %s" % (topic, index, [t.secs, t.nsecs], entry["time"]))
        msg = classes[topic]()
        msg.deserialize(message[1])
        for path_, expected in entry.get("fields", {}).items():
            got = field(msg, path_)
            if got != expected:
                fail("%s[%d].%s = %r, expected %r" % (topic, index, path_, got, expected))
        if "data_length_is_step_times_height" in entry and len(msg.data) != msg.step * msg.height:
            fail("%s[%d]: %d data bytes for step %d x height %d" % (topic, index, len(msg.data), msg.step, msg.height))

    for entry in expectation.get("rotations", []):
        check_rotation(entry, by_topic, classes)

    if copy_path:
        with rosbag.Bag(copy_path, "w", compression="lz4") as copy:
            for topic, message, t in raw:
                header = dict(bag._connections[[c.id for c in bag._connections.values() if c.topic == topic][0]].header)
                cls = classes[topic]
                copy.write(topic, (message[0], message[1], message[2], cls), t, raw=True, connection_header=header)
    bag.close()


def turn_matrix(axis, degrees):
    """The right-handed rotation by `degrees` about `axis`, rows of columns."""
    length = math.sqrt(sum(a * a for a in axis))
    x, y, z = (a / length for a in axis)
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    t = 1 - c
    return [[c + t * x * x, t * x * y - s * z, t * x * z + s * y],
            [t * x * y + s * z, c + t * y * y, t * y * z - s * x],
            [t * x * z - s * y, t * y * z + s * x, c + t * z * z]]


def quaternion_matrix(x, y, z, w):
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]


def check_rotation(entry, by_topic, classes):
    topic = entry["topic"]
    if not by_topic.get(topic):
        fail("no message on %s" % topic)
        return
    msg = classes[topic]()
    msg.deserialize(by_topic[topic][0][0][1])
    q = msg.rotation
    name = "%s (%s degrees about %s)" % (topic, entry["degrees"], entry["axis"])
    tolerance = entry.get("tolerance", 1e-6)
    if not all(math.isfinite(v) for v in (q.x, q.y, q.z, q.w)):
        fail("%s: quaternion %s" % (name, [q.x, q.y, q.z, q.w]))
        return
    if not abs(math.sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) - 1) <= tolerance:
        fail("%s: quaternion %s is not of unit length" % (name, [q.x, q.y, q.z, q.w]))
    got = quaternion_matrix(q.x, q.y, q.z, q.w)
    expected = turn_matrix(entry["axis"], entry["degrees"])
    for row in range(3):
        for column in range(3):
            if not abs(got[row][column] - expected[row][column]) <= tolerance:
                fail("%s: rotation[%d][%d] = %r, expected %r" % (name, row, column, got[row][column],
                                                                 expected[row][column]))


def take_option(args, name):
    """The value of `name` (removed from args), or None."""
    if name not in args:
        return None
    at = args.index(name)
    value = args[at + 1]
    del args[at:at + 2]
    return value


def main():
    args = sys.argv[1:]
    copy_path = take_option(args, "--copy")
    other_path = take_option(args, "--topics-of")
    path, expectation_path = args
    with open(expectation_path) as f:
        expectation = json.load(f)
    check(path, expectation, copy_path, other_path)
    for text in failures:
        print("FAIL " + text)
    if failures:
        sys.exit(1)
    print("OK " + path)


if __name__ == "__main__":
    main()
