/*
 * Compares device lists from before and after a change and delivers the difference to listeners.
 * Watcher events and recorded files being added or removed meet in on_device_changed, which builds
 * both lists, subtracts each from the other, and calls the internal callbacks first and the user
 * callback last. Callbacks and recorded files are copied out under short locks and used after
 * unlocking, so a listener may call back into the context. The context must be owned by a
 * shared_ptr before devices are queried or changes processed, because both use shared_from_this.
 */
#include "context.h"

#include <algorithm>

#include "environment.h"
#include "exceptions.h"
#include "log.h"
#include "to-string.h"

namespace liborvix {

namespace {

// Atomic because contexts share it while each one holds just its own callback_mutex_ when drawing
// an id.
std::atomic<uint64_t> unique_callback_id{0};

// True when each record of the first list has an equal in the second; extra records in the second
// do not matter. [x] against [x, y] is true, [x, y] against [x] is false, and an empty first list
// gives true.
template <class Record, class Equal>
bool all_have_partner(const std::vector<Record>& first, const std::vector<Record>& second, Equal equal) {
    return std::all_of(first.begin(), first.end(), [&](const Record& a) {
        return std::any_of(second.begin(), second.end(), [&](const Record& b) { return equal(a, b); });
    });
}

template <class Record>
bool all_have_partner(const std::vector<Record>& first, const std::vector<Record>& second) {
    return all_have_partner(first, second, [](const Record& a, const Record& b) { return a == b; });
}

// Takes the second list by value so that its pointers can be moved instead of copied, which saves
// the reference-count updates.
void append(std::vector<std::shared_ptr<device_info>>& list, std::vector<std::shared_ptr<device_info>> more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The callee owns the lists it is given: they are handed over only when the call is made.
void call_with_lists(ox2_devices_changed_callback& callback, const std::shared_ptr<context>& ctx,
                     const std::vector<ox2_device_info>& removed, const std::vector<ox2_device_info>& added) {
    // Held by unique_ptr so that the first list is freed if building the second one throws.
    std::unique_ptr<ox2_device_list> removed_list(new ox2_device_list{ctx, removed});
    std::unique_ptr<ox2_device_list> added_list(new ox2_device_list{ctx, added});
    callback.on_devices_changed(removed_list.release(), added_list.release());
}

}  // namespace

// The test runs one way, so the order of arguments matters. If a camera goes from interfaces [x]
// to [x, y], the old description is contained in the new one but not the reverse: the change
// yields an added device and no removed one. Recorded files are matched by path alone.
bool contains(const std::shared_ptr<device_info>& first, const std::shared_ptr<device_info>& second) {
    const auto a = first->get_device_data();
    const auto b = second->get_device_data();
    return all_have_partner(a.uvc_devices, b.uvc_devices) && all_have_partner(a.usb_devices, b.usb_devices) &&
           all_have_partner(a.hid_devices, b.hid_devices) &&
           all_have_partner(a.playback_devices, b.playback_devices,
                            [](const platform::playback_device_info& x, const platform::playback_device_info& y) {
                                return x.file_path == y.file_path;
                            }) &&
           all_have_partner(a.tq9_devices, b.tq9_devices);
}

// Compares every pair, which suits short device lists. With first {A, B} and second {B, C}, where
// none contains another, the result is {A}; swapping the arguments gives {C}.
std::vector<std::shared_ptr<device_info>> subtract_sets(const std::vector<std::shared_ptr<device_info>>& first,
                                                        const std::vector<std::shared_ptr<device_info>>& second) {
    std::vector<std::shared_ptr<device_info>> result;
    for (const auto& info : first) {
        const bool found = std::any_of(second.begin(), second.end(),
                                       [&](const std::shared_ptr<device_info>& other) { return contains(info, other); });
        if (!found) result.push_back(info);
    }
    return result;
}

context::context(backend_type type, const char* filename, const char* section, ox2_recording_mode mode)
    : context(create_context_backend(type, filename, section, mode)) {}

// The watcher is created here but not started: its handler ends in shared_from_this, which has no
// owner to find until construction is over. The first listener starts it through keep_watching.
context::context(std::shared_ptr<platform::backend> backend, camera_family_pickers families,
                 recorded_file_opener open_file)
    : backend_(std::move(backend)), families_(std::move(families)), open_file_(std::move(open_file)) {
    LOG_DEBUG("Liborvix VERSION: " << OX2_API_MAJOR_VERSION << "." << OX2_API_MINOR_VERSION << "."
                                   << OX2_API_PATCH_VERSION);
    environment::get_instance().set_time_service(backend_->create_time_service());
    device_watcher_ = backend_->create_device_watcher();
}

// The watcher's handler holds a plain this pointer, so the watcher is stopped before the members
// go. An exception leaving a destructor would end the process, hence the log entry instead.
context::~context() {
    try {
        if (device_watcher_) device_watcher_->stop();
    } catch (const std::exception& e) {
        LOG_ERROR("Stopping the device watcher failed: " << e.what());
    }
}

std::vector<std::shared_ptr<device_info>> context::query_devices() const {
    platform::backend_device_group group(backend_->query_uvc_devices(), backend_->query_usb_devices(),
                                         backend_->query_hid_devices());
    return create_devices(std::move(group), files());
}

// Builds descriptions for the given snapshot rather than for the current state, so
// on_device_changed can call it once for the old side and once for the new. The result lists the
// camera families first, then recovery devices, plain UVC cameras and recorded files.
std::vector<std::shared_ptr<device_info>> context::create_devices(platform::backend_device_group group,
                                                                  const recorded_file_table& files) const {
    // In a const method shared_from_this yields a pointer to const, while the pickers are handed a
    // mutable context.
    auto ctx = std::const_pointer_cast<context>(shared_from_this());
    std::vector<std::shared_ptr<device_info>> list;
    append(list, families_.p900(ctx, group.uvc_devices, group.usb_devices));
    append(list, families_.kt7(ctx, group));
    append(list, families_.mq210(ctx, group.uvc_devices, group.usb_devices));
    append(list, recovery_info::pick_recovery_devices(ctx, group.usb_devices));
    append(list, platform_camera_info::pick_uvc_devices(ctx, group.uvc_devices));
    // An entry whose description has no holder left fails to lock and is passed over.
    for (const auto& entry : files)
        if (auto info = entry.second.lock()) list.push_back(std::move(info));
    return list;
}

// Returns a copy so that callers can walk the table without holding the state lock.
recorded_file_table context::files() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return playback_devices_;
}

// The slot is filled before the watcher starts, so the first change reported already finds the
// callback.
void context::set_devices_changed_callback(devices_changed_callback_ptr callback) {
    devices_changed_callback_ptr previous;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        previous = std::move(devices_changed_callback_);
        devices_changed_callback_ = std::move(callback);
    }
    previous.reset();  // released outside the lock: its release() is the application's code
    keep_watching();
}

void context::stop_devices_changed_callback() {
    devices_changed_callback_ptr previous;
    {
        // Emptying the slot and checking the deliveries under one lock leaves no gap:
        // raise_devices_changed reads the slot and enters its thread under the same lock, so a
        // delivery is either seen here or finds the slot empty.
        std::unique_lock<std::mutex> lock(state_mutex_);
        previous = std::move(devices_changed_callback_);
        // A delivery on this thread is the caller's own: the callback let go of its handle.
        const auto self = std::this_thread::get_id();
        user_delivery_ended_.wait(lock, [&] {
            return std::all_of(user_deliveries_.begin(), user_deliveries_.end(),
                               [&](std::thread::id id) { return id == self; });
        });
    }
    previous.reset();  // released outside the lock: its release() is the application's code
}

void context::keep_watching() {
    // Once running, nothing is locked: a listener registered from a devices-changed call (a
    // device made there) must not wait for a lock held around the watcher.
    if (watching_.load()) return;
    std::lock_guard<std::mutex> lock(watching_mutex_);
    // Checked again because another thread may have started the watcher while this one waited for
    // the lock.
    if (watching_.load()) return;
    device_watcher_->start([this](platform::backend_device_group old, platform::backend_device_group curr) {
        // Watcher changes never show recorded files as added or removed.
        const auto table = files();
        on_device_changed(std::move(old), std::move(curr), table, table);
    });
    // Set after start returns: if start throws, the flag stays false and the next listener tries
    // again.
    watching_ = true;
}

uint64_t context::register_internal_device_callback(devices_changed_callback_ptr callback) {
    keep_watching();  // first: a watcher that fails to start leaves nothing registered
    std::lock_guard<std::mutex> lock(callback_mutex_);
    const uint64_t id = ++unique_callback_id;
    devices_changed_callbacks_.emplace(id, std::move(callback));
    return id;
}

// An unknown id is ignored. A change being processed works on its own copy of the table, so the
// callback may still be called once more after this returns.
void context::unregister_internal_device_callback(uint64_t id) {
    devices_changed_callback_ptr removed;  // released after the lock: it may be the last holder
    std::lock_guard<std::mutex> lock(callback_mutex_);
    auto found = devices_changed_callbacks_.find(id);
    if (found == devices_changed_callbacks_.end()) return;
    removed = std::move(found->second);
    devices_changed_callbacks_.erase(found);
}

size_t context::internal_device_callback_count() const {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    return devices_changed_callbacks_.size();
}

// Both sides are built by the same pickers, so equal snapshots stop at list_changed and no
// callback runs.
void context::on_device_changed(platform::backend_device_group old, platform::backend_device_group curr,
                                const recorded_file_table& old_files, const recorded_file_table& new_files) {
    const auto old_list = create_devices(std::move(old), old_files);
    const auto new_list = create_devices(std::move(curr), new_files);
    const auto same = [](std::shared_ptr<device_info> a, std::shared_ptr<device_info> b) { return *a == *b; };
    if (!list_changed(old_list, new_list, same)) return;

    auto self = shared_from_this();
    std::vector<ox2_device_info> removed;
    for (auto& info : subtract_sets(old_list, new_list)) {
        LOG_DEBUG("\nDevice disconnected:\n\n" << std::string(info->get_device_data()));
        removed.push_back({self, info});
    }
    std::vector<ox2_device_info> added;
    for (auto& info : subtract_sets(new_list, old_list)) {
        LOG_DEBUG("\nDevice connected:\n\n" << std::string(info->get_device_data()));
        added.push_back({self, info});
    }

    // The copy lets a callback register or unregister listeners without deadlock, and its shared
    // pointers keep each callback alive through the loop. Calls go in id order, and an exception
    // from one does not keep the rest from being called.
    std::map<uint64_t, devices_changed_callback_ptr> callbacks;
    {
        std::lock_guard<std::mutex> lock(callback_mutex_);
        callbacks = devices_changed_callbacks_;
    }
    for (const auto& entry : callbacks) {
        try {
            call_with_lists(*entry.second, self, removed, added);
        } catch (...) {
            LOG_ERROR("Exception thrown from user callback handler");
        }
    }
    raise_devices_changed(removed, added);
}

void context::raise_devices_changed(const std::vector<ox2_device_info>& removed,
                                    const std::vector<ox2_device_info>& added) {
    const auto self = shared_from_this();  // the callback may let go of the application's handle
    const auto this_thread = std::this_thread::get_id();
    devices_changed_callback_ptr callback;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (!devices_changed_callback_) return;
        callback = devices_changed_callback_;
        // A thread is entered once per delivery. A callback that calls add_device can cause a
        // nested delivery, and its thread is then listed twice.
        user_deliveries_.push_back(this_thread);
    }
    try {
        call_with_lists(*callback, self, removed, added);
    } catch (...) {
        LOG_ERROR("Exception thrown from user callback handler");
    }
    callback.reset();  // before the delivery ends: a waiting stop releases the callback itself
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // Erases a single entry, so the end of a nested delivery leaves the outer one listed.
        user_deliveries_.erase(std::find(user_deliveries_.begin(), user_deliveries_.end(), this_thread));
    }
    // The self pointer taken at the start keeps the condition variable alive up to this call.
    user_delivery_ended_.notify_all();
}

// Loads a file in three steps: check the name, open the file unlocked, then check again and enter
// it. The table holds a weak pointer, so a name whose description has expired can be loaded again.
std::shared_ptr<device_interface> context::add_device(const std::string& file) {
    auto self = shared_from_this();
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        auto found = playback_devices_.find(file);
        if (found != playback_devices_.end() && !found->second.expired())
            throw invalid_value_exception(to_string() << "File \"" << file << "\" already loaded to context");
    }
    auto info = open_file_(file, self);
    recorded_file_table previous, current;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // Another thread may have loaded the same file while the lock was released for opening it.
        auto found = playback_devices_.find(file);
        if (found != playback_devices_.end() && !found->second.expired())
            throw invalid_value_exception(to_string() << "File \"" << file << "\" already loaded to context");
        previous = playback_devices_;
        playback_devices_[file] = info;
        current = playback_devices_;
    }
    // Both device groups are empty, so live cameras stay out of the comparison. With "a" loaded
    // and "b" added, the tables are {a} and {a, b}, and b alone is reported as added. The local
    // info keeps the new description alive meanwhile.
    on_device_changed({}, {}, previous, current);
    return info->get_device();
}

void context::remove_device(const std::string& file) {
    recorded_file_table previous, current;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        auto found = playback_devices_.find(file);
        if (found == playback_devices_.end() || found->second.expired()) return;
        // Copied before the erase so that the old side still lists the file. The copy is weak as
        // well: the removal is reported if something still holds the description when the lists
        // are built.
        previous = playback_devices_;
        playback_devices_.erase(found);
        current = playback_devices_;
    }
    on_device_changed({}, {}, previous, current);
}

}  // namespace liborvix
