// The root object of the library: it owns the platform backend and its device watcher, enumerates
// devices, keeps the recorded files opened as devices, and turns changes on the bus (and recorded
// files coming and going) into devices-changed calls to one user callback and to the internal
// callbacks of devices that watch for their own removal.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "context-backend.h"
#include "device-info.h"
#include "family-pickers.h"
#include "handles.h"
#include "liborvix2/h/ox2_callbacks.h"
#include "playback-device-info.h"

namespace liborvix {

using devices_changed_callback_ptr = std::shared_ptr<ox2_devices_changed_callback>;
// Recorded files by name; the context never keeps a description alive by itself.
using recorded_file_table = std::map<std::string, std::weak_ptr<device_info>>;

class context : public std::enable_shared_from_this<context> {
public:
    // The backend of `type` (see create_context_backend); file, section and mode serve only the
    // recording and replaying backends.
    explicit context(backend_type type, const char* filename = nullptr, const char* section = nullptr,
                     ox2_recording_mode mode = OX2_RECORDING_MODE_COUNT);
    // Over a backend built by the caller (tests run the whole context over a simulated one), with
    // the camera families and the recorded-file opener of this build unless others are given.
    explicit context(std::shared_ptr<platform::backend> backend, camera_family_pickers families = {},
                     recorded_file_opener open_file = open_recorded_file);
    ~context();

    context(const context&) = delete;
    context& operator=(const context&) = delete;

    std::vector<std::shared_ptr<device_info>> query_devices() const;
    const platform::backend& get_backend() const { return *backend_; }

    // Replaces (and releases) the user callback. A delivery already under way on the watcher's
    // thread finishes with the callback it started with.
    void set_devices_changed_callback(devices_changed_callback_ptr callback);
    // Releases the user callback once no other thread delivers to it any more (the application
    // lets go of its context handle and of what the callback uses). The watcher goes on for the
    // internal listeners: devices, hubs and pipelines made from the context outlive the handle.
    void stop_devices_changed_callback();
    // Ids count from 1 across every context of the process and are never reused. The library's
    // own listeners (a device hub, a device watching for its removal) register here.
    uint64_t register_internal_device_callback(devices_changed_callback_ptr callback);
    void unregister_internal_device_callback(uint64_t id);
    size_t internal_device_callback_count() const;

    // Opens a recorded file as a device and reports it as added.
    std::shared_ptr<device_interface> add_device(const std::string& file);
    // Reports the file's device as removed; a file not loaded is ignored.
    void remove_device(const std::string& file);

private:
    std::vector<std::shared_ptr<device_info>> create_devices(platform::backend_device_group group,
                                                             const recorded_file_table& files) const;
    void on_device_changed(platform::backend_device_group old, platform::backend_device_group curr,
                           const recorded_file_table& old_files, const recorded_file_table& new_files);
    void raise_devices_changed(const std::vector<ox2_device_info>& removed,
                               const std::vector<ox2_device_info>& added);
    recorded_file_table files() const;
    // The device watcher runs from the first listener on until the context goes; two threads
    // never start it at once.
    void keep_watching();

    std::shared_ptr<platform::backend> backend_;
    std::shared_ptr<platform::device_watcher> device_watcher_;
    camera_family_pickers families_;
    recorded_file_opener open_file_;

    // Guards the recorded-file table and the user slot, which the watcher thread reads while
    // application threads change them; never held while calling out.
    mutable std::mutex state_mutex_;
    recorded_file_table playback_devices_;
    std::map<uint64_t, devices_changed_callback_ptr> devices_changed_callbacks_;
    devices_changed_callback_ptr devices_changed_callback_;
    // The threads delivering to the user callback now, under the state lock.
    std::vector<std::thread::id> user_deliveries_;
    std::condition_variable user_delivery_ended_;
    // Guards the internal callback table only.
    mutable std::mutex callback_mutex_;
    // Serialises the start of the device watcher. Not the callback lock: change processing takes
    // that one, and a watcher may process changes under a lock of its own that its start takes.
    std::mutex watching_mutex_;
    std::atomic<bool> watching_{false};
};

// True when every interface record of the first description has an equal in the second's group.
bool contains(const std::shared_ptr<device_info>& first, const std::shared_ptr<device_info>& second);
// The descriptions of `first`, in order, not contained in any description of `second`.
std::vector<std::shared_ptr<device_info>> subtract_sets(const std::vector<std::shared_ptr<device_info>>& first,
                                                        const std::vector<std::shared_ptr<device_info>>& second);

}  // namespace liborvix
