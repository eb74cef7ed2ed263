// Streams a device's default profiles for a while, prints one line per stream every second and
// writes the last frame of each stream as a PGM or PPM file. Without a camera it streams a
// synthetic scene of its own. It can record what it streams to a file, or play a recorded file
// (every recorded profile, until the end of the file or the time).
//
// Depth frames are also written through the colouriser; with --pointcloud the last frame set of
// depth and colour becomes a textured point cloud in a PLY file.
//
//     ox2-capture [--device N | --file FILE | --synthetic] [--seconds S | --frames N] [--output DIR]
//                 [--record FILE] [--pointcloud FILE.ply]
//                 [--record-calls FILE SECTION [size|compressed|raw] | --replay-calls FILE SECTION]
//     ox2-capture -h | --help
//
// --device N streams that camera or fails; a played file cannot be recorded again (--file with
// --record is refused).
//
// The synthetic scene makes exactly --frames frames per stream, so a recording of it always holds
// that many (examples/data/synthetic-scene.bag is one). A replay of recorded calls needs the same
// arguments as the recording (--frames rather than --seconds, so that it makes the same calls
// however fast the frames come).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../call-recording-options.h"
#include "image-file.h"
#include "liborvix2/ox2.hpp"
#include "synthetic-camera.h"

namespace {

struct settings {
    std::optional<long> device;  // the camera of that index; none: the first, or the synthetic scene
    std::optional<double> seconds;  // none: 5 s, or until --frames frames
    long frames = 0;  // 0: stream for `seconds`
    std::string output = ".";
    bool synthetic = false;
    std::string pointcloud;  // PLY file to write, empty for none
    std::string record;  // a file to record to
    std::string file;    // a recorded file to play
    call_recording_options calls;
};

const std::string usage = std::string("[--device N | --file FILE | --synthetic] [--seconds S | --frames N] [--output DIR]\n"
                                      "       [--record FILE] [--pointcloud FILE.ply] ") +
                          call_recording_options::usage;

// Options given together that cannot be honoured together.
void refuse_conflicts(const settings& s) {
    if (!s.file.empty() && !s.record.empty())
        throw usage_error("--file with --record: playing a file and recording it again is not supported");
    if ((s.device ? 1 : 0) + (s.file.empty() ? 0 : 1) + (s.synthetic ? 1 : 0) > 1)
        throw usage_error("--device, --file and --synthetic choose what to stream: give one of them");
    if (s.seconds && s.frames > 0) throw usage_error("--seconds and --frames cannot go together");
}

// False for -h/--help.
bool parse(command_line& line, settings& s) {
    while (line.next()) {
        const std::string option = line.option();
        if (line.asks_for_help()) return false;
        if (option == "--device") s.device = line.whole_number(0);
        else if (option == "--seconds") s.seconds = line.positive_number();
        else if (option == "--frames") s.frames = line.positive_whole_number();
        else if (option == "--output") s.output = line.value();
        else if (option == "--synthetic") s.synthetic = true;
        else if (option == "--pointcloud") s.pointcloud = line.value();
        else if (option == "--record") s.record = line.value();
        else if (option == "--file") s.file = line.value();
        else if (!s.calls.parse(line)) line.unknown();
    }
    refuse_conflicts(s);
    return true;
}

// What the streaming threads report per stream; read once a second by the main thread.
struct stream_state {
    std::string name;
    long frames = 0;
    long frames_at_last_line = 0;
    unsigned long long last_number = 0;
    ox2_timestamp_domain domain = OX2_TIMESTAMP_DOMAIN_COUNT;
    ox2::frame last;
};

class statistics {
public:
    void on_frame(ox2::frame f) {
        const auto profile = f.get_profile();
        std::lock_guard<std::mutex> lock(mutex_);
        auto& s = streams_[profile.unique_id()];
        if (s.name.empty())
            s.name = profile.stream_name() + " " + std::to_string(profile.stream_index()) + " (" +
                     ox2_format_to_string(profile.format()) + ")";
        ++s.frames;
        s.last_number = f.get_frame_number();
        s.domain = f.get_frame_timestamp_domain();
        s.last = std::move(f);
    }

    // The frame rate of the last second.
    void print_second(double seconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (streams_.empty()) std::printf("%6.1f s  no frames yet\n", seconds);
        for (auto& entry : streams_) {
            auto& s = entry.second;
            print_line(seconds, s, static_cast<double>(s.frames - s.frames_at_last_line));
            s.frames_at_last_line = s.frames;
        }
        std::fflush(stdout);
    }

    // The frame rate over the whole run.
    void print_total(double seconds) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::printf("total:\n");
        for (auto& entry : streams_)
            print_line(seconds, entry.second, seconds > 0 ? static_cast<double>(entry.second.frames) / seconds : 0);
    }

    long fewest_frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        long fewest = -1;
        for (const auto& entry : streams_)
            if (fewest < 0 || entry.second.frames < fewest) fewest = entry.second.frames;
        return fewest < 0 ? 0 : fewest;
    }

    // Writes the last frame of every stream; the number of files written.
    int write_last_frames(const std::string& directory) {
        std::lock_guard<std::mutex> lock(mutex_);
        int written = 0;
        for (auto& entry : streams_) {
            ox2::video_frame video(entry.second.last);
            if (!video) continue;
            const auto profile = video.get_profile();
            const std::string base = directory + "/" + profile.stream_name() + "-" + std::to_string(profile.stream_index());
            const std::string file = write_image(video, base);
            if (file.empty()) {
                std::printf("%s: no file written (format %s, or the directory is not writable)\n",
                            entry.second.name.c_str(), ox2_format_to_string(profile.format()));
                continue;
            }
            std::printf("wrote %s (frame #%llu)\n", file.c_str(), entry.second.last_number);
            ++written;
            if (profile.stream_type() == OX2_STREAM_DEPTH) written += write_colorized(video, base);
        }
        return written;
    }

    void drop_frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : streams_) entry.second.last.reset();
    }

private:
    static int write_colorized(const ox2::video_frame& depth, const std::string& base) {
        static const ox2::colorizer colorizer;
        const auto colours = colorizer.colorize(depth);
        if (!colours) return 0;
        const std::string file = write_image(colours, base + "-colorized");
        if (file.empty()) return 0;
        std::printf("wrote %s\n", file.c_str());
        return 1;
    }

    static void print_line(double seconds, const stream_state& s, double fps) {
        std::printf("%6.1f s  %-24s %7ld frames %6.1f fps  last #%-8llu %s\n", seconds, s.name.c_str(), s.frames, fps,
                    s.last_number, ox2_timestamp_domain_to_string(s.domain));
    }

    mutable std::mutex mutex_;
    std::map<int, stream_state> streams_;
};

// The newest frame set that holds a depth and a colour frame, taken from a syncer fed by every
// sensor.
class frameset_keeper {
public:
    void on_frame(ox2::frame f) const { syncer_(std::move(f)); }
    void take_new_sets() {
        ox2::frameset set;
        while (syncer_.poll_for_frames(&set))
            if (set.get_depth_frame() && set.get_color_frame()) last_ = set;
    }
    const ox2::frameset& last() const { return last_; }
    void drop() { last_ = {}; }

private:
    ox2::syncer syncer_{4};
    ox2::frameset last_;
};

// The default profiles of a sensor (its first profile when it marks none), or all of them.
std::vector<ox2::stream_profile> profiles_to_stream(const ox2::sensor& s, bool every_profile) {
    const auto all = s.get_stream_profiles();
    if (every_profile) return all;
    std::vector<ox2::stream_profile> chosen;
    for (const auto& p : all)
        if (p.is_default()) chosen.push_back(p);
    if (chosen.empty() && !all.empty()) chosen.push_back(all.front());
    return chosen;
}

// Opens every sensor that has a profile, then starts them; the sensors started. A played file
// reads from its first started sensor on, so it stays paused until all are started: a sensor
// started later would miss the file's first frames.
std::vector<ox2::sensor> start_sensors(const ox2::device& dev, statistics& stats, frameset_keeper* sets,
                                       const ox2::playback* played) {
    std::vector<ox2::sensor> started;
    if (played) played->pause();
    for (const auto& s : dev.query_sensors()) {
        auto profiles = profiles_to_stream(s, played != nullptr);
        if (profiles.empty()) continue;
        try {
            s.open(profiles);
        } catch (const ox2::error& e) {
            if (profiles.size() == 1) throw;
            std::printf("opening %zu default profiles failed (%s); opening the first only\n", profiles.size(), e.what());
            profiles.resize(1);
            s.open(profiles);
        }
        for (const auto& p : profiles) {
            ox2::video_stream_profile video(p);
            std::printf("streaming %s %d %s %dx%d at %d fps\n", p.stream_name().c_str(), p.stream_index(),
                        ox2_format_to_string(p.format()), video.width(), video.height(), p.fps());
        }
        started.push_back(s);
    }
    for (const auto& s : started) {
        s.start([&stats, sets](ox2::frame f) {
            if (sets) sets->on_frame(f);
            stats.on_frame(std::move(f));
        });
    }
    if (played) played->resume();
    return started;
}

void stop_sensors(const std::vector<ox2::sensor>& sensors) {
    for (const auto& s : sensors) {
        try {
            s.stop();
            s.close();
        } catch (const ox2::error& e) {
            std::fprintf(stderr, "stopping a sensor failed: %s\n", e.what());
        }
    }
}

bool write_pointcloud(const ox2::frameset& set, const std::string& file) {
    if (!set) {
        std::printf("no frame set of depth and colour arrived: no point cloud written\n");
        return false;
    }
    ox2::pointcloud pc;
    pc.map_to(set.get_color_frame());
    const ox2::points cloud = pc.calculate(set.get_depth_frame());
    if (!cloud) {
        std::printf("the point cloud block gave no cloud\n");
        return false;
    }
    cloud.export_to_ply(file, set.get_color_frame());
    std::printf("wrote %s (%zu points)\n", file.c_str(), cloud.size());
    return true;
}

// A playback starts on its own thread once its sensors start, and reads stopped until then: only
// a stop after it played (or delivered a frame) is the end of the file.
class end_of_file {
public:
    explicit end_of_file(const ox2::playback* played) : played_(played) {}

    bool reached(const statistics& stats) {
        if (!played_) return false;
        const bool stopped = played_->current_status() == OX2_PLAYBACK_STATUS_STOPPED;
        if (!stopped || stats.fewest_frames() > 0) has_played_ = true;
        return has_played_ && stopped;
    }

private:
    const ox2::playback* played_;
    bool has_played_ = false;
};

bool done(const settings& s, const statistics& stats, double elapsed, end_of_file& file_end) {
    if (file_end.reached(stats)) return true;
    if (s.frames > 0) return stats.fewest_frames() >= s.frames || elapsed > 60;
    return elapsed >= s.seconds.value_or(5);
}

// The device to stream: the file's, the synthetic scene, or the camera asked for (the first when
// none is named). The synthetic scene stands in only when nothing was asked for and no camera is
// connected. Empty when the camera asked for is missing.
ox2::device choose_device(const settings& s, const ox2::context& ctx, std::unique_ptr<ox2::playback>& played,
                          std::unique_ptr<synthetic_camera>& synthetic) {
    if (!s.file.empty()) {
        played = std::make_unique<ox2::playback>(ctx, s.file);
        return *played;
    }
    if (!s.synthetic) {
        const auto devices = ctx.query_devices();
        const bool camera_asked_for = s.device || s.calls.kind == call_recording_options::use::replay;
        if (camera_asked_for || devices.size() > 0) {
            const auto wanted = static_cast<size_t>(s.device.value_or(0));
            if (wanted < devices.size()) return devices[wanted];
            std::fprintf(stderr, "No device %zu: %zu camera(s) connected\n", wanted, devices.size());
            return {};
        }
        std::printf("No camera found: streaming a synthetic scene instead\n");
    }
    synthetic = std::make_unique<synthetic_camera>();
    return synthetic->device();
}

}  // namespace

int main(int argc, char** argv) try {
    settings config;
    if (const auto status = parse_command_line(argc, argv, usage, [&](command_line& line) { return parse(line, config); }))
        return *status;

    ox2::context ctx = config.calls.make_context();
    std::unique_ptr<synthetic_camera> synthetic;
    std::unique_ptr<ox2::playback> played;
    ox2::device dev = choose_device(config, ctx, played, synthetic);
    if (!dev) return 1;
    std::printf("Device: %s\n", dev.supports(OX2_CAMERA_INFO_NAME) ? dev.get_info(OX2_CAMERA_INFO_NAME) : "(no name)");
    std::unique_ptr<ox2::recorder> recorder;
    if (!config.record.empty()) {
        recorder = std::make_unique<ox2::recorder>(config.record, dev);
        dev = *recorder;
        std::printf("Recording to %s\n", recorder->filename().c_str());
    }

    statistics stats;
    frameset_keeper sets;
    const bool want_cloud = !config.pointcloud.empty();
    const auto sensors = start_sensors(dev, stats, want_cloud ? &sets : nullptr, played.get());
    if (sensors.empty()) {
        std::printf("The device has no stream to start\n");
        return 1;
    }
    if (synthetic) synthetic->start_producing(config.frames);

    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto next_line = start + std::chrono::seconds(1);
    double elapsed = 0;
    end_of_file file_end(played.get());
    while (!done(config, stats, elapsed, file_end)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = clock::now();
        elapsed = std::chrono::duration<double>(now - start).count();
        if (want_cloud) sets.take_new_sets();
        if (now >= next_line) {
            stats.print_second(elapsed);
            next_line += std::chrono::seconds(1);
        }
    }
    if (synthetic) synthetic->stop_producing();
    stop_sensors(sensors);
    stats.print_total(elapsed);

    std::error_code no_directory;
    std::filesystem::create_directories(config.output, no_directory);  // a failed write says so below
    const int written = stats.write_last_frames(config.output);
    stats.drop_frames();
    const bool cloud_written = want_cloud && write_pointcloud(sets.last(), config.pointcloud);
    sets.drop();
    if (want_cloud && !cloud_written) return 1;
    if (written == 0) {
        std::printf("No frame was written\n");
        return 1;
    }
    return 0;
} catch (const ox2::error& e) {
    std::fprintf(stderr, "%s(%s) failed: %s\n", e.get_failed_function().c_str(), e.get_failed_args().c_str(), e.what());
    return 1;
}
