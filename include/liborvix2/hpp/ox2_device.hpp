// Contexts, devices and sensors (live and software) as objects.
#ifndef LIBORVIX2_HPP_OX2_DEVICE_HPP
#define LIBORVIX2_HPP_OX2_DEVICE_HPP

#include <memory>
#include <string>
#include <vector>

#include "ox2_frame.hpp"

namespace ox2 {

// Wraps the C handles in small value classes whose shared pointers call the matching delete
// function, so copies share one handle and the last copy frees it. Control runs from a context
// through a device list to a device, its sensors and their profiles; a sensor is then opened,
// started, stopped and closed. Calls go through detail::call, which supplies the error parameter
// and throws on failure. Recording and mock contexts differ from a plain one only in how the
// handle is created, while a software device lets the application add sensors, declare streams and
// push frames itself.
class device;

namespace detail {
// The profiles of a list handle, which it frees; the profiles belong to their sensor.
inline std::vector<stream_profile> profiles_of(ox2_stream_profile_list* handle) {
    // Taking ownership before the first call frees the list even if counting or copying throws.
    std::shared_ptr<ox2_stream_profile_list> list(handle, ox2_delete_stream_profiles_list);
    const int count = call([&](ox2_error** e) { return ox2_get_stream_profiles_count(list.get(), e); });
    std::vector<stream_profile> result;
    for (int i = 0; i < count; ++i)
        result.emplace_back(call([&](ox2_error** e) { return ox2_get_stream_profile(list.get(), i, e); }));
    return result;
}
}  // namespace detail

class sensor : public options {
public:
    sensor() = default;
    // The base is initialised before sensor_, so handle.get() is read while handle still owns the
    // sensor; the move comes after. The base receives a plain pointer, and sensor_ is what keeps
    // it valid.
    explicit sensor(std::shared_ptr<ox2_sensor> handle)
        : options(reinterpret_cast<const ox2_options*>(handle.get())), sensor_(std::move(handle)) {}

    // Declaring this overload hides the base class's supports(), so the using declaration below is
    // needed to keep option queries callable on a sensor.
    bool supports(ox2_camera_info info) const {
        return detail::call([&](ox2_error** e) { return ox2_supports_sensor_info(sensor_.get(), info, e); }) != 0;
    }
    using options::supports;
    const char* get_info(ox2_camera_info info) const {
        return detail::call([&](ox2_error** e) { return ox2_get_sensor_info(sensor_.get(), info, e); });
    }

    // The profiles are borrowed from the sensor and do not keep it alive, so hold on to the sensor
    // for as long as they are used.
    std::vector<stream_profile> get_stream_profiles() const {
        return detail::profiles_of(detail::call([&](ox2_error** e) { return ox2_get_stream_profiles(sensor_.get(), e); }));
    }

    void open(const stream_profile& profile) const {
        detail::call([&](ox2_error** e) { ox2_open(sensor_.get(), profile.get(), e); });
    }
    // Streams meant to run together must go through this one call: an open sensor refuses a second
    // open(). The handle array only has to last for the call, and the caller's profiles stay alive
    // throughout it.
    void open(const std::vector<stream_profile>& profiles) const {
        std::vector<const ox2_stream_profile*> handles;
        for (const auto& p : profiles) handles.push_back(p.get());
        detail::call([&](ox2_error** e) {
            ox2_open_multiple(sensor_.get(), handles.data(), static_cast<int>(handles.size()), e);
        });
    }
    void close() const {
        detail::call([&](ox2_error** e) { ox2_close(sensor_.get(), e); });
    }
    // `on_frame(frame)` runs on the streaming thread.
    template <class F>
    void start(F on_frame) const {
        // The callback object passes to the library, which ends it through release(); deleting it
        // here as well would free it twice. Whatever on_frame captures by reference must stay
        // alive while frames can still arrive.
        detail::call([&](ox2_error** e) {
            ox2_start_cpp(sensor_.get(), new detail::frame_callback<F>(std::move(on_frame)), e);
        });
    }
    void start(const frame_queue& queue) const {
        detail::call([&](ox2_error** e) { ox2_start_queue(sensor_.get(), queue.get(), e); });
    }
    void stop() const {
        detail::call([&](ox2_error** e) { ox2_stop(sensor_.get(), e); });
    }

    bool is_depth_sensor() const { return is_kind(OX2_EXTENSION_DEPTH_SENSOR); }
    // Meant for depth sensors; ask is_depth_sensor() first to avoid an exception on other kinds.
    float get_depth_scale() const {
        return detail::call([&](ox2_error** e) { return ox2_get_depth_scale(sensor_.get(), e); });
    }
    bool is_kind(ox2_extension kind) const {
        return detail::call([&](ox2_error** e) { return ox2_is_sensor_extendable_to(sensor_.get(), kind, e); }) != 0;
    }

    // The pointer is borrowed: do not delete it, and use it only while some copy of this sensor
    // exists.
    ox2_sensor* get() const { return sensor_.get(); }
    explicit operator bool() const { return sensor_ != nullptr; }

private:
    // Must stay the same handle that the options base points to; replacing it alone would leave
    // the base with a dangling pointer.
    std::shared_ptr<ox2_sensor> sensor_;
};

class device {
public:
    device() = default;
    explicit device(std::shared_ptr<ox2_device> handle) : device_(std::move(handle)) {}

    bool supports(ox2_camera_info info) const {
        return detail::call([&](ox2_error** e) { return ox2_supports_device_info(device_.get(), info, e); }) != 0;
    }
    const char* get_info(ox2_camera_info info) const {
        return detail::call([&](ox2_error** e) { return ox2_get_device_info(device_.get(), info, e); });
    }

    std::vector<sensor> query_sensors() const {
        // Freed on return or on an exception. The sensors built below have handles of their own
        // and do not need the list afterwards.
        std::shared_ptr<ox2_sensor_list> list(
                detail::call([&](ox2_error** e) { return ox2_query_sensors(device_.get(), e); }), ox2_delete_sensor_list);
        const int count = detail::call([&](ox2_error** e) { return ox2_get_sensors_count(list.get(), e); });
        std::vector<sensor> result;
        for (int i = 0; i < count; ++i) {
            // Owned before it enters the vector, so the handle is not leaked if the vector fails
            // to grow.
            std::shared_ptr<ox2_sensor> s(detail::call([&](ox2_error** e) { return ox2_create_sensor(list.get(), i, e); }),
                                          ox2_delete_sensor);
            result.emplace_back(std::move(s));
        }
        return result;
    }

    void hardware_reset() const {
        detail::call([&](ox2_error** e) { ox2_hardware_reset(device_.get(), e); });
    }

    ox2_device* get() const { return device_.get(); }
    explicit operator bool() const { return device_ != nullptr; }

protected:
    std::shared_ptr<ox2_device> device_;
};

// A snapshot of the connected devices.
class device_list {
public:
    explicit device_list(std::shared_ptr<ox2_device_list> list) : list_(std::move(list)) {}

    // Passes no error parameter, so unlike the other calls here this one does not throw when the
    // library reports a failure.
    size_t size() const { return static_cast<size_t>(ox2_get_device_count(list_.get(), nullptr)); }
    // Builds the device of entry `index`.
    device operator[](size_t index) const {
        // Each access creates a new handle: evaluating list[0] twice gives two device objects, so
        // store the result instead of indexing repeatedly.
        std::shared_ptr<ox2_device> dev(
                detail::call([&](ox2_error** e) { return ox2_create_device(list_.get(), static_cast<int>(index), e); }),
                ox2_delete_device);
        return device(std::move(dev));
    }
    bool contains(const device& dev) const {
        return detail::call([&](ox2_error** e) { return ox2_device_list_contains(list_.get(), dev.get(), e); }) != 0;
    }

private:
    std::shared_ptr<ox2_device_list> list_;
};

class context {
public:
    // The version is the one the application was compiled with, 21200 for this header, which lets
    // the library compare it with its own.
    context()
        : context_(detail::call([](ox2_error** e) { return ox2_create_context(OX2_API_VERSION, e); }),
                   ox2_delete_context) {}

    // The list does not follow later changes; query again to see devices connected since.
    device_list query_devices() const {
        std::shared_ptr<ox2_device_list> list(
                detail::call([&](ox2_error** e) { return ox2_query_devices(context_.get(), e); }), ox2_delete_device_list);
        return device_list(std::move(list));
    }

    ox2_context* get() const { return context_.get(); }

protected:
    // Takes ownership of a handle made by another create function. It is protected because it will
    // delete whatever it is given.
    explicit context(ox2_context* handle) : context_(handle, ox2_delete_context) {}

private:
    // The derived contexts add no fields, so copying one into a plain context loses nothing and
    // also keeps the handle, and with it a running recording, alive.
    std::shared_ptr<ox2_context> context_;
};

// A context over the connected cameras that records every call the library makes into the
// platform layer; the section is written to the file when the last copy goes.
class recording_context : public context {
public:
    // The handle is created while the base's argument is evaluated, so if creation throws, no
    // context exists and nothing has to be freed.
    recording_context(const std::string& file, const std::string& section,
                      ox2_recording_mode mode = OX2_RECORDING_MODE_COMPRESSED)
        : context(detail::call([&](ox2_error** e) {
              return ox2_create_recording_context(OX2_API_VERSION, file.c_str(), section.c_str(), mode, e);
          })) {}
};

// A context without cameras that replays a section recorded by a recording context.
class mock_context : public context {
public:
    // Both names must match those given to the recording context, and that recording must have
    // been written, which happens when its last copy goes.
    mock_context(const std::string& file, const std::string& section)
        : context(detail::call([&](ox2_error** e) {
              return ox2_create_mock_context(OX2_API_VERSION, file.c_str(), section.c_str(), e);
          })) {}
};

// A sensor of a software device: declare its streams, then push frames.
class software_sensor : public sensor {
public:
    // Nothing checks the kind of handle here; it has to be a software device's sensor, as
    // add_sensor() supplies.
    explicit software_sensor(std::shared_ptr<ox2_sensor> handle) : sensor(std::move(handle)) {}

    // Call this before pushing: the returned profile goes into the profile field of each frame of
    // that stream. It is borrowed, so keep the sensor alive while using it.
    stream_profile add_video_stream(const ox2_video_stream& stream) const {
        return stream_profile(
                detail::call([&](ox2_error** e) { return ox2_software_sensor_add_video_stream(get(), stream, e); }));
    }
    // The pixels are not copied. When this throws they stay the caller's and the deleter is not
    // called; otherwise the deleter runs once, after the frame's last release.
    void on_video_frame(const ox2_software_video_frame& frame) const {
        // The structure is copied but its pixel pointer is not followed. The stride must cover a
        // whole row: 640 pixels of RGB8 at 3 bytes need at least 1920.
        detail::call([&](ox2_error** e) { ox2_software_sensor_on_video_frame(get(), frame, e); });
    }
    // Sets the first value. Later changes go through ox2_software_sensor_update_read_only_option
    // with get(), as this class has no method for them.
    void add_read_only_option(ox2_option option, float value) const {
        detail::call([&](ox2_error** e) { ox2_software_sensor_add_read_only_option(get(), option, value, e); });
    }
};

class software_device : public device {
public:
    software_device()
        : device(std::shared_ptr<ox2_device>(detail::call([](ox2_error** e) { return ox2_create_software_device(e); }),
                                             ox2_delete_device)) {}

    // The result shares ownership of its handle among its copies; keep one for as long as frames
    // are pushed.
    software_sensor add_sensor(const std::string& name) const {
        std::shared_ptr<ox2_sensor> s(
                detail::call([&](ox2_error** e) { return ox2_software_device_add_sensor(get(), name.c_str(), e); }),
                ox2_delete_sensor);
        return software_sensor(std::move(s));
    }
    void create_matcher(ox2_matchers matcher) const {
        detail::call([&](ox2_error** e) { ox2_software_device_create_matcher(get(), matcher, e); });
    }
};

}  // namespace ox2

#endif
