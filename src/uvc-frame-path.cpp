// The per-buffer routine of a UVC sensor: one library frame per output of the mapping's unpacker,
// stamped, unpacked (or lent the platform's buffer when no processing is needed), shown to the
// frame hook and handed to the user's callback, all on the device's delivery thread. Nothing here
// allocates in steady state: frames come recycled from the archives, holders live on the stack.
#include <array>
#include <cstring>
#include <iomanip>

#include "environment.h"
#include "frame-continuation.h"
#include "frame.h"
#include "log.h"
#include "to-string.h"
#include "uvc-sensor.h"

namespace liborvix {

namespace {
// More outputs than any native format has; checked when a mode is committed.
constexpr size_t max_outputs = 8;
}  // namespace

struct uvc_sensor::frame_path {
    uvc_sensor* sensor;
    request_mapping mapping;
    frame_timestamp_reader* reader;
    std::weak_ptr<sensor_base> owner;  // the sensor's ownership, expired once it is being destroyed
    unsigned long long last_frame_number = 0;
    double last_timestamp = 0;

    void operator()(const platform::stream_profile& mode, const platform::frame_object& fo,
                    std::function<void()> continuation);

private:
    bool buffer_is_complete(const platform::stream_profile& mode, const platform::frame_object& fo, double arrival);
    void warn_inactive(const platform::frame_object& fo, double arrival);
    const std::shared_ptr<stream_profile_interface>* find_request(const stream_output& output) const;
};

bool uvc_sensor::frame_path::buffer_is_complete(const platform::stream_profile& mode, const platform::frame_object& fo,
                                                double arrival) {
    const size_t needed = mapping.unpacker->source_bytes(static_cast<int>(mode.width), static_cast<int>(mode.height));
    if (fo.frame_size >= needed) return true;
    if (sensor->short_buffer_warning_.allow(arrival))
        LOG_WARNING("Dropped frame. Buffer of " << fo.frame_size << " bytes is shorter than the " << needed
                                                << " bytes of a " << platform::to_text(mode) << " frame");
    return false;
}

void uvc_sensor::frame_path::warn_inactive(const platform::frame_object& fo, double arrival) {
    if (!sensor->inactive_warning_.allow(arrival)) return;
    const auto& first = mapping.unpacker->outputs.front();
    LOG_WARNING("Frame received with streaming inactive," << get_string(first.stream_desc.type)
                                                          << first.stream_desc.index << ", Arrived," << std::fixed
                                                          << fo.backend_timestamp << " " << arrival);
}

const std::shared_ptr<stream_profile_interface>* uvc_sensor::frame_path::find_request(
    const stream_output& output) const {
    for (const auto& request : mapping.served_requests)
        if (request->get_format() == output.format && request->get_stream_type() == output.stream_desc.type &&
            request->get_stream_index() == output.stream_desc.index)
            return &request;
    return nullptr;
}

void uvc_sensor::frame_path::operator()(const platform::stream_profile& mode, const platform::frame_object& fo,
                                        std::function<void()> continuation) {
    // Runs the platform continuation when this routine ends, unless a frame took it over.
    frame_continuation buffer_return(std::move(continuation), fo.pixels);
    const double arrival = environment::get_instance().get_time_service()->get_time();

    if (!sensor->is_streaming()) {
        warn_inactive(fo, arrival);
        return;
    }
    if (!buffer_is_complete(mode, fo, arrival)) return;

    const double timestamp = reader->get_frame_timestamp(mapping, fo);
    const auto domain = reader->get_frame_timestamp_domain(mapping, fo);
    const auto frame_counter = reader->get_frame_counter(mapping, fo);

    const auto& unpacker = *mapping.unpacker;
    const bool process = unpacker.requires_processing;
    std::array<frame_holder, max_outputs> frames;
    std::array<uint8_t*, max_outputs> destinations{};
    size_t made = 0;

    for (const auto& output : unpacker.outputs) {
        LOG_DEBUG("FrameAccepted," << get_string(output.stream_desc.type) << "," << frame_counter
                                   << output.stream_desc.index << "," << frame_counter << ",Arrived," << std::fixed
                                   << fo.backend_timestamp << " " << arrival << " diff - "
                                   << arrival - fo.backend_timestamp << " ,TS," << timestamp << ",TS_Domain,"
                                   << get_string(domain) << " last_frame_number " << last_frame_number
                                   << " last_timestamp " << last_timestamp);
        const auto* request = find_request(output);
        const int bpp = get_image_bpp(output.format);

        frame_additional_data additional_data{};
        additional_data.timestamp = timestamp;
        additional_data.frame_number = frame_counter;
        additional_data.system_time = arrival;
        additional_data.metadata_size = fo.metadata_size;
        // Bytes past the received metadata read as zero, so no stale block can pass a parser.
        if (fo.metadata && fo.metadata_size)
            std::memcpy(additional_data.metadata_blob.data(), fo.metadata, fo.metadata_size);
        additional_data.backend_timestamp = fo.backend_timestamp;
        additional_data.last_timestamp = last_timestamp;
        additional_data.last_frame_number = last_frame_number;
        last_frame_number = frame_counter;
        last_timestamp = timestamp;

        const auto size = output.stream_resolution({mode.width, mode.height});
        const uint32_t bytes = static_cast<uint32_t>(bpp) * size.width * size.height / 8;
        auto* f = sensor->source.alloc_frame(sensor->stream_to_frame_types(output.stream_desc.type), bytes,
                                             additional_data, process);
        if (!f) {
            LOG_INFO("Dropped frame. alloc_frame(...) returned nullptr");
            return;
        }
        frames[made] = frame_holder(f);
        auto* video = static_cast<video_frame*>(f);
        video->assign(static_cast<int>(size.width), static_cast<int>(size.height),
                      static_cast<int>(bpp * size.width / 8), bpp);
        f->set_timestamp_domain(domain);
        destinations[made] = const_cast<uint8_t*>(f->get_frame_data());
        if (request) f->set_stream(*request);
        ++made;
    }

    if (process && made)
        unpacker.unpack(destinations.data(), fo.pixels, static_cast<int>(mode.width), static_cast<int>(mode.height));

    for (size_t i = 0; i < made; ++i) {
        // The callback of an earlier output may have deleted the sensor (let go of its last owner):
        // the later outputs go back to their archives undelivered.
        if (i > 0 && owner.expired()) return;
        auto& holder = frames[i];
        if (!process) {
            // The frame lends the platform's buffer and returns it when released.
            if (i == 0)
                holder->attach_continuation(std::move(buffer_return));
            else
                holder->attach_continuation(frame_continuation());
        }
        auto stream = holder->get_stream();
        if (!stream) continue;  // an output nobody asked for goes back to its archive
        if (sensor->frame_hook)
            sensor->frame_hook(stream->get_stream_type(), holder.frame, sensor->source.begin_callback());
        sensor->source.invoke_callback(std::move(holder));
    }
}

platform::frame_callback uvc_sensor::make_frame_routine(const request_mapping& mapping) {
    if (mapping.unpacker->outputs.empty() || mapping.unpacker->outputs.size() > max_outputs)
        throw invalid_value_exception("Native format with an unsupported number of outputs");
    auto path = std::make_shared<frame_path>(frame_path{this, mapping, timestamp_reader_.get(), weak_from_this()});
    return [path](platform::stream_profile mode, platform::frame_object fo, std::function<void()> continuation) {
        (*path)(mode, fo, std::move(continuation));
    };
}

}  // namespace liborvix
