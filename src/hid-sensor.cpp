/*
 * Delivers the samples of a HID device as motion frames. The constructor opens the device briefly
 * to learn its sensors, and init_stream_profiles() builds the offered profiles from them. open()
 * turns requests into tables keyed by sensor name, start() prepares the frame source and begins
 * capture, and on_sample() then looks up each sample by its sensor name, stamps it, unpacks it and
 * passes the frame on. The `opened` and `streaming` flags, checked under configure_lock_, enforce
 * the order open, start, stop, close; a call out of order throws. on_sample() does not take that
 * lock.
 */
#include "hid-sensor.h"

#include <iomanip>
#include <set>

#include "device.h"
#include "environment.h"
#include "exceptions.h"
#include "log.h"
#include "stream.h"
#include "to-string.h"

namespace liborvix {

// Values 0 to 3 give the GPIO stream. Anything else, including the ~0u on_sample() passes for a
// sample too short to hold the value, is logged and gives OX2_STREAM_ANY.
ox2_stream custom_gpio_to_stream_type(uint32_t gpio) {
    if (gpio <= 3) return OX2_STREAM_GPIO;
    LOG_ERROR("custom_gpio " << gpio << " is incorrect!");
    return OX2_STREAM_ANY;
}

hid_sensor::hid_sensor(std::shared_ptr<platform::hid_device> hid_device,
                       std::unique_ptr<frame_timestamp_reader> hid_iio_timestamp_reader,
                       std::unique_ptr<frame_timestamp_reader> custom_hid_timestamp_reader,
                       std::map<ox2_stream, std::map<unsigned, unsigned>> fps_and_sampling_frequency_per_ox2_stream,
                       std::vector<std::pair<std::string, stream_profile>> sensor_name_and_hid_profiles, device* dev)
    : sensor_base("Motion Module", dev),
      sensor_name_and_hid_profiles_(std::move(sensor_name_and_hid_profiles)),
      fps_and_sampling_frequency_per_ox2_stream_(std::move(fps_and_sampling_frequency_per_ox2_stream)),
      hid_device_(std::move(hid_device)),
      hid_iio_timestamp_reader_(std::move(hid_iio_timestamp_reader)),
      custom_hid_timestamp_reader_(std::move(custom_hid_timestamp_reader)) {
    // Learn the device's sensors: open each named sensor once, at its first listed rate.
    std::map<std::string, uint32_t> first_rate;
    // emplace ignores a name already present: with 200 and then 400 listed for one sensor, 200
    // stays.
    for (const auto& entry : sensor_name_and_hid_profiles_) first_rate.emplace(entry.first, entry.second.fps);
    std::vector<platform::hid_profile> profiles;
    for (const auto& entry : first_rate) profiles.push_back({entry.first, entry.second});
    hid_device_->open(profiles);
    for (const auto& sensor : hid_device_->get_sensors()) hid_sensors_.push_back(sensor);
    // The sensor list has been copied, so the device can stay closed until open() is called with
    // real requests.
    hid_device_->close();
}

hid_sensor::~hid_sensor() {
    // An exception leaving a destructor would end the process, so both steps swallow theirs. They
    // are separate so that a failing stop() does not skip close(), which itself refuses to run
    // while `streaming` is set.
    try {
        if (streaming) stop();
    } catch (...) {
        LOG_ERROR("An error has occurred while stop_streaming()!");
        // A failed stop still closes: a device left open is worse than a close after a failed stop.
        streaming = false;
    }
    try {
        if (opened) close();
    } catch (...) {
        LOG_ERROR("An error has occurred while stop_streaming()!");
    }
}

uint32_t hid_sensor::stream_to_fourcc(ox2_stream stream) const {
    auto it = stream_and_fourcc_.find(stream);
    // A missing stream throws instead of giving a default, so one listed profile without a fourcc
    // makes get_sensor_profiles() fail for its whole sensor.
    if (it == stream_and_fourcc_.end())
        throw invalid_value_exception(to_string() << "fourcc of stream " << get_string(stream) << " not found!");
    return it->second;
}

// The first listed entry for the stream decides the name. The returned reference points into
// sensor_name_and_hid_profiles_, so it lasts only as long as that entry.
const std::string& hid_sensor::ox2_stream_to_sensor_name(ox2_stream stream) const {
    for (const auto& entry : sensor_name_and_hid_profiles_)
        if (entry.second.stream == stream) return entry.first;
    throw invalid_value_exception("ox2_stream not found!");
}

// A rate without a table entry is passed through unchanged: if a stream's table holds only 200 ->
// 3, then 200 gives 3 and 100 gives 100.
uint32_t hid_sensor::fps_to_sampling_frequency(ox2_stream stream, uint32_t fps) const {
    auto per_stream = fps_and_sampling_frequency_per_ox2_stream_.find(stream);
    if (per_stream == fps_and_sampling_frequency_per_ox2_stream_.end()) return fps;
    auto frequency = per_stream->second.find(fps);
    return frequency == per_stream->second.end() ? fps : frequency->second;
}

stream_profiles hid_sensor::get_sensor_profiles(const std::string& sensor_name) const {
    stream_profiles profiles;
    for (const auto& entry : sensor_name_and_hid_profiles_) {
        if (entry.first != sensor_name) continue;
        const auto& p = entry.second;
        // A motion sample has no image size, so the profile is given 1 x 1; on_sample() writes the
        // real byte count into the mapping's own profile.
        platform::stream_profile sp{1, 1, p.fps, stream_to_fourcc(p.stream)};
        auto profile = std::make_shared<motion_stream_profile>(sp);
        profile->set_stream_index(p.index);
        profile->set_stream_type(p.stream);
        profile->set_format(p.format);
        profile->set_framerate(p.fps);
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

stream_profiles hid_sensor::init_stream_profiles() {
    stream_profiles profiles;
    // Walks the device's sensors backwards, so the profiles of the last reported sensor come
    // first. A sensor whose name is not in the configured list adds none.
    for (auto it = hid_sensors_.rbegin(); it != hid_sensors_.rend(); ++it) {
        auto some = get_sensor_profiles(it->name);
        profiles.insert(profiles.end(), some.begin(), some.end());
    }
    return profiles;
}

// Callers hold configure_lock_. The three tables are filled together by open() and must be emptied
// together, or on_sample() would find a stream marked as configured without its mapping.
void hid_sensor::clear_configuration() {
    configured_profiles_.clear();
    is_configured_stream_.fill(false);
    hid_mapping_.clear();
}

void hid_sensor::open(const stream_profiles& requests) {
    std::lock_guard<std::mutex> lock(configure_lock_);
    if (streaming) throw wrong_api_call_sequence_exception("open(...) failed. Hid device is streaming!");
    if (opened) throw wrong_api_call_sequence_exception("Hid device is already opened!");

    // Resolved before the try block: none of the tables has been filled yet, so a throw here needs
    // no clearing.
    const auto mappings = resolve_requests(requests);
    try {
        for (const auto& request : requests) {
            const auto& name = ox2_stream_to_sensor_name(request->get_stream_type());
            for (const auto& mapping : mappings) {
                // A mapping belongs to this request only if one of its unpacker's outputs has both
                // the same stream type and the same index.
                bool serves = false;
                for (const auto& output : mapping.unpacker->outputs)
                    serves |= output.stream_desc.type == request->get_stream_type() &&
                              output.stream_desc.index == request->get_stream_index();
                if (!serves) continue;
                const auto type = request->get_stream_type();
                // The fps field of this entry holds the translated sampling frequency, not the
                // requested frame rate; it is the value the device is opened with below.
                configured_profiles_.emplace(
                    name,
                    stream_profile{type, request->get_stream_index(), 0, 0,
                                   fps_to_sampling_frequency(type, request->get_framerate()), request->get_format()});
                // The stream type is used as an array index, so it is checked first.
                if (is_valid(type, OX2_STREAM_COUNT)) is_configured_stream_[type] = true;
                // Keyed by sensor name because that is what on_sample() has to find the mapping
                // with.
                hid_mapping_.emplace(name, mapping);
            }
        }
        std::vector<platform::hid_profile> profiles;
        for (const auto& entry : configured_profiles_) profiles.push_back({entry.first, entry.second.fps});
        hid_device_->open(profiles);
    } catch (...) {
        // A failed open leaves nothing configured.
        clear_configuration();
        throw;
    }
    opened = true;
    set_active_streams(requests);
}

void hid_sensor::close() {
    std::lock_guard<std::mutex> lock(configure_lock_);
    if (streaming) throw wrong_api_call_sequence_exception("close() failed. Hid device is streaming!");
    if (!opened) throw wrong_api_call_sequence_exception("close() failed. Hid device was not opened!");
    // The device goes first: if its close throws, the configuration and `opened` stay as they
    // were.
    hid_device_->close();
    clear_configuration();
    opened = false;
    set_active_streams({});
}

void hid_sensor::start(std::shared_ptr<ox2_frame_callback> callback) {
    std::lock_guard<std::mutex> lock(configure_lock_);
    if (streaming)
        throw wrong_api_call_sequence_exception("start_streaming(...) failed. Hid device is already streaming!");
    if (!opened) throw wrong_api_call_sequence_exception("start_streaming(...) failed. Hid device was not opened!");
    // The source gets its callback, parsers and sensor before capture begins, since samples may
    // arrive as soon as it does. shared_from_this() requires this sensor to be owned by a shared
    // pointer.
    source.set_callback(std::move(callback));
    source.init(md_parsers);
    source.set_sensor(std::dynamic_pointer_cast<sensor_interface>(shared_from_this()));
    raise_on_before_streaming_changes(true);
    // The callback holds a plain `this`, so capture has to end before the sensor is destroyed; the
    // destructor calls stop() for that.
    hid_device_->start_capture([this](const platform::sensor_data& sample) { on_sample(sample); });
    // Set only once start_capture() has returned, so a throw leaves the sensor not streaming.
    // on_sample() drops samples that come before this point.
    streaming = true;
}

void hid_sensor::stop() {
    std::lock_guard<std::mutex> lock(configure_lock_);
    if (!streaming) throw wrong_api_call_sequence_exception("stop_streaming() failed. Hid device is not streaming!");
    // Capture ends before the source is flushed and the timestamp readers are reset, because
    // on_sample() uses both.
    hid_device_->stop_capture();
    streaming = false;
    source.flush();
    source.reset();
    hid_iio_timestamp_reader_->reset();
    custom_hid_timestamp_reader_->reset();
    raise_on_before_streaming_changes(false);
}

std::vector<uint8_t> hid_sensor::get_custom_report_data(const std::string& custom_sensor_name,
                                                        const std::string& report_name,
                                                        platform::custom_sensor_report_field report_field) const {
    return hid_device_->get_custom_report_data(custom_sensor_name, report_name, report_field);
}

void hid_sensor::on_sample(const platform::sensor_data& sample) {
    // Taken before any other work, so that the time spent here does not count into the frame's
    // system time.
    const double arrival = environment::get_instance().get_time_service()->get_time();
    frame_timestamp_reader* reader = hid_iio_timestamp_reader_.get();

    if (sample.sensor.name == "custom") {
        // Index 16 exists only from a size of 17 up; a sample of 16 or less gets ~0u, which is no
        // valid gpio.
        const uint32_t gpio = sample.fo.frame_size > 16 ? sample.fo.pixels[16] : ~0u;
        const auto stream = custom_gpio_to_stream_type(gpio);
        if (!is_configured_stream_[stream]) {
            LOG_DEBUG("Unrequested " << get_string(stream) << " frame was dropped.");
            return;
        }
        reader = custom_hid_timestamp_reader_.get();
    }

    auto mapping = hid_mapping_.find(sample.sensor.name);
    if (!streaming) {
        auto configured = configured_profiles_.find(sample.sensor.name);
        LOG_INFO("HID Frame received when Streaming is not active,"
                 << (configured == configured_profiles_.end() ? "UNKNOWN" : get_string(configured->second.stream))
                 << ",Arrived," << std::fixed << arrival);
        return;
    }
    // The check for an empty list protects the front() call below, which needs at least one
    // request.
    if (mapping == hid_mapping_.end() || mapping->second.served_requests.empty()) {
        LOG_DEBUG("Dropped a sample of the unconfigured HID sensor " << sample.sensor.name);
        return;
    }

    // Only this thread touches the mapping while streaming; open and close come before and after.
    auto& mode = mapping->second;
    const auto& request = mode.served_requests.front();
    const auto size = static_cast<uint32_t>(sample.fo.frame_size);
    // The sample is described as one row as wide as its byte count; the timestamp readers receive
    // the mode with this size.
    mode.profile.width = size;
    mode.profile.height = 1;
    // Compares what the unpacker will read with what arrived: if it needs 16 bytes and the sample
    // has 12, the sample is dropped rather than read past its end.
    const size_t needed = mode.unpacker->source_bytes(static_cast<int>(size), 1);
    if (sample.fo.frame_size < needed || !sample.fo.pixels) {
        // Limits only the log line; the sample is dropped either way.
        if (short_sample_warning_.allow(arrival))
            LOG_WARNING("Dropped motion sample of " << sample.fo.frame_size << " bytes from " << sample.sensor.name
                                                    << ": its format reads " << needed);
        return;
    }

    // The readers are asked only after the checks above, so samples rejected there never reach
    // them.
    const double timestamp = reader->get_frame_timestamp(mode, sample.fo);
    const auto frame_counter = reader->get_frame_counter(mode, sample.fo);
    const auto domain = reader->get_frame_timestamp_domain(mode, sample.fo);
    LOG_DEBUG("FrameAccepted," << get_string(request->get_stream_type()) << "," << frame_counter << ",Arrived,"
                               << std::fixed << arrival << ",TS," << timestamp << ",TS_Domain," << get_string(domain));

    frame_additional_data additional_data{};
    additional_data.timestamp = timestamp;
    additional_data.frame_number = frame_counter;
    additional_data.timestamp_domain = domain;
    additional_data.system_time = arrival;
    // As many bytes as the unpacker writes, whatever the sample's size.
    const size_t frame_bytes = motion_sample_bytes(mode.unpacker->outputs.front().format);
    frame_holder frame(source.alloc_frame(OX2_EXTENSION_MOTION_FRAME, frame_bytes, additional_data, true));
    if (!frame) {
        LOG_INFO("Dropped frame. alloc_frame(...) returned nullptr");
        return;
    }
    frame->set_stream(request);
    // get_frame_data() returns const bytes, but this frame has not been handed to anyone yet, so
    // it can still be filled in place. The one destination was sized for the unpacker's first
    // output.
    uint8_t* destinations[] = {const_cast<uint8_t*>(frame->get_frame_data())};
    mode.unpacker->unpack(destinations, sample.fo.pixels, static_cast<int>(size), 1);

    // The hook borrows the raw frame pointer, so it must run before the holder is moved into
    // invoke_callback().
    if (frame_hook) frame_hook(frame->get_stream()->get_stream_type(), frame.frame, source.begin_callback());
    source.invoke_callback(std::move(frame));
}

}  // namespace liborvix
