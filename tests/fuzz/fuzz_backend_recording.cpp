// The input is a backend recording file: loaded as a mock context's backend would load it (section
// "fuzz"), then replayed for a bounded while: enumeration, every device created, a commit of the
// first recorded profile of each UVC device, 100 frame passes, HID sensors and a command. The
// database is read in memory, so an input leaves no file behind.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "mock/playback-backend.h"
#include "mock/playback-devices.h"

namespace lp = liborvix::platform;

// The C library's own allocator, which the sanitizer's malloc stands in front of.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
extern "C" void __libc_free(void* block);

namespace {

// SQLite is not instrumented, so the sanitizer checks nothing inside it; its own blocks are taken
// straight from the C library instead of the sanitizer's allocator, which records a stack for each
// of the thousand or so that loading a recording makes (an input then costs about a third). What
// the library allocates stays checked, and so do the copies it makes out of SQLite's rows; a read
// past the end of a block SQLite hands out is no longer caught (most point into its pages anyway).
namespace sqlite_memory {
constexpr size_t header = 16;  // the block's size, in front of an aligned block

void* with_size(void* block, int size) {
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    return static_cast<unsigned char*>(block) + header;
}
unsigned char* start_of(void* block) { return static_cast<unsigned char*>(block) - header; }

void* allocate(int size) { return with_size(__libc_malloc(size_t(size) + header), size); }
void release(void* block) { __libc_free(start_of(block)); }
void* resize(void* block, int size) { return with_size(__libc_realloc(start_of(block), size_t(size) + header), size); }
int size_of(void* block) {
    int size;
    std::memcpy(&size, start_of(block), sizeof size);
    return size;
}
int round_up(int size) { return (size + 7) & ~7; }
int init(void*) { return SQLITE_OK; }
void shutdown(void*) {}
}  // namespace sqlite_memory

template <class F>
void quietly(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

void replay(lp::playback_backend& backend) {
    std::vector<lp::uvc_device_info> uvcs;
    std::vector<lp::usb_device_info> usbs;
    std::vector<lp::hid_device_info> hids;
    quietly([&] { uvcs = backend.query_uvc_devices(); });
    quietly([&] { usbs = backend.query_usb_devices(); });
    quietly([&] { hids = backend.query_hid_devices(); });
    for (size_t i = 0; i < uvcs.size() && i < 4; ++i) {
        std::shared_ptr<lp::uvc_device> device;
        quietly([&] { device = backend.create_uvc_device(uvcs[i]); });
        auto replayed = std::dynamic_pointer_cast<lp::playback_uvc_device>(device);
        if (!replayed) continue;
        quietly([&] {
            const auto profiles = replayed->get_profiles();
            if (profiles.empty()) return;
            replayed->probe_and_commit(profiles.front(), [](lp::stream_profile, lp::frame_object, std::function<void()> done) { done(); }, 4);
            replayed->stream_on([](const liborvix::notification&) {});
            replayed->start_callbacks();
        });
        for (int pass = 0; pass < 100; ++pass) quietly([&] { replayed->run_frame_pass(); });
        // The look-up may answer with another recorded list, and that one may be empty.
        quietly([&] {
            const auto profiles = replayed->get_profiles();
            if (!profiles.empty()) replayed->close(profiles.front());
        });
    }
    for (size_t i = 0; i < usbs.size() && i < 4; ++i)
        quietly([&] {
            if (auto device = backend.create_usb_device(usbs[i])) device->send_receive({0x14, 0, 0xab, 0xcd}, 5000, true);
        });
    for (size_t i = 0; i < hids.size() && i < 4; ++i)
        quietly([&] {
            if (auto device = backend.create_hid_device(hids[i])) {
                device->get_sensors();
                device->get_custom_report_data("gyro", "fw", lp::value);
            }
        });
}

}  // namespace

// Before anything opens a database: SQLite takes its allocator only before it starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    namespace m = sqlite_memory;
    static const sqlite3_mem_methods methods = {m::allocate, m::release, m::resize, m::size_of,
                                                m::round_up, m::init,    m::shutdown, nullptr};
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        lp::playback_backend backend(std::vector<uint8_t>(data, data + size), "fuzz");
        replay(backend);
    } catch (const std::exception&) {
    }
    return 0;
}
