/* liborvix2: the whole C API. */
#ifndef LIBORVIX2_OX2_H
#define LIBORVIX2_OX2_H

#include "h/ox2_types.h"
#include "h/ox2_callbacks.h"
#include "h/ox2_geometry.h"
#include "h/ox2_extensions.h"
#include "h/ox2_time.h"
#include "h/ox2_context.h"
#include "h/ox2_device.h"
#include "h/ox2_sensor.h"
#include "h/ox2_option.h"
#include "h/ox2_frame.h"
#include "h/ox2_processing.h"
#include "h/ox2_software_device.h"
#include "h/ox2_record_playback.h"
#include "h/ox2_pipeline.h"
#include "h/ox2_advanced_mode.h"

#endif
