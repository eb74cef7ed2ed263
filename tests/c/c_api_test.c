/* Compiled as C against the public headers only: the C API must stay C. */
#include <stdio.h>
#include <string.h>

#include "liborvix2/ox2.h"

static int failures = 0;
#define CHECK(COND)                                                     \
    do {                                                                \
        if (!(COND)) {                                                  \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #COND); \
            ++failures;                                                 \
        }                                                               \
    } while (0)

int main(void) {
    ox2_error* error = NULL;
    CHECK(ox2_get_api_version(&error) == OX2_API_VERSION);
    CHECK(OX2_API_VERSION == 21200);
    CHECK(error == NULL);

    ox2_log((ox2_log_severity)6, "m", &error);
    CHECK(error != NULL);
    CHECK(ox2_get_liborvix_exception_type(error) == OX2_EXCEPTION_TYPE_INVALID_VALUE);
    CHECK(strcmp(ox2_get_failed_function(error), "ox2_log") == 0);
    ox2_free_error(error);

    CHECK(strcmp(ox2_option_to_string(OX2_OPTION_FRAMES_QUEUE_SIZE), "Frames Queue Size") == 0);
    CHECK(strcmp(ox2_format_to_string(OX2_FORMAT_6DOF), "6DOF") == 0);
    CHECK(ox2_get_error_message(NULL) == NULL);
    ox2_free_error(NULL);

    if (failures == 0) printf("c api: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
