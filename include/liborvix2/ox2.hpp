// Header-only C++ layer over the C API: handles become reference-counted objects and error
// records become exceptions.
#ifndef LIBORVIX2_OX2_HPP
#define LIBORVIX2_OX2_HPP

#include "hpp/ox2_error.hpp"
#include "hpp/ox2_frame.hpp"
#include "hpp/ox2_device.hpp"
#include "hpp/ox2_processing.hpp"
#include "hpp/ox2_record_playback.hpp"
#include "hpp/ox2_pipeline.hpp"

#endif
