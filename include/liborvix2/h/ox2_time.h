/* The library's clock. */
#ifndef LIBORVIX2_OX2_TIME_H
#define LIBORVIX2_OX2_TIME_H

#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds on the clock of the most recently created context; before any context, the
 * operating system's wall clock (milliseconds since the Unix epoch). */
OX2_API ox2_time_t ox2_get_time(ox2_error** error);

#ifdef __cplusplus
}
#endif
#endif
