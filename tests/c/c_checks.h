/* The checks of the C tests: a failed one is reported on standard error and counted in the
 * variable `failures` of the scope it stands in. */
#ifndef OX2_TESTS_C_CHECKS_H
#define OX2_TESTS_C_CHECKS_H

#include <stdio.h>

#define CHECK(COND)                                                                      \
    do {                                                                                 \
        if (!(COND)) {                                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #COND);     \
            ++failures;                                                                  \
        }                                                                                \
    } while (0)

#endif
