/* Loads the library, optionally configures logging from its arguments, and writes one line at
 * each severity:  ox2-log-probe [console SEVERITY] [file SEVERITY PATH] ... */
#include <stdlib.h>
#include <string.h>

#include "liborvix2/ox2.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "console") == 0 && i + 1 < argc) {
            ox2_log_to_console((ox2_log_severity)atoi(argv[++i]), NULL);
        } else if (strcmp(argv[i], "file") == 0 && i + 2 < argc) {
            ox2_log_severity severity = (ox2_log_severity)atoi(argv[++i]);
            ox2_log_to_file(severity, argv[++i], NULL);
        }
    }
    static const char* const texts[] = {"probe-debug", "probe-info", "probe-warn", "probe-error", "probe-fatal"};
    for (int s = OX2_LOG_SEVERITY_DEBUG; s <= OX2_LOG_SEVERITY_FATAL; ++s) ox2_log((ox2_log_severity)s, texts[s], NULL);
    return 0;
}
