/* liborvix2: the whole C API. */
#ifndef LIBORVIX2_OX2_H
#define LIBORVIX2_OX2_H

#include "h/ox2_types.h"
#include "h/ox2_callbacks.h"
#include "h/ox2_geometry.h"
#include "h/ox2_extensions.h"
#include "h/ox2_time.h"
#include "h/ox2_software_device.h"

#endif
