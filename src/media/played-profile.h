// Which recorded profile a played frame belongs to. A stream recorded with several profiles (its
// sensor closed and opened again with another one) keeps them apart by what its frames carry.
#pragma once

namespace liborvix {

class stream_profile_interface;

// True when the two profiles name the same stream with the same format, size and frame rate: a
// frame of the one plays as the other.
bool plays_as(const stream_profile_interface& a, const stream_profile_interface& b);

}  // namespace liborvix
