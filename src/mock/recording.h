// The in-memory store of a backend-call recording: the calls in the order they happened, the byte
// blobs they name by index, and the interface records, stream profiles and HID sensors that
// enumeration and devices reported. A recording backend fills it and writes it as one named
// section of an SQLite file; a mock context loads one section and answers every platform call by
// looking its recorded call up (see the replay half below).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"

namespace liborvix {
namespace sql {
class connection;
}
namespace platform {

// Values are fixed by the file format.
enum class call_type : int32_t {
    none = 0,
    query_uvc_devices = 1,
    query_usb_devices = 2,
    send_receive = 3,
    create_usb_device = 4,
    create_uvc_device = 5,
    get_device_location = 6,
    set_power_state = 7,
    get_power_state = 8,
    lock = 9,
    unlock = 10,
    get_pu = 11,
    set_pu = 12,
    get_pu_range = 13,
    get_xu_range = 14,
    init_xu = 15,
    set_xu = 16,
    get_xu = 17,
    get_profiles = 18,
    probe_and_commit = 19,
    stream_on = 20,
    start_callbacks = 21,
    stop_callbacks = 22,
    close = 23,
    uvc_frame = 24,
    create_hid_device = 25,
    query_hid_devices = 26,
    hid_open = 27,
    hid_close = 28,
    hid_stop_capture = 29,
    hid_start_capture = 30,
    hid_sample = 31,
    hid_get_sensors = 32,
    hid_get_custom_report_data = 33,
    device_watcher_start = 34,
    device_changed_event = 35,
    device_watcher_stop = 36,
    get_usb_specification = 37,
};

// Entity 0 is the backend and its device watcher; every recorded device has an id of its own.
struct lookup_key {
    int32_t entity_id = 0;
    call_type type = call_type::none;
};

struct call {
    call_type type = call_type::none;
    double timestamp = 0;
    int32_t entity_id = 0;
    std::string txt;
    int32_t param1 = 0, param2 = 0, param3 = 0, param4 = 0, param5 = 0, param6 = 0;
    bool had_errors = false;
    int32_t param7 = 0, param8 = 0, param9 = 0, param10 = 0, param11 = 0, param12 = 0;
};

struct hid_sensor_input {
    uint32_t index = 0;
    std::string name;
};

// The largest frame a replay builds: the UVC host's own frame limit.
constexpr size_t max_replayed_frame_bytes = 16u << 20;

// Where recorded device changes are raised during replay.
class replayed_event_sink {
public:
    virtual void raise_callback(backend_device_group old, backend_device_group curr) = 0;
    virtual ~replayed_event_sink() = default;
};

class recording {
public:
    // Either may be empty: a loaded recording has no time service.
    explicit recording(std::shared_ptr<time_service> time = nullptr,
                       std::shared_ptr<replayed_event_sink> watcher = nullptr);

    // ---- recording ---------------------------------------------------------------------------
    // Appends a call stamped with the time service's time; the caller fills the parameters
    // through the reference, which stays valid while later calls are added. Once the recording
    // is closed the call goes to a scratch record of the calling thread and is not kept.
    call& add_call(lookup_key key);
    // Appends a call and lets `fill` set its parameters under the lock, so the call is complete
    // before anyone else can see it (the form every recorder uses).
    void add_call(lookup_key key, const std::function<void(call&)>& fill);
    // Index of the stored copy (-1 once closed).
    int save_blob(const void* data, size_t length);
    // Appends copies of the elements, then a call of `key` with param1/param2 the index range.
    void save_list(const std::vector<stream_profile>& list, lookup_key key);
    void save_list(const std::vector<hid_sensor>& list, lookup_key key);
    void save_list(const std::vector<hid_device_info>& list, lookup_key key);
    void save_list(const std::vector<uvc_device_info>& list, lookup_key key);
    void save_list(const std::vector<usb_device_info>& list, lookup_key key);
    void save_stream_profiles(const std::vector<stream_profile>& list, lookup_key key) { save_list(list, key); }
    void save_hid_sensors(const std::vector<hid_sensor>& list, lookup_key key) { save_list(list, key); }
    void save_device_changed_data(const backend_device_group& old, const backend_device_group& curr, lookup_key key);
    // Stops accepting calls; a closed recording no longer changes, so it can be saved while
    // devices that record into it are still alive.
    void close();

    double get_current_time() const;

    // ---- the file ----------------------------------------------------------------------------
    // Writes the store as a section: a new one, or with `append` the rows of an existing one.
    void save(const std::string& file, const std::string& section, bool append) const;
    // Fails with the error saving a new section would give (file not writable, foreign schema,
    // section present), touching nothing.
    static void check_new_section(const std::string& file, const std::string& section);
    // Reads one section into a new recording and checks every call against its lists and blobs.
    static std::shared_ptr<recording> load(const std::string& file, const std::string& section,
                                           std::shared_ptr<replayed_event_sink> watcher = nullptr);
    // The same from the content of a recording file held in memory, which no file then backs.
    static std::shared_ptr<recording> load(const std::vector<uint8_t>& image, const std::string& section,
                                           std::shared_ptr<replayed_event_sink> watcher = nullptr);

    // ---- replay ------------------------------------------------------------------------------
    using predicate = std::function<bool(const call&)>;
    // The next call of `type` for `entity` after the entity's cursor, wrapping around; replays a
    // recorded error, and fails with "Recording history mismatch!" when `accept` refuses it.
    const call& find_call(call_type type, int entity, const predicate& accept = nullptr);
    // The next call of the entity's current run of `type` calls, or null at the run's end. With
    // `take`, a call it refuses stays next (null is returned): the look and the hand-out are one
    // step, so a look-up on another thread cannot slip a call in between.
    const call* cycle_calls(call_type type, int entity, const predicate& take = nullptr);
    // The call recorded right after the entity's cycle cursor, whatever it is (null when empty).
    const call* pick_next_call(int entity);
    void invoke_device_changed_event();
    void load_device_changed_data(backend_device_group& old, backend_device_group& curr, lookup_key key);

    template <class T>
    std::vector<T> load_list(const std::vector<T>& list, const call& c) const {
        return load_list(list, c.param1, c.param2);
    }
    template <class T>
    std::vector<T> load_list(const std::vector<T>& list, int first, int end) const {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::vector<T> result;
        for (int i = first; i < end; ++i) result.push_back(list.at(static_cast<size_t>(i)));
        return result;
    }

    // The timestamp of the call replay reached last.
    double get_time() const { return clock_->load(); }
    // Shared with the replay's time service, which may outlive the recording.
    std::shared_ptr<std::atomic<double>> replay_clock() const { return clock_; }

    // ---- contents (read by the replaying devices and by tests) --------------------------------
    size_t call_count() const;
    const call& call_at(size_t index) const;
    const std::vector<uint8_t>& blob(int index) const { return blobs_.at(static_cast<size_t>(index)); }
    size_t blob_count() const { return blobs_.size(); }

    const std::vector<uvc_device_info>& uvc_records() const { return uvc_devices_; }
    const std::vector<usb_device_info>& usb_records() const { return usb_devices_; }
    const std::vector<hid_device_info>& hid_records() const { return hid_devices_; }
    const std::vector<stream_profile>& profiles() const { return profiles_; }
    const std::vector<hid_sensor>& hid_sensors() const { return hid_sensors_; }
    const std::vector<hid_sensor_input>& hid_sensor_inputs() const { return hid_sensor_inputs_; }

private:
    static std::shared_ptr<recording> read_section(const sql::connection& db, const std::string& section,
                                                   std::shared_ptr<replayed_event_sink> watcher);
    template <class T>
    void save_into(const std::vector<T>& list, std::vector<T>& target, lookup_key key);
    template <class T>
    std::pair<int, int> insert_list(const std::vector<T>& list, std::vector<T>& target);
    call& append_call(lookup_key key);
    void validate() const;
    void index_new_calls();
    int& cursor(std::map<int, int>& cursors, int entity) { return cursors[entity]; }

    std::deque<call> calls_;
    std::vector<std::vector<uint8_t>> blobs_;
    std::vector<uvc_device_info> uvc_devices_;
    std::vector<usb_device_info> usb_devices_;
    std::vector<stream_profile> profiles_;
    std::vector<hid_device_info> hid_devices_;
    std::vector<hid_sensor> hid_sensors_;
    std::vector<hid_sensor_input> hid_sensor_inputs_;
    std::shared_ptr<replayed_event_sink> device_watcher_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<time_service> time_;
    bool closed_ = false;

    // Replay state.
    std::map<int, int> lookup_cursors_;
    std::map<int, int> cycle_cursors_;
    std::shared_ptr<std::atomic<double>> clock_ = std::make_shared<std::atomic<double>>(0.0);
    // Call indexes per entity and per (entity, type), ascending: a look-up jumps straight to the
    // calls a linear scan would stop at. Covers the first `indexed_` calls.
    std::map<int, std::vector<int>> entity_index_;
    std::map<std::pair<int, int32_t>, std::vector<int>> typed_index_;
    size_t indexed_ = 0;
};

}  // namespace platform
}  // namespace liborvix
