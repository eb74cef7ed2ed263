/* Options of sensors and processing blocks (a sensor or block handle is accepted wherever an
 * options handle is asked for: cast it to ox2_options*). */
#ifndef LIBORVIX2_OX2_OPTION_H
#define LIBORVIX2_OX2_OPTION_H

#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

OX2_API int ox2_supports_option(const ox2_options* options, ox2_option option, ox2_error** error);
OX2_API int ox2_is_option_read_only(const ox2_options* options, ox2_option option, ox2_error** error);
/* 0 on failure, which is also a legal value: test the error record. */
OX2_API float ox2_get_option(const ox2_options* options, ox2_option option, ox2_error** error);
OX2_API void ox2_set_option(const ox2_options* options, ox2_option option, float value, ox2_error** error);
/* Writes nothing on failure. */
OX2_API void ox2_get_option_range(const ox2_options* options, ox2_option option, float* min, float* max, float* step,
                                  float* def, ox2_error** error);
/* Texts owned by the option. */
OX2_API const char* ox2_get_option_description(const ox2_options* options, ox2_option option, ox2_error** error);
/* Null when the option has no name for the value. */
OX2_API const char* ox2_get_option_value_description(const ox2_options* options, ox2_option option, float value,
                                                     ox2_error** error);

#ifdef __cplusplus
}
#endif
#endif
