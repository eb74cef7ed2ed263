// Prints the library's API version and shows the logging calls.
#include <cstdio>

#include "liborvix2/ox2.h"

int main() {
    ox2_error* error = nullptr;
    const int version = ox2_get_api_version(&error);
    // The version is packed in decimal, two digits each for the lower parts: 20304 prints as
    // 2.3.4.
    std::printf("liborvix2 API version %d.%d.%d\n", version / 10000, (version % 10000) / 100, version % 100);

    ox2_log_to_console(OX2_LOG_SEVERITY_INFO, &error);
    ox2_log(OX2_LOG_SEVERITY_INFO, "logging to the console from INFO up", &error);
    ox2_log(OX2_LOG_SEVERITY_DEBUG, "this DEBUG line is below the console level and not shown", &error);

    // Passes a severity meant to be refused, to show how an error is reported.
    ox2_log(static_cast<ox2_log_severity>(6), "bad severity", &error);
    if (error) {
        std::printf("%s failed: %s (%s)\n", ox2_get_failed_function(error), ox2_get_error_message(error),
                    ox2_exception_type_to_string(ox2_get_liborvix_exception_type(error)));
        // Freed last, because the printed texts are read from the error object.
        ox2_free_error(error);
    }
    return 0;
}
