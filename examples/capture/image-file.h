// Binary PGM and PPM files of a frame.
#pragma once
#include <string>

#include "liborvix2/ox2.hpp"

// Writes the frame as 8- or 16-bit PGM (Z16, Y8, Y16, disparity) or as PPM (RGB8, BGR8, RGBA8,
// BGRA8, YUYV, UYVY, converted to RGB). Returns the file name, or an empty text for a format it
// cannot write.
std::string write_image(const ox2::video_frame& frame, const std::string& base_name);
