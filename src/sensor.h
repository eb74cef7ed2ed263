// The common state and behaviour of every sensor: options and camera information (with the
// device's as fall-back), the frame source, notifications, the registered native pixel formats
// and metadata parsers, the lazily built profile list, and the before-streaming-changes event.
// Concrete sensors (UVC, HID, software) implement open, close, start and stop.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "callback-invocation.h"
#include "concurrency.h"
#include "core/streaming.h"
#include "image.h"
#include "info-container.h"
#include "lazy.h"
#include "metadata-parser.h"
#include "notification.h"
#include "option.h"
#include "request-mapping.h"
#include "source.h"

namespace liborvix {

class device;

class sensor_base : public std::enable_shared_from_this<sensor_base>,
                    public virtual sensor_interface,
                    public options_container,
                    public virtual info_container {
public:
    sensor_base(std::string name, device* owner);
    ~sensor_base() override;

    // Builds the sensor's profile list; runs once, on first use of the list.
    virtual stream_profiles init_stream_profiles() = 0;

    stream_profiles get_stream_profiles() const override;
    stream_profiles get_active_streams() const override;
    std::shared_ptr<ox2_notifications_callback> get_notifications_callback() const override;
    void register_notifications_callback(std::shared_ptr<ox2_notifications_callback> callback) override;
    int register_before_streaming_changes_callback(std::function<void(bool)> callback) override;
    void unregister_before_start_callback(int token) override;
    std::shared_ptr<ox2_frame_callback> get_frames_callback() const override;
    void set_frames_callback(std::shared_ptr<ox2_frame_callback> callback) override;
    bool is_streaming() const override;
    device_interface& get_device() override;
    std::string get_info(ox2_camera_info info) const override;
    bool supports_info(ox2_camera_info info) const override;

    void set_active_streams(const stream_profiles& requests);
    // The next use of the profile list builds it again: for a sensor whose streams changed.
    void invalidate_stream_profiles();
    std::shared_ptr<notifications_processor> get_notifications_processor() const { return notifications_; }
    void raise_on_before_streaming_changes(bool streaming);

    void register_pixel_format(native_pixel_format pf);
    void remove_pixel_format(native_pixel_format pf);
    // Changes the shared parser map, not the sensor, hence const.
    void register_metadata(ox2_frame_metadata_value metadata, std::shared_ptr<md_attribute_parser_base> parser) const;
    bool try_get_pf(const platform::stream_profile& p, native_pixel_format& result) const;
    // Gives `profile` the identity of `stream`, with identity extrinsics between the two.
    void assign_stream(const std::shared_ptr<stream_interface>& stream,
                       std::shared_ptr<stream_profile_interface> target) const;

    // The device modes to commit for `requests`, in mapping order.
    std::vector<request_mapping> resolve_requests(stream_profiles requests);
    // The sensor's own profile that stands for `request`.
    std::shared_ptr<stream_profile_interface> map_requests(std::shared_ptr<stream_profile_interface> request);

    // Installed by other components at construction; read at open and on every frame.
    std::function<void(ox2_stream, frame_interface*, callback_invocation_holder)> frame_hook;
    std::function<void(std::vector<platform::stream_profile>)> open_hook;

protected:
    std::vector<platform::stream_profile> committed_profiles;
    std::atomic<bool> streaming{false};
    std::atomic<bool> opened{false};
    std::shared_ptr<notifications_processor> notifications_;
    std::shared_ptr<md_parser_map> md_parsers;
    frame_source source;
    device* owner;
    std::vector<platform::stream_profile> device_modes;
    lazy<stream_profiles> profiles;
    stream_profiles active_streams;
    std::vector<native_pixel_format> native_formats;
    signal<sensor_base, bool> on_before_streaming_changes;
};

}  // namespace liborvix
