/*
 * Answers device queries and creations from the live backend and stores each result or failure in
 * one shared recording. These calls run through run_recorded under entity 0. A created device is
 * wrapped in a recording device with its own entity number and the same recorder, so its later
 * calls join the same history. The time service is passed on unrecorded. The constructor checks
 * the target section before a recorder exists, and the destructor closes the store and saves it.
 */
#include "mock/record-backend.h"

#include <iostream>

#include "log.h"
#include "mock/record-call.h"
#include "mock/record-devices.h"

namespace liborvix {
namespace platform {

record_backend::record_backend(std::shared_ptr<backend> source, std::string filename, std::string section,
                               ox2_recording_mode mode)
    : source_(std::move(source)), filename_(std::move(filename)), section_(std::move(section)) {
    // Comes before the recorder is made: if it throws, construction fails, so the destructor does
    // not run and nothing is saved.
    recording::check_new_section(filename_, section_);
    recorder_ = std::make_shared<call_recorder>(call_recorder{std::make_shared<recording>(source_->create_time_service()),
                                                              std::make_shared<compression_algorithm>(110, 32), mode});
}

// An exception must not leave a destructor, so a failed save is only reported, to stderr and to
// the log. Errors that are not a std::runtime_error, such as std::bad_alloc, reach the second
// handler and are reported without their text.
record_backend::~record_backend() {
    try {
        write_to_file();
    } catch (const std::runtime_error& e) {
        std::cerr << "Recording failed: " << e.what() << std::endl;
        LOG_ERROR("Recording failed: " << e.what());
    } catch (...) {
        std::cerr << "Recording failed: - unresolved error" << std::endl;
        LOG_ERROR("Recording failed: - unresolved error");
    }
}

void record_backend::write_to_file() {
    // Closing comes first, so that devices still holding the recorder cannot change the store
    // while it is being saved.
    recorder_->store->close();
    recorder_->store->save(filename_, section_, false);
}

// The live device is created first; an empty answer (no such support) is stored with entity 0.
template <class Device, class Create>
std::shared_ptr<Device> record_backend::create_recorded(call_type type, Create create) const {
    auto& store = *recorder_->store;
    return run_recorded(store, {0, type}, [&]() -> std::shared_ptr<Device> {
        auto live = create();
        // Numbers are spent on real devices only: a device, an empty answer and another device get
        // 1, 0 and 2. The atomic counter keeps the numbers distinct when devices are created
        // concurrently.
        const int32_t entity = live ? entity_counter_.fetch_add(1) : 0;
        store.add_call({0, type}, [&](call& c) { c.param1 = entity; });
        if (!live) return nullptr;
        return std::make_shared<Device>(std::move(live), entity, recorder_);
    });
}

std::shared_ptr<uvc_device> record_backend::create_uvc_device(uvc_device_info info) const {
    return create_recorded<record_uvc_device>(call_type::create_uvc_device,
                                                               [&] { return source_->create_uvc_device(info); });
}

std::shared_ptr<usb_device> record_backend::create_usb_device(usb_device_info info) const {
    return create_recorded<record_usb_device>(call_type::create_usb_device,
                                                               [&] { return source_->create_usb_device(info); });
}

std::shared_ptr<hid_device> record_backend::create_hid_device(hid_device_info info) const {
    return create_recorded<record_hid_device>(call_type::create_hid_device,
                                                               [&] { return source_->create_hid_device(info); });
}

namespace {
template <class List, class Query>
List query_recorded(recording& store, call_type type, Query query) {
    // The list is stored once the query has returned; if the query throws, the history gets a
    // failure call under the same key instead.
    return run_recorded(store, {0, type}, [&] {
        List list = query();
        store.save_list(list, {0, type});
        return list;
    });
}
}  // namespace

std::vector<uvc_device_info> record_backend::query_uvc_devices() const {
    return query_recorded<std::vector<uvc_device_info>>(*recorder_->store, call_type::query_uvc_devices,
                                                        [&] { return source_->query_uvc_devices(); });
}

std::vector<usb_device_info> record_backend::query_usb_devices() const {
    return query_recorded<std::vector<usb_device_info>>(*recorder_->store, call_type::query_usb_devices,
                                                        [&] { return source_->query_usb_devices(); });
}

std::vector<hid_device_info> record_backend::query_hid_devices() const {
    return query_recorded<std::vector<hid_device_info>>(*recorder_->store, call_type::query_hid_devices,
                                                        [&] { return source_->query_hid_devices(); });
}

std::shared_ptr<time_service> record_backend::create_time_service() const { return source_->create_time_service(); }

// The creation itself is not recorded; the watcher stores device changes under entity 0 through
// the shared recorder.
std::shared_ptr<device_watcher> record_backend::create_device_watcher() const {
    return std::make_shared<record_device_watcher>(source_->create_device_watcher(), recorder_);
}

}  // namespace platform
}  // namespace liborvix
