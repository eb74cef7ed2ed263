/*
 * Clones stream profiles under a new identity, tied to the source's extrinsics, and keeps the
 * latest clone for reuse while the input profile stays the same.
 */
#include "proc/output-profile.h"

#include "environment.h"

namespace liborvix {

std::shared_ptr<stream_profile_interface> clone_profile(const stream_profile_interface& source, ox2_stream stream,
                                                        int index, ox2_format format) {
    auto clone = source.clone();
    clone->set_stream_type(stream);
    clone->set_stream_index(index);
    clone->set_format(format);
    environment::get_instance().get_extrinsics_graph().register_same_extrinsics(*clone, source);
    return clone;
}

const std::shared_ptr<stream_profile_interface>& output_profile_cache::get(
        const std::shared_ptr<stream_profile_interface>& input, ox2_stream stream, int index, ox2_format format) {
    // Only the input decides a hit; stream, index and format matter just when a clone is made.
    if (!made_for(input.get())) {
        target_ = clone_profile(*input, stream, index, format);
        source_ = input;
    }
    return target_;
}

}  // namespace liborvix
