// What crosses between a recording file and the devices that record into it or play it: the
// writer and reader interfaces, the identifiers of recorded sensors and streams, the recorded
// device description and the records a reader hands out.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/extension.h"
#include "core/options.h"
#include "core/streaming.h"
#include "frame-holder.h"
#include "liborvix2/h/ox2_geometry.h"
#include "liborvix2/h/ox2_types.h"
#include "notification.h"

namespace liborvix {
namespace device_serializer {

// File time: counted from the start of the recording; 0 is the static description's time.
using nanoseconds = std::chrono::duration<uint64_t, std::nano>;

// Names a sensor without naming a stream, so options and notifications, which concern the sensor
// as a whole, are filed under it.
struct sensor_identifier {
    uint32_t device_index;
    uint32_t sensor_index;
};

inline bool operator==(const sensor_identifier& a, const sensor_identifier& b) {
    return a.device_index == b.device_index && a.sensor_index == b.sensor_index;
}
// The device decides first, then the sensor: {0, 5} comes before {1, 0}. It must use the same
// fields as operator==, so that two identifiers of which neither is less are also equal.
inline bool operator<(const sensor_identifier& a, const sensor_identifier& b) {
    return std::tie(a.device_index, a.sensor_index) < std::tie(b.device_index, b.sensor_index);
}

struct stream_identifier {
    uint32_t device_index;
    uint32_t sensor_index;
    ox2_stream stream_type;
    uint32_t stream_index;
};

// Field by field: the maps keyed by stream rely on this order.
inline bool operator<(const stream_identifier& a, const stream_identifier& b) {
    // std::tie compares through references, without copying. If a field were left out, streams
    // differing only in it, such as index 1 and index 2 of one type on one sensor, would share a
    // single map entry.
    return std::tie(a.device_index, a.sensor_index, a.stream_type, a.stream_index) <
           std::tie(b.device_index, b.sensor_index, b.stream_type, b.stream_index);
}
inline bool operator==(const stream_identifier& a, const stream_identifier& b) {
    return a.device_index == b.device_index && a.sensor_index == b.sensor_index &&
           a.stream_type == b.stream_type && a.stream_index == b.stream_index;
}
// Defined through operator== so that the two cannot disagree when a field is added.
inline bool operator!=(const stream_identifier& a, const stream_identifier& b) { return !(a == b); }

// The snapshots of one device or sensor, at most one per capability, in ascending capability order.
// Copies share the snapshots.
class snapshot_collection {
public:
    using snapshot_map = std::map<ox2_extension, std::shared_ptr<extension_snapshot>>;

    snapshot_collection() = default;
    // Declaring the copy operations leaves the class without implicit moves, so std::move on a
    // collection still copies the map and leaves the source filled.
    snapshot_collection(const snapshot_collection&) = default;
    snapshot_collection& operator=(const snapshot_collection&) = default;

    // Replaces the snapshot already held for that kind. A null pointer is stored too: find then
    // returns null as if nothing were there, while empty() returns false.
    void insert(ox2_extension kind, std::shared_ptr<extension_snapshot> snapshot) {
        snapshots_[kind] = std::move(snapshot);
    }
    // Empty when no snapshot of that kind is held.
    std::shared_ptr<extension_snapshot> find(ox2_extension kind) const {
        // Looks up with find rather than operator[], which would add a null entry for each missing
        // kind and cannot be used in a const method.
        auto it = snapshots_.find(kind);
        return it == snapshots_.end() ? nullptr : it->second;
    }
    // Returns a copy of the map, so the caller can walk it while this collection changes. Take it
    // once: begin() and end() from two separate calls belong to different maps.
    snapshot_map get_snapshots() const { return snapshots_; }
    bool empty() const { return snapshots_.empty(); }

private:
    snapshot_map snapshots_;
};

// Copies share both the capability snapshots and the stream profiles, which are held by shared
// pointers, so a change made to one of those objects shows in every copy.
class sensor_snapshot {
public:
    sensor_snapshot(uint32_t index, snapshot_collection sensor_extensions,
                    std::vector<std::shared_ptr<stream_profile_interface>> streams)
        : sensor_extensions_(std::move(sensor_extensions)), streams_(std::move(streams)), index_(index) {}

    const snapshot_collection& get_sensor_extensions_snapshots() const { return sensor_extensions_; }
    // Lets the caller insert or replace snapshots in place. That alters this object's map only,
    // whereas updating a snapshot object also reaches the copies that share it.
    snapshot_collection& get_sensor_extensions_snapshots() { return sensor_extensions_; }
    const std::vector<std::shared_ptr<stream_profile_interface>>& get_stream_profiles() const {
        return streams_;
    }
    uint32_t get_sensor_index() const { return index_; }

private:
    snapshot_collection sensor_extensions_;
    std::vector<std::shared_ptr<stream_profile_interface>> streams_;
    uint32_t index_;
};

// Per stream: the number of its extrinsics group and the transform from the group's reference to it.
using extrinsics_map = std::map<stream_identifier, std::pair<uint32_t, ox2_extrinsics>>;

// Joins the device's own capabilities, its sensors and the extrinsics of their streams. The
// extrinsics are kept here rather than per sensor because a group may span streams of several
// sensors.
class device_snapshot {
public:
    device_snapshot() = default;
    device_snapshot(snapshot_collection device_extensions, std::vector<sensor_snapshot> sensors,
                    extrinsics_map extrinsics)
        : device_extensions_(std::move(device_extensions)),
          sensors_(std::move(sensors)),
          extrinsics_(std::move(extrinsics)) {}

    const snapshot_collection& get_device_extensions_snapshots() const { return device_extensions_; }
    snapshot_collection& get_device_extensions_snapshots() { return device_extensions_; }
    const std::vector<sensor_snapshot>& get_sensors_snapshots() const { return sensors_; }
    // Adding or removing sensors through this reference can reallocate the vector and invalidate
    // references to its elements taken earlier.
    std::vector<sensor_snapshot>& get_sensors_snapshots() { return sensors_; }
    // Copies the whole map on each call; keep the result when looking up several streams.
    extrinsics_map get_extrinsics_map() const { return extrinsics_; }

private:
    snapshot_collection device_extensions_;
    std::vector<sensor_snapshot> sensors_;
    extrinsics_map extrinsics_;
};

// Base of the records a reader hands out; a record always lives in a shared pointer.
class serialized_data : public std::enable_shared_from_this<serialized_data> {
public:
    explicit serialized_data(nanoseconds timestamp) : timestamp_(timestamp) {}
    virtual ~serialized_data() = default;
    virtual nanoseconds get_timestamp() const { return timestamp_; }
    virtual uint32_t type() const = 0;

    // This record as T when its kind is T's; empty otherwise (an invalid frame is no frame).
    template <class T>
    std::shared_ptr<T> as() {
        // Compares the exact kind, not the inheritance: a serialized_invalid_frame reports 4, so
        // asking for serialized_frame, kind 2, gives null although it derives from it. The match
        // is also what makes the unchecked static cast below valid, so each record class needs its
        // own number.
        if (type() != T::kind) return nullptr;
        return std::static_pointer_cast<T>(shared_from_this());
    }

protected:
    nanoseconds timestamp_;
};

class serialized_end_of_file : public serialized_data {
public:
    static constexpr uint32_t kind = 1;
    // Carries the largest time the type can hold, so no record can be later than the end of the
    // file.
    serialized_end_of_file() : serialized_data(nanoseconds::max()) {}
    uint32_t type() const override { return kind; }
};

class serialized_frame : public serialized_data {
public:
    static constexpr uint32_t kind = 2;
    // The holder is taken by value and moved on, so the record owns the frame until it is
    // destroyed or a consumer moves the frame out.
    serialized_frame(nanoseconds timestamp, stream_identifier id, frame_holder f)
        : serialized_data(timestamp), stream_id(id), frame(std::move(f)) {}
    uint32_t type() const override { return kind; }

    stream_identifier stream_id;
    frame_holder frame;
};

class serialized_option : public serialized_data {
public:
    static constexpr uint32_t kind = 3;
    // The type is written with its namespace because the member named option hides the class name
    // inside this record.
    serialized_option(nanoseconds timestamp, sensor_identifier id, ox2_option option_id,
                      std::shared_ptr<liborvix::option> o)
        : serialized_data(timestamp), sensor_id(id), option(std::move(o)), option_id(option_id) {}
    uint32_t type() const override { return kind; }

    sensor_identifier sensor_id;
    std::shared_ptr<liborvix::option> option;
    ox2_option option_id;
};

// A frame message that yielded no frame.
class serialized_invalid_frame : public serialized_frame {
public:
    static constexpr uint32_t kind = 4;
    // Passes an empty holder, so the time and stream of the failed message are kept but there is
    // no frame to read.
    serialized_invalid_frame(nanoseconds timestamp, stream_identifier id)
        : serialized_frame(timestamp, id, frame_holder()) {}
    // Overridden again because the inherited version would return 2 and pass this record off as a
    // real frame.
    uint32_t type() const override { return kind; }
};

class serialized_notification : public serialized_data {
public:
    static constexpr uint32_t kind = 5;
    // The notification is copied into the record, which therefore does not depend on the lifetime
    // of the caller's object.
    serialized_notification(nanoseconds timestamp, sensor_identifier id, const liborvix::notification& n)
        : serialized_data(timestamp), sensor_id(id), notif(n) {}
    uint32_t type() const override { return kind; }

    sensor_identifier sensor_id;
    liborvix::notification notif;
};

class writer {
public:
    virtual void write_device_description(const device_snapshot& device_description) = 0;
    // The rvalue reference makes the caller hand the frame over explicitly with std::move; after
    // the call, do not count on the holder still having it.
    virtual void write_frame(const stream_identifier& stream_id, const nanoseconds& timestamp,
                             frame_holder&& frame) = 0;
    // Two overloads keep the owner apart: a bare device index for a capability of the device
    // itself, a sensor_identifier for one of a sensor.
    virtual void write_snapshot(uint32_t device_index, const nanoseconds& timestamp, ox2_extension type,
                                const std::shared_ptr<extension_snapshot>& snapshot) = 0;
    virtual void write_snapshot(const sensor_identifier& sensor_id, const nanoseconds& timestamp,
                                ox2_extension type, const std::shared_ptr<extension_snapshot>& snapshot) = 0;
    virtual void write_notification(const sensor_identifier& sensor_id, const nanoseconds& timestamp,
                                    const notification& n) = 0;
    virtual const std::string& get_file_name() const = 0;
    virtual ~writer() = default;
};

// Records come back through the base type; a consumer tells them apart with as<T>() or type(), and
// recognises the end by the serialized_end_of_file kind.
class reader {
public:
    virtual ~reader() = default;
    // Returns the description by value, but its snapshots and profiles stay shared with any other
    // holder of the same pointers.
    virtual device_snapshot query_device_description(const nanoseconds& time) = 0;
    virtual std::shared_ptr<serialized_data> read_next_data() = 0;
    virtual void seek_to_time(const nanoseconds& time) = 0;
    virtual nanoseconds query_duration() const = 0;
    virtual void reset() = 0;
    virtual void enable_stream(const std::vector<stream_identifier>& stream_ids) = 0;
    virtual void disable_stream(const std::vector<stream_identifier>& stream_ids) = 0;
    virtual const std::string& get_file_name() const = 0;
    // Returns base records as read_next_data does, so each one needs as<serialized_frame>() before
    // its frame can be used.
    virtual std::vector<std::shared_ptr<serialized_data>> fetch_last_frames(const nanoseconds& seek_time) = 0;
};

}  // namespace device_serializer
}  // namespace liborvix
