// A simulated stereo camera of the maker on the simulated platform, reached through a context
// handle and the exported functions, for the tests of the model classes and their modules.
#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "context.h"
#include "exceptions.h"
#include "handles.h"
#include "liborvix2/ox2.hpp"
#include "platform-mount.h"
#include "metadata-parsers.h"
#include "source.h"

namespace ox2_test {

struct stereo_model_rig {
    using configure_model = std::function<void(ox2_cameras::camera_model&)>;
    using edit_records = std::function<void(ox2_cameras::platform_records&)>;

    explicit stereo_model_rig(uint16_t pid, const configure_model& configure = {}, const edit_records& edit = {})
        : model(std::make_shared<ox2_cameras::camera_model>(pid)) {
        if (configure) configure(*model);
        auto records = ox2_cameras::records_of(*model);
        if (edit) edit(records);
        mounted = ox2_cameras::mount(backend, model, records);
        context.reset(new ox2_context{std::make_shared<liborvix::context>(backend)}, ox2_delete_context);
    }

    ox2::device_list devices() const {
        return ox2::device_list(std::shared_ptr<ox2_device_list>(
                ox2::detail::call([&](ox2_error** e) { return ox2_query_devices(context.get(), e); }),
                ox2_delete_device_list));
    }
    ox2::device create() const { return devices()[0]; }
    // The library's device behind a handle.
    static liborvix::device_interface& internals(const ox2::device& d) { return *d.get()->device; }

    std::shared_ptr<fake_backend> backend = std::make_shared<fake_backend>();
    std::shared_ptr<ox2_cameras::camera_model> model;
    std::shared_ptr<ox2_cameras::platform_mount> mounted;
    std::shared_ptr<ox2_context> context;
};

// The options registered on a sensor, enabled now or not (the temperatures are enabled only while
// streaming).
inline std::set<int> registered_options(liborvix::sensor_interface& s) {
    std::set<int> ids;
    for (int id = 0; id < OX2_OPTION_COUNT; ++id) {
        try {
            s.get_option(static_cast<ox2_option>(id));
            ids.insert(id);
        } catch (const liborvix::invalid_value_exception&) {
        }
    }
    return ids;
}

// A frame that carries the frame counter in its metadata, or one that carries none.
struct counter_frames {
    counter_frames() {
        auto parsers = std::make_shared<liborvix::md_parser_map>();
        (*parsers)[OX2_FRAME_METADATA_FRAME_COUNTER] =
                std::make_shared<liborvix::md_additional_parser<double>>(&liborvix::frame_additional_data::timestamp);
        with_counter_source.init(parsers);
        without_counter_source.init(std::make_shared<liborvix::md_parser_map>());
    }
    liborvix::frame_holder make(bool counter) {
        auto& source = counter ? with_counter_source : without_counter_source;
        return liborvix::frame_holder(source.alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 4, {}, true));
    }

    liborvix::frame_source with_counter_source{16};
    liborvix::frame_source without_counter_source{16};
};

}  // namespace ox2_test
