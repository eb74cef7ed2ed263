/*
 * Turns the type id of a metadata block into text for log messages, by lookup in a constant table
 * with the bare number as fallback.
 */
#include "metadata.h"

#include <sstream>

namespace liborvix {

const std::map<md_type, std::string> md_type_desc = {
    {md_type_depth_control, "Quellix Depth Control"},
    {md_type_capture_timing, "Quellix Capture timing"},
    {md_type_configuration, "Quellix Configuration"},
    {md_type_statistics, "Quellix Statistics"},
    {md_type_fisheye_control, "Quellix Fisheye Control"},
    {md_type_rgb_control, "Quellix RGB Control"},
    {md_type_fisheye_fov_model, "Quellix Fisheye FOV Model"},
    {md_type_capture_stats, "Capture Statistics"},
    {md_type_camera_extrinsic, "Camera Extrinsic"},
    {md_type_camera_intrinsic, "Camera Intrinsic"},
    {md_type_camera_debug, "Camera Debug"},
};

std::string md_type_text(uint32_t id) {
    // The cast holds for unknown ids too, as md_type has a fixed 32-bit base; 0x80000007, for one,
    // is not in the table and comes back as "0x80000007".
    auto it = md_type_desc.find(static_cast<md_type>(id));
    if (it != md_type_desc.end()) return it->second;
    std::ostringstream s;
    s << "0x" << std::hex << id;
    return s.str();
}

}  // namespace liborvix
