// Small helpers the exported functions share to reach what their handles carry.
#pragma once
#include <memory>
#include <string>

#include "core/streaming.h"
#include "handles.h"

namespace liborvix {

// An owning reference to the profile a (possibly borrowed) record points at; empty for a record
// without a profile. A profile no shared pointer owns any more throws std::bad_weak_ptr.
std::shared_ptr<stream_profile_interface> owning_profile(const ox2_stream_profile* record);

// A copy of `text` that stays valid until the process ends: texts the internal interfaces return
// by value, handed out as pointers. Equal texts share one copy, so the table grows only with
// distinct texts.
const char* lasting_text(const std::string& text);

}  // namespace liborvix
