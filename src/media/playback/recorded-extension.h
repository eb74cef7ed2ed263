// A played file answers capability queries with the snapshots it recorded.
#pragma once
#include <memory>

#include "core/extension.h"

namespace liborvix {

// Sets `*out` to the snapshot seen as the capability of `kind` and returns true when the snapshot
// offers it; false for an empty snapshot or a kind that recordings do not answer (with a warning).
// The pointer is valid while the snapshot's owner keeps it.
bool try_extend_recorded_snapshot(const std::shared_ptr<extension_snapshot>& snapshot, ox2_extension kind,
                                  void** out);

}  // namespace liborvix
