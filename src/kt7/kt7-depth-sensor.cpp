/*
 * Turns the profile list of the depth interface into one tied to the device's streams, and answers
 * scale and calibration queries. Under the extrinsics lock, init_stream_profiles gives the
 * profiles their stream and intrinsics, sorts those that match a rule table into depth and
 * infrared candidates, and marks the largest of each as default. open copies the depth units into
 * an atomic that the scale query and both snapshots read. Calibration stays with the owning
 * device, reached through a plain pointer.
 */
#include "kt7/kt7-depth-sensor.h"

#include <algorithm>
#include <utility>

#include "depth-sensor-snapshot.h"
#include "environment.h"
#include "kt7/kt7-calibration.h"
#include "kt7/kt7-color.h"
#include "kt7/kt7-device.h"
#include "kt7/kt7-tables.h"
#include "log.h"
#include "profile-intrinsics.h"
#include "stream.h"

namespace liborvix {

namespace {

// Names the list a matching profile joins; none keeps it out of both.
enum class candidate_list { none, depth, infrared };
enum class color_module { any, with, without };

// One default-profile rule; format ANY and fps 0 test nothing.
struct default_rule {
    candidate_list list;
    uint32_t width, height;
    ox2_stream stream;
    // Compared exactly, with 0 as a real index: the infrared RGB8 rules want 0, the Y8 rules want
    // 1.
    int index;
    ox2_format format;
    uint32_t fps;
    color_module device;
};

// No profile can match two rules, so their order does not matter; the size decides later in
// mark_default. If the camera offers depth at 640x480 Z16 15 fps and 480x270 30 fps but nothing
// larger from this table, 640x480 wins. For infrared at 1280x720, a device with a colour module
// gets Y8 of index 1, one without gets RGB8 of index 0.
constexpr default_rule default_rules[] = {
        {candidate_list::depth, 1280, 720, OX2_STREAM_DEPTH, 0, OX2_FORMAT_Z16, 30, color_module::any},
        {candidate_list::depth, 848, 480, OX2_STREAM_DEPTH, 0, OX2_FORMAT_ANY, 30, color_module::any},
        {candidate_list::depth, 640, 480, OX2_STREAM_DEPTH, 0, OX2_FORMAT_Z16, 15, color_module::any},
        {candidate_list::infrared, 848, 480, OX2_STREAM_INFRARED, 1, OX2_FORMAT_Y8, 30, color_module::any},
        {candidate_list::depth, 480, 270, OX2_STREAM_DEPTH, 0, OX2_FORMAT_ANY, 30, color_module::any},
        {candidate_list::infrared, 480, 270, OX2_STREAM_INFRARED, 1, OX2_FORMAT_ANY, 30, color_module::any},
        {candidate_list::infrared, 1280, 720, OX2_STREAM_INFRARED, 1, OX2_FORMAT_Y8, 30, color_module::with},
        {candidate_list::infrared, 640, 480, OX2_STREAM_INFRARED, 1, OX2_FORMAT_Y8, 15, color_module::with},
        {candidate_list::infrared, 1280, 720, OX2_STREAM_INFRARED, 0, OX2_FORMAT_RGB8, 30, color_module::without},
        {candidate_list::infrared, 640, 480, OX2_STREAM_INFRARED, 0, OX2_FORMAT_RGB8, 15, color_module::without},
};

// Size, stream, index and frame rate must be equal; the format alone can be left open by a rule.
candidate_list candidate_of(const video_stream_profile_interface& p, bool has_color_module) {
    for (const auto& rule : default_rules) {
        if (rule.device == color_module::with && !has_color_module) continue;
        if (rule.device == color_module::without && has_color_module) continue;
        if (p.get_width() == rule.width && p.get_height() == rule.height && p.get_stream_type() == rule.stream &&
            p.get_stream_index() == rule.index && p.get_framerate() == rule.fps &&
            (rule.format == OX2_FORMAT_ANY || p.get_format() == rule.format))
            return rule.list;
    }
    return candidate_list::none;
}

// The largest candidate by (width, height); among equal sizes the one latest in the list.
void mark_default(std::vector<std::shared_ptr<video_stream_profile_interface>>& candidates, const char* what,
                  const std::string& device_name) {
    if (candidates.empty()) {
        LOG_WARNING(what << " sensor - no default profile assigned / " << device_name);
        return;
    }
    // Pairs compare width first, then height, so 848x480 sorts before 1280x720. The sort must be
    // stable: the 848x480 depth rule accepts any format, and profiles of equal size have to keep
    // their list order for the last one to win.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return std::make_pair(a->get_width(), a->get_height()) < std::make_pair(b->get_width(), b->get_height());
    });
    // The candidates share their objects with the full list, so the mark shows up in the result of
    // init_stream_profiles.
    candidates.back()->make_default();
}

}  // namespace

// The base is initialised first and gets a copy of uvc_device; moving it there would leave
// uvc_device_ null.
kt7_depth_sensor::kt7_depth_sensor(kt7_device* owner, std::shared_ptr<platform::uvc_device> uvc_device,
                                   std::unique_ptr<frame_timestamp_reader> timestamp_reader)
    : uvc_sensor(kt::DEPTH_STEREO, uvc_device, std::move(timestamp_reader), owner),
      owner_(owner),
      uvc_device_(std::move(uvc_device)) {}

void kt7_depth_sensor::assign_device_stream(const std::shared_ptr<stream_profile_interface>& profile) const {
    if (profile->get_stream_type() == OX2_STREAM_DEPTH)
        assign_stream(owner_->get_depth_stream(), profile);
    else if (profile->get_stream_type() == OX2_STREAM_INFRARED && profile->get_stream_index() <= 1)
        assign_stream(owner_->get_left_ir_stream(), profile);
    else if (profile->get_stream_type() == OX2_STREAM_INFRARED && profile->get_stream_index() == 2)
        assign_stream(owner_->get_right_ir_stream(), profile);
}

void kt7_depth_sensor::attach_intrinsics(const std::shared_ptr<stream_profile_interface>& profile) {
    if (profile->get_format() == OX2_FORMAT_Y16) return;
    tie_intrinsics_to_sensor(*profile, *this, *this);
}

stream_profiles kt7_depth_sensor::init_stream_profiles() {
    auto lock = environment::get_instance().get_extrinsics_graph().lock();
    auto results = uvc_sensor::init_stream_profiles();

    // Valid only once the whole device is constructed: while the kt7_device constructor runs, this
    // cast would find no colour module even on a model that has one.
    const bool has_color_module = dynamic_cast<kt7_color*>(&get_device()) != nullptr;
    std::vector<std::shared_ptr<video_stream_profile_interface>> depth_candidates, infrared_candidates;
    for (auto& p : results) {
        assign_device_stream(p);
        if (auto video = std::dynamic_pointer_cast<video_stream_profile_interface>(p)) {
            switch (candidate_of(*video, has_color_module)) {
            case candidate_list::depth:
                depth_candidates.push_back(video);
                break;
            case candidate_list::infrared:
                infrared_candidates.push_back(video);
                break;
            case candidate_list::none:
                break;
            }
        }
        attach_intrinsics(p);
    }

    const std::string device_name = owner_->supports_info(OX2_CAMERA_INFO_NAME) ? owner_->get_info(OX2_CAMERA_INFO_NAME)
                                                                                 : std::string();
    mark_default(depth_candidates, "Depth", device_name);
    mark_default(infrared_candidates, "Infrared", device_name);
    return results;
}

// The scale is refreshed nowhere else, so a change of the option while streaming shows up at the
// next open. If the query throws, the base open is not reached.
void kt7_depth_sensor::open(const stream_profiles& requests) {
    cached_depth_units_ = get_option(OX2_OPTION_DEPTH_UNITS).query();
    uvc_sensor::open(requests);
}

ox2_intrinsics kt7_depth_sensor::get_intrinsics(const stream_profile& profile) const {
    return kt::get_intrinsic_by_resolution(owner_->get_coefficients_table(), kt::coefficients_table_id, profile.width,
                                           profile.height);
}

float kt7_depth_sensor::get_stereo_baseline_mm() const { return owner_->get_stereo_baseline_mm(); }

// Copies the current scale, which is 0 until the first open.
void kt7_depth_sensor::create_snapshot(std::shared_ptr<depth_sensor>& snapshot) const {
    snapshot = std::make_shared<depth_sensor_snapshot>(get_depth_scale());
}

// The baseline comes through the device's lazy table, so the first snapshot may read from the
// camera.
void kt7_depth_sensor::create_snapshot(std::shared_ptr<depth_stereo_sensor>& snapshot) const {
    const float depth_units = get_depth_scale();
    snapshot = std::make_shared<depth_stereo_sensor_snapshot>(depth_units, get_stereo_baseline_mm());
}

}  // namespace liborvix
