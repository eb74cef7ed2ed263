// A long run of two simulated webcams and a simulated stereo camera through the exported API,
// with cameras unplugged and plugged back, that fails loudly when the library loses or leaks
// anything.
//
//   ox2-soak [--seconds S] [--unplug-every S] [--warm-up S] [--memory-bound-mib M] [--floor-over S]
//
// Camera A streams through a frame callback, camera B through a frame queue of capacity 2 whose
// consumer sometimes stalls for 200 ms; both feed one syncer block. A third thread reads and
// writes an option. The stereo camera streams depth through a pipeline, which finds it again by
// itself after a re-plug (its infrared shares the depth streaming interface, one format at a
// time). Every `unplug-every` seconds one camera (A, then B, then the stereo camera, ...) is
// unplugged for 2 s; the program reopens a webcam when the devices-changed callback reports it
// back. Every 10 s it prints a sample line; at the end a summary. Frames in flight swing single
// samples by a few MiB, so the memory bound holds the lowest sample of each minute after the
// warm-up against that of the first. Exit status 0 only when every bound held. Runs under
// umockdev-wrapper (the simulated bus).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame-counters.h"
#include "liborvix2/ox2.h"
#include "usb-mount.h"
#include "usbsim/usbsim.h"

namespace {

using clock_type = std::chrono::steady_clock;
using liborvix::frame_counters;

struct settings {
    double seconds = 600;
    double unplug_every = 30;
    double unplug_for = 2;
    double warm_up = 120;
    double sample_every = 10;
    double memory_bound_mib = 2;
    double floor_over = 60;  // seconds whose lowest sample counts
};

settings parse(int argc, char** argv) {
    settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (name == "--seconds") s.seconds = value;
        else if (name == "--unplug-every") s.unplug_every = value;
        else if (name == "--warm-up") s.warm_up = value;
        else if (name == "--memory-bound-mib") s.memory_bound_mib = value;
        else if (name == "--floor-over") s.floor_over = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", name.c_str());
            std::exit(2);
        }
    }
    return s;
}

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// What the allocator has handed out and not had back: tells a leak from resident pages the
// allocator keeps.
double heap_in_use_mib() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// Logs a failed call and drops its record, so the variable can take the next; the run goes on
// (calls fail while a camera is away).
bool failed(ox2_error*& error, const char* what, std::atomic<long>* count = nullptr) {
    if (!error) return false;
    if (count && (*count)++ > 0) {
    } else {
        std::fprintf(stderr, "%s: %s\n", what, ox2_get_error_message(error));
    }
    ox2_free_error(error);
    error = nullptr;
    return true;
}

// One camera of the run and the application's handles to it.
struct app_camera {
    const char* name;
    std::string port_prefix;  // "bus-port-"
    usbsim::camera_desc desc;
    std::shared_ptr<usbsim::camera> sim;
    bool plugged = true;
    clock_type::time_point unplugged_at;

    ox2_device* device = nullptr;
    ox2_sensor* sensor = nullptr;
    bool streaming = false;
    int sessions = 0;

    std::atomic<long> frames{0};
    std::atomic<long> session_frames{0};
    std::atomic<long> gaps{0};  // frames the camera numbered but the application never saw
    unsigned long long last_number = 0;
};

// Frame numbers restart with every session; a jump forward inside one is a dropped frame.
void count_frame(app_camera& cam, const ox2_frame* frame) {
    ox2_error* error = nullptr;
    const unsigned long long number = ox2_get_frame_number(frame, &error);
    if (failed(error, "frame number")) return;
    if (cam.last_number && number > cam.last_number + 1) cam.gaps += static_cast<long>(number - cam.last_number - 1);
    cam.last_number = number;
    ++cam.frames;
    ++cam.session_frames;
}

// The stereo camera and the pipeline that streams its depth.
struct stereo_camera {
    static constexpr uint16_t product = 0x0AD1;
    std::shared_ptr<ox2_cameras::usb_mount> mount;
    bool plugged = true;
    clock_type::time_point unplugged_at;
    int plugs = 0;

    ox2_context* context = nullptr;
    ox2_pipeline* pipeline = nullptr;
    ox2_config* config = nullptr;
    ox2_pipeline_profile* profile = nullptr;
    std::atomic<long> depth{0};
    std::atomic<long> sets{0};
    std::atomic<long> frames_since_plug{0};

    void plug(usbsim::testbed& bench) {
        auto model = std::make_shared<ox2_cameras::camera_model>(product);
        auto desc = ox2_cameras::usb_description_of(*model);
        desc.ports = {3};  // beside the webcams at 1 and 2
        mount = ox2_cameras::mount(bench, model, desc);
        mount->set_frame_clock(0, true);
        plugged = true;
        frames_since_plug = 0;
        ++plugs;
    }
    void unplug() {
        mount->camera().clear_journal();  // the bench keeps an unplugged camera for a while
        mount->unplug();
        mount.reset();
        plugged = false;
        unplugged_at = clock_type::now();
    }
};

class soak_run {
public:
    explicit soak_run(settings s) : settings_(s) {}

    int run() {
        usbsim::testbed& bench = bench_;
        cameras_[0].desc = webcam("SOAK-A", 1);
        cameras_[1].desc = webcam("SOAK-B", 2);
        for (auto& cam : cameras_)
            cam.port_prefix = std::to_string(cam.desc.bus) + "-" + std::to_string(cam.desc.ports[0]) + "-";
        for (auto& cam : cameras_) plug(bench, cam);
        stereo_.plug(bench);

        ox2_error* error = nullptr;
        context_ = ox2_create_context(OX2_API_VERSION, &error);
        if (failed(error, "create context")) return 1;
        syncer_ = ox2_create_sync_processing_block(&error);
        if (failed(error, "create syncer")) return 1;
        ox2_start_processing_fptr(syncer_, &soak_run::on_set, this, &error);
        if (failed(error, "start syncer")) return 1;
        queue_ = ox2_create_frame_queue(2, &error);
        if (failed(error, "create queue")) return 1;
        ox2_set_devices_changed_callback(context_, &soak_run::on_devices_changed, this, &error);
        if (failed(error, "devices-changed callback")) return 1;

        for (auto& cam : cameras_) open(cam);
        if (!start_stereo()) return 1;
        std::thread consumer([this] { consume_queue(); });
        std::thread options([this] { exercise_options(); });
        std::thread stereo([this] { consume_pipeline(); });

        const bool all_reopened = main_loop(bench);

        running_ = false;
        consumer.join();
        options.join();
        stereo.join();
        stop_stereo();
        for (auto& cam : cameras_) close(cam);
        ox2_delete_frame_queue(queue_);
        ox2_delete_processing_block(syncer_);
        ox2_delete_context(context_);
        return summary(all_reopened);
    }

private:
    static usbsim::camera_desc webcam(const char* serial, uint8_t port) {
        auto desc = usbsim::basic_camera();
        desc.vendor_id = 0x1209;  // not the maker's: a generic camera
        desc.product_id = 0x0A2;
        desc.serial = serial;
        desc.ports = {port};
        return desc;
    }

    static void plug(usbsim::testbed& bench, app_camera& cam) {
        cam.sim = bench.add(cam.desc);
        // Brightness (processing unit 2, selector 2) for the option thread.
        auto brightness = usbsim::control_value::of_length(2);
        brightness.max = {0xFF, 0x00};
        cam.sim->set_control(0, 2, 2, brightness);
        cam.sim->stream_at(0).set_frame_clock(true);
        cam.plugged = true;
    }

    // The camera's device in a fresh list, or null. A generic camera's serial number is its port
    // path (bus, ports, then the address, which changes with every plug): matched by its start.
    ox2_device* find_device(const char* port) {
        ox2_error* error = nullptr;
        ox2_device_list* list = ox2_query_devices(context_, &error);
        if (failed(error, "query devices")) return nullptr;
        ox2_device* found = nullptr;
        const int count = ox2_get_device_count(list, &error);
        for (int i = 0; i < count && !found; ++i) {
            ox2_device* device = ox2_create_device(list, i, &error);
            if (failed(error, "create device", &busy_devices_)) continue;  // the stereo camera, its pipeline's
            const char* s = ox2_get_device_info(device, OX2_CAMERA_INFO_SERIAL_NUMBER, &error);
            if (!failed(error, "serial number") && std::strncmp(s, port, std::strlen(port)) == 0) found = device;
            else ox2_delete_device(device);
        }
        ox2_delete_device_list(list);
        return found;
    }

    // 640x480 YUYV at 30 fps, the first profile of that shape.
    static const ox2_stream_profile* webcam_profile(ox2_stream_profile_list* profiles) {
        ox2_error* error = nullptr;
        const int count = ox2_get_stream_profiles_count(profiles, &error);
        for (int i = 0; i < count; ++i) {
            const ox2_stream_profile* p = ox2_get_stream_profile(profiles, i, &error);
            ox2_stream stream;
            ox2_format format;
            int index, id, fps, width, height;
            ox2_get_stream_profile_data(p, &stream, &format, &index, &id, &fps, &error);
            ox2_get_video_stream_resolution(p, &width, &height, &error);
            if (!error && format == OX2_FORMAT_YUYV && fps == 30 && width == 640 && height == 480) return p;
            if (error) failed(error, "profile");
            error = nullptr;
        }
        return nullptr;
    }

    void open(app_camera& cam) {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        if (cam.streaming) return;
        cam.device = find_device(cam.port_prefix.c_str());
        if (!cam.device) return;
        ox2_error* error = nullptr;
        ox2_sensor_list* sensors = ox2_query_sensors(cam.device, &error);
        if (!failed(error, "query sensors")) {
            cam.sensor = ox2_create_sensor(sensors, 0, &error);
            failed(error, "create sensor");
            ox2_delete_sensor_list(sensors);
        }
        if (cam.sensor) {
            ox2_stream_profile_list* profiles = ox2_get_stream_profiles(cam.sensor, &error);
            if (!failed(error, "profiles")) {
                if (auto profile = webcam_profile(profiles)) {
                    ox2_open(cam.sensor, profile, &error);
                    if (!failed(error, "open")) {
                        cam.last_number = 0;
                        cam.session_frames = 0;
                        if (&cam == &cameras_[0]) ox2_start(cam.sensor, &soak_run::on_frame_a, this, &error);
                        else ox2_start_queue(cam.sensor, queue_, &error);
                        cam.streaming = !failed(error, "start");
                    }
                }
                ox2_delete_stream_profiles_list(profiles);
            }
        }
        if (cam.streaming) {
            ++cam.sessions;
            std::printf("%8.1f s  %s streaming (session %d)\n", elapsed(), cam.name, cam.sessions);
        } else {
            release_handles(cam);
        }
    }

    void close(app_camera& cam) {
        std::lock_guard<std::mutex> lock(handles_mutex_);
        if (cam.sensor && cam.streaming) {
            ox2_error* error = nullptr;
            ox2_stop(cam.sensor, &error);  // fails once the camera is gone; closing goes on
            failed(error, "stop", &expected_failures_);
            ox2_close(cam.sensor, &error);
            failed(error, "close", &expected_failures_);
        }
        cam.streaming = false;
        release_handles(cam);
    }

    static void release_handles(app_camera& cam) {
        if (cam.sensor) ox2_delete_sensor(cam.sensor);
        if (cam.device) ox2_delete_device(cam.device);
        cam.sensor = nullptr;
        cam.device = nullptr;
    }

    static void on_frame_a(ox2_frame* frame, void* user) {
        auto self = static_cast<soak_run*>(user);
        count_frame(self->cameras_[0], frame);
        self->forward(frame);
    }

    void forward(ox2_frame* frame) {
        ox2_error* error = nullptr;
        ox2_process_frame(syncer_, frame, &error);  // takes the frame's reference
        failed(error, "process frame");
    }

    static void on_set(ox2_frame* set, void* user) {
        ++static_cast<soak_run*>(user)->sets_;
        ox2_release_frame(set);
    }

    // Depth at the stereo camera's smallest size. The pipeline has a context of its own: it takes
    // over its context's devices-changed callback to find the camera again.
    bool start_stereo() {
        ox2_error* error = nullptr;
        stereo_.context = ox2_create_context(OX2_API_VERSION, &error);
        if (failed(error, "create stereo context")) return false;
        stereo_.pipeline = ox2_create_pipeline(stereo_.context, &error);
        if (failed(error, "create pipeline")) return false;
        stereo_.config = ox2_create_config(&error);
        if (failed(error, "create config")) return false;
        ox2_config_enable_stream(stereo_.config, OX2_STREAM_DEPTH, -1, 480, 270, OX2_FORMAT_Z16, 30, &error);
        if (failed(error, "enable depth")) return false;
        stereo_.profile = ox2_pipeline_start_with_config(stereo_.pipeline, stereo_.config, &error);
        if (failed(error, "start pipeline")) return false;
        std::printf("%8.1f s  stereo camera streaming through the pipeline\n", elapsed());
        return true;
    }

    void stop_stereo() {
        ox2_error* error = nullptr;
        ox2_pipeline_stop(stereo_.pipeline, &error);
        failed(error, "stop pipeline", &expected_failures_);
        ox2_delete_pipeline_profile(stereo_.profile);
        ox2_delete_config(stereo_.config);
        ox2_delete_pipeline(stereo_.pipeline);
        ox2_delete_context(stereo_.context);
    }

    // The pipeline's sets; while the camera is away the waits time out and the pipeline looks
    // for it again.
    void consume_pipeline() {
        while (running_) {
            ox2_error* error = nullptr;
            ox2_frame* set = ox2_pipeline_wait_for_frames(stereo_.pipeline, 1000, &error);
            if (error) {
                ox2_free_error(error);
                continue;
            }
            const int count = ox2_embedded_frames_count(set, &error);
            for (int i = 0; !error && i < count; ++i) {
                ox2_frame* frame = ox2_extract_frame(set, i, &error);
                if (error) break;
                ox2_stream stream;
                ox2_format format;
                int index, id, fps;
                ox2_get_stream_profile_data(ox2_get_frame_stream_profile(frame, &error), &stream, &format, &index, &id,
                                            &fps, &error);
                if (!error && stream == OX2_STREAM_DEPTH) ++stereo_.depth;
                ox2_release_frame(frame);
            }
            failed(error, "stereo frame set");
            ++stereo_.sets;
            ++stereo_.frames_since_plug;
            ox2_release_frame(set);
        }
    }

    void consume_queue() {
        long taken = 0;
        while (running_) {
            ox2_error* error = nullptr;
            ox2_frame* frame = ox2_wait_for_frame(queue_, 200, &error);
            if (error) {  // a time-out while camera B is away
                ox2_free_error(error);
                continue;
            }
            count_frame(cameras_[1], frame);
            forward(frame);
            if (++taken % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    void exercise_options() {
        float value = 0;
        while (running_) {
            {
                std::lock_guard<std::mutex> lock(handles_mutex_);
                for (auto& cam : cameras_) {
                    if (!cam.streaming) continue;
                    auto options = reinterpret_cast<const ox2_options*>(cam.sensor);
                    ox2_error* error = nullptr;
                    ox2_get_option(options, OX2_OPTION_BRIGHTNESS, &error);
                    failed(error, "get option", &option_failures_);
                    ox2_set_option(options, OX2_OPTION_BRIGHTNESS, value, &error);
                    failed(error, "set option", &option_failures_);
                    ++option_calls_;
                }
            }
            value = value == 0 ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    static void on_devices_changed(ox2_device_list* removed, ox2_device_list* added, void* user) {
        auto self = static_cast<soak_run*>(user);
        {
            std::lock_guard<std::mutex> lock(self->changes_mutex_);
            ++self->changes_;
        }
        self->changed_.notify_all();
        ox2_delete_device_list(removed);
        ox2_delete_device_list(added);
    }

    // Unplugs and plugs by the schedule, reopens what the callback reports, samples. True when
    // every camera streamed again after its last unplug.
    bool main_loop(usbsim::testbed& bench) {
        double next_unplug = settings_.unplug_every, next_sample = 0;
        size_t next_camera = 0;
        long seen_changes = 0;
        while (elapsed() < settings_.seconds) {
            {
                std::unique_lock<std::mutex> lock(changes_mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return changes_ != seen_changes; });
            }
            const double now = elapsed();
            const auto away = std::chrono::duration<double>(settings_.unplug_for);
            if (now >= next_unplug) {
                const size_t which = next_camera++ % 3;
                if (which < 2) {
                    auto& cam = cameras_[which];
                    std::printf("%8.1f s  %s unplugged\n", now, cam.name);
                    cam.sim->clear_journal();  // the bench keeps an unplugged camera for a while
                    bench.remove(cam.sim);
                    cam.plugged = false;
                    cam.unplugged_at = clock_type::now();
                } else {
                    std::printf("%8.1f s  stereo camera unplugged\n", now);
                    stereo_.unplug();
                }
                next_unplug += settings_.unplug_every;
            }
            for (auto& cam : cameras_)
                if (!cam.plugged && clock_type::now() - cam.unplugged_at >= away) {
                    plug(bench, cam);
                    std::printf("%8.1f s  %s plugged back\n", elapsed(), cam.name);
                }
            if (!stereo_.plugged && clock_type::now() - stereo_.unplugged_at >= away) {
                stereo_.plug(bench);
                std::printf("%8.1f s  stereo camera plugged back\n", elapsed());
            }
            long changes;
            {
                std::lock_guard<std::mutex> lock(changes_mutex_);
                changes = changes_;
            }
            if (changes != seen_changes) {
                seen_changes = changes;
                reconcile();
            }
            if (now >= next_sample) {
                sample(now);
                next_sample += settings_.sample_every;
            }
        }
        for (auto& cam : cameras_)
            if (cam.sessions > 0 && cam.session_frames == 0) {
                std::printf("FAIL: %s delivered no frame in its last session\n", cam.name);
                return false;
            }
        if (stereo_.frames_since_plug == 0) {
            std::printf("FAIL: the stereo camera delivered no frame set since it was last plugged in\n");
            return false;
        }
        return true;
    }

    // After a change: a streaming camera whose device left the list is closed (a device that
    // left and came back between two polls is another device: its handles are stale too), and a
    // closed camera that is plugged in is opened again.
    void reconcile() {
        ox2_error* error = nullptr;
        ox2_device_list* list = ox2_query_devices(context_, &error);
        if (failed(error, "query devices")) return;
        for (auto& cam : cameras_) {
            const int present = cam.device ? ox2_device_list_contains(list, cam.device, &error) : 0;
            failed(error, "device list contains");
            error = nullptr;
            if (cam.streaming && !present) close(cam);
            if (!cam.streaming && cam.plugged) open(cam);
        }
        ox2_delete_device_list(list);
    }

    void sample(double now) {
        const double rss = resident_mib();
        if (now >= settings_.warm_up) {
            const long window = static_cast<long>((now - settings_.warm_up) / settings_.floor_over);
            if (window != window_) {
                close_window();
                window_ = window;
                window_floor_mib_ = rss;
            }
            window_floor_mib_ = std::min(window_floor_mib_, rss);
        }
        // The simulated cameras keep a journal of every control request, for tests to read; a long
        // run reads none of it.
        for (auto& cam : cameras_)
            if (cam.plugged) cam.sim->clear_journal();
        if (stereo_.plugged) stereo_.mount->camera().clear_journal();
        std::printf("%8.1f s  A %ld frames  B %ld frames  B gaps %ld  sets %ld  stereo %ld sets  rss %.1f MiB  "
                    "heap %.1f MiB  frames held %ld\n",
                    now, cameras_[0].frames.load(), cameras_[1].frames.load(), cameras_[1].gaps.load(), sets_.load(),
                    stereo_.sets.load(), rss, heap_in_use_mib(), frame_counters::frames_in_use.load());
        std::fflush(stdout);
    }

    void close_window() {
        if (window_ < 0) return;
        if (baseline_mib_ < 0) baseline_mib_ = window_floor_mib_;
        max_growth_mib_ = std::max(max_growth_mib_, window_floor_mib_ - baseline_mib_);
    }

    int summary(bool all_reopened) {
        close_window();
        // Frames go back to their archives on the delivery threads as those wind down.
        const auto deadline = clock_type::now() + std::chrono::seconds(5);
        while ((frame_counters::frames_in_use || frame_counters::callbacks_in_flight) && clock_type::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long held = frame_counters::frames_in_use, in_flight = frame_counters::callbacks_in_flight;
        const bool memory_ok = max_growth_mib_ <= settings_.memory_bound_mib;
        std::printf("summary: %.0f s, A %ld frames in %d sessions, B %ld frames in %d sessions (%ld gaps), %ld sets, "
                    "stereo %ld depth frames in %ld sets over %d plugs, "
                    "%ld option calls (%ld failed), resident growth of the minutes' lowest after warm-up %.1f MiB "
                    "(bound %.1f), "
                    "frames held %ld, callbacks in flight %ld\n",
                    elapsed(), cameras_[0].frames.load(), cameras_[0].sessions, cameras_[1].frames.load(),
                    cameras_[1].sessions, cameras_[1].gaps.load(), sets_.load(), stereo_.depth.load(),
                    stereo_.sets.load(), stereo_.plugs, option_calls_.load(),
                    option_failures_.load(), max_growth_mib_, settings_.memory_bound_mib, held, in_flight);
        bool ok = all_reopened && memory_ok && held == 0 && in_flight == 0 && stereo_.depth > 0;
        for (auto& cam : cameras_) ok = ok && cam.frames > 0;
        if (!memory_ok) std::printf("FAIL: resident memory grew by %.1f MiB\n", max_growth_mib_);
        if (held) std::printf("FAIL: %ld frames still held by the library\n", held);
        if (in_flight) std::printf("FAIL: %ld callbacks still in flight\n", in_flight);
        std::printf("%s\n", ok ? "PASS" : "FAIL");
        return ok ? 0 : 1;
    }

    double elapsed() const { return std::chrono::duration<double>(clock_type::now() - start_).count(); }

    settings settings_;
    clock_type::time_point start_ = clock_type::now();
    usbsim::testbed bench_;  // before the cameras: they go first
    app_camera cameras_[2] = {app_camera{"A", {}, {}, {}, true, {}}, app_camera{"B", {}, {}, {}, true, {}}};
    stereo_camera stereo_;
    ox2_context* context_ = nullptr;
    ox2_processing_block* syncer_ = nullptr;
    ox2_frame_queue* queue_ = nullptr;
    std::mutex handles_mutex_;
    std::mutex changes_mutex_;
    std::condition_variable changed_;
    long changes_ = 0;
    std::atomic<bool> running_{true};
    std::atomic<long> sets_{0};
    std::atomic<long> option_calls_{0};
    std::atomic<long> option_failures_{0};
    std::atomic<long> expected_failures_{0};
    std::atomic<long> busy_devices_{0};
    long window_ = -1;
    double window_floor_mib_ = 0;
    double baseline_mib_ = -1;
    double max_growth_mib_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (!usbsim::testbed::in_wrapper()) {
        std::fprintf(stderr, "ox2-soak runs under umockdev-wrapper (use scripts/soak)\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // A fixed mmap threshold: the simulated cameras build every frame in a fresh buffer on
    // threads that come and go with each plug, and with the allocator's sliding threshold those
    // buffers pile up, freed, in per-thread arenas. What stays resident is then the library's.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return soak_run(parse(argc, argv)).run();
}
