// Builds the matcher tree for a device's streams from a matcher kind: identity leaves under
// frame-number and timestamp matchers. Streams a kind does not name get no matcher here; their
// frames meet a composite's rule for streams it does not know.
#pragma once
#include <memory>
#include <vector>

#include "matcher.h"

namespace liborvix {

class matcher_factory {
public:
    // A kind whose streams are missing, DEFAULT, or any other value gives a timestamp matcher
    // over every stream of the list. Never throws for missing streams.
    static std::shared_ptr<matcher> create(ox2_matchers matcher, const std::vector<stream_interface*>& profiles);

    static std::shared_ptr<matcher> create_DI_matcher(const std::vector<stream_interface*>& profiles);
    static std::shared_ptr<matcher> create_DI_C_matcher(const std::vector<stream_interface*>& profiles);
    static std::shared_ptr<matcher> create_DLR_C_matcher(const std::vector<stream_interface*>& profiles);
    static std::shared_ptr<matcher> create_DLR_matcher(const std::vector<stream_interface*>& profiles);

    // One identity matcher per stream, in list order, under one composite.
    static std::shared_ptr<matcher> create_timestamp_matcher(const std::vector<stream_interface*>& profiles);
    static std::shared_ptr<matcher> create_frame_number_matcher(const std::vector<stream_interface*>& profiles);

    static std::shared_ptr<matcher> create_identity_matcher(stream_interface* profile);
    static std::shared_ptr<matcher> create_timestamp_composite_matcher(
            const std::vector<std::shared_ptr<matcher>>& matchers);
    static std::shared_ptr<matcher> create_frame_number_composite_matcher(
            const std::vector<std::shared_ptr<matcher>>& matchers);

private:
    static std::shared_ptr<matcher> create_default_matcher(const std::vector<stream_interface*>& profiles);
    // `inner` over the streams, joined with the colour stream by timestamp.
    static std::shared_ptr<matcher> with_color(
            const std::vector<stream_interface*>& profiles,
            std::shared_ptr<matcher> (*inner)(const std::vector<stream_interface*>&));
};

// The first stream of the list with this type and index; null when there is none.
stream_interface* find_profile(ox2_stream stream, int index, const std::vector<stream_interface*>& profiles);

}  // namespace liborvix
