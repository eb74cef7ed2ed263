/*
 * Picks streams by type and index and assembles matchers over them from the bottom up: leaves
 * first, then a composite that joins them by frame number or by timestamp. The depth and infrared
 * kinds fall back to a timestamp matcher over the whole list when one of their streams is missing.
 * The colour kinds put such a matcher and a colour leaf under a timestamp composite. The factory
 * keeps no state, so its methods can be called in any order.
 */
#include "matcher-factory.h"

#include "frame-number-matcher.h"
#include "log.h"
#include "timestamp-matcher.h"

namespace liborvix {

namespace {

// Stream indices of the depth sensor's outputs.
constexpr int depth_index = 0;
constexpr int left_infrared_index = 1;
constexpr int right_infrared_index = 2;
// Equal to depth_index without a clash, because find_profile compares the stream type as well.
constexpr int color_index = 0;

// One identity matcher per stream of the list, in its order (null entries skipped).
std::vector<std::shared_ptr<matcher>> leaves_of(const std::vector<stream_interface*>& profiles) {
    // An empty list, or one of null entries alone, gives no leaves, and the composite is then
    // built over none.
    std::vector<std::shared_ptr<matcher>> leaves;
    for (auto* profile : profiles)
        if (profile) leaves.push_back(matcher_factory::create_identity_matcher(profile));
    return leaves;
}

}  // namespace

// Both type and index must match, so infrared 1 and infrared 2 stay apart. With duplicates the
// earliest entry wins.
stream_interface* find_profile(ox2_stream stream, int index, const std::vector<stream_interface*>& profiles) {
    for (auto* profile : profiles)
        if (profile && profile->get_stream_type() == stream && profile->get_stream_index() == index) return profile;
    return nullptr;
}

std::shared_ptr<matcher> matcher_factory::create(ox2_matchers matcher, const std::vector<stream_interface*>& profiles) {
    switch (matcher) {
    case OX2_MATCHER_DI: return create_DI_matcher(profiles);
    case OX2_MATCHER_DI_C: return create_DI_C_matcher(profiles);
    case OX2_MATCHER_DLR_C: return create_DLR_C_matcher(profiles);
    case OX2_MATCHER_DLR: return create_DLR_matcher(profiles);
    default: return create_default_matcher(profiles);
    }
}

std::shared_ptr<matcher> matcher_factory::create_default_matcher(const std::vector<stream_interface*>& profiles) {
    // Also reached when a named kind lacks a stream, so this line in the log can mean a fallback
    // and not only a request for the default.
    LOG_DEBUG("Created default matcher");
    return create_timestamp_matcher(profiles);
}

std::shared_ptr<matcher> matcher_factory::create_DI_matcher(const std::vector<stream_interface*>& profiles) {
    auto depth = find_profile(OX2_STREAM_DEPTH, depth_index, profiles);
    auto ir = find_profile(OX2_STREAM_INFRARED, left_infrared_index, profiles);
    if (!depth || !ir) return create_default_matcher(profiles);
    // Leaves follow this order, depth first, whatever the order of the list; its other streams get
    // no leaf.
    return create_frame_number_matcher({depth, ir});
}

std::shared_ptr<matcher> matcher_factory::create_DLR_matcher(const std::vector<stream_interface*>& profiles) {
    auto depth = find_profile(OX2_STREAM_DEPTH, depth_index, profiles);
    auto left = find_profile(OX2_STREAM_INFRARED, left_infrared_index, profiles);
    auto right = find_profile(OX2_STREAM_INFRARED, right_infrared_index, profiles);
    // All three are required: a list with depth 0 and infrared 1 but no infrared 2 gets the
    // timestamp matcher, not a frame-number matcher over two streams.
    if (!depth || !left || !right) return create_default_matcher(profiles);
    return create_frame_number_matcher({depth, left, right});
}

std::shared_ptr<matcher> matcher_factory::create_DI_C_matcher(const std::vector<stream_interface*>& profiles) {
    return with_color(profiles, &create_DI_matcher);
}

std::shared_ptr<matcher> matcher_factory::create_DLR_C_matcher(const std::vector<stream_interface*>& profiles) {
    return with_color(profiles, &create_DLR_matcher);
}

// `inner` is a plain function pointer, which works because the create methods are static; it
// receives the full list and does its own lookup.
std::shared_ptr<matcher> matcher_factory::with_color(
        const std::vector<stream_interface*>& profiles,
        std::shared_ptr<matcher> (*inner)(const std::vector<stream_interface*>&)) {
    auto color = find_profile(OX2_STREAM_COLOR, color_index, profiles);
    if (!color) return create_default_matcher(profiles);
    // For depth 0, infrared 1 and colour 0 under DI_C this gives timestamp(frame-number(depth,
    // infrared), colour): the inner set is formed first and then paired with colour.
    return create_timestamp_composite_matcher({inner(profiles), create_identity_matcher(color)});
}

std::shared_ptr<matcher> matcher_factory::create_timestamp_matcher(const std::vector<stream_interface*>& profiles) {
    return create_timestamp_composite_matcher(leaves_of(profiles));
}

std::shared_ptr<matcher> matcher_factory::create_frame_number_matcher(const std::vector<stream_interface*>& profiles) {
    return create_frame_number_composite_matcher(leaves_of(profiles));
}

// Reads the profile without a check, so it must not be null; leaves_of and with_color test for
// that before calling.
std::shared_ptr<matcher> matcher_factory::create_identity_matcher(stream_interface* profile) {
    return std::make_shared<identity_matcher>(profile->get_unique_id(), profile->get_stream_type());
}

std::shared_ptr<matcher> matcher_factory::create_timestamp_composite_matcher(
        const std::vector<std::shared_ptr<matcher>>& matchers) {
    return std::make_shared<timestamp_composite_matcher>(matchers);
}

std::shared_ptr<matcher> matcher_factory::create_frame_number_composite_matcher(
        const std::vector<std::shared_ptr<matcher>>& matchers) {
    return std::make_shared<frame_number_composite_matcher>(matchers);
}

}  // namespace liborvix
