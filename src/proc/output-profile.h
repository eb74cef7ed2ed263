// The stream profiles a block stamps on its output: clones of its input's profiles that share the
// input's extrinsics.
#pragma once
#include <memory>

#include "core/streaming.h"

namespace liborvix {

// A clone of `source` with the given identity (new unique id, same frame rate and, for video,
// the same size and intrinsics), registered as sharing the source's extrinsics.
std::shared_ptr<stream_profile_interface> clone_profile(const stream_profile_interface& source, ox2_stream stream,
                                                        int index, ox2_format format);

// The output profile made for the last input profile. The input profile is held, so a later
// profile at the same address is never taken for it.
class output_profile_cache {
public:
    // The cached clone when `input` is the profile it was made for; otherwise a new clone.
    const std::shared_ptr<stream_profile_interface>& get(const std::shared_ptr<stream_profile_interface>& input,
                                                         ox2_stream stream, int index, ox2_format format);
    bool made_for(const stream_profile_interface* input) const { return source_.get() == input && target_; }

private:
    std::shared_ptr<stream_profile_interface> source_;
    std::shared_ptr<stream_profile_interface> target_;
};

}  // namespace liborvix
