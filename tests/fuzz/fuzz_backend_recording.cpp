// The input is a backend recording file: loaded as a mock context's backend would load it (section
// "fuzz"), then replayed for a bounded while: enumeration, every device created, a commit of the
// first recorded profile of each UVC device, 100 frame passes, HID sensors and a command.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "mock/playback-backend.h"
#include "mock/playback-devices.h"

namespace lp = liborvix::platform;

namespace {

// The loader opens a file by name; a memory-backed folder keeps each input off the disk.
std::string scratch_path() {
    struct stat info;
    const std::string folder = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
    return folder + "/ox2-fuzz-backend-recording-" + std::to_string(getpid()) + ".db";
}

// A database in write-ahead mode gets its log and shared-memory index beside it when opened.
void remove_database(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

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
        quietly([&] { replayed->close(replayed->get_profiles().front()); });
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = scratch_path();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        lp::playback_backend backend(path, "fuzz");
        replay(backend);
    } catch (const std::exception&) {
    }
    remove_database(path);
    return 0;
}
