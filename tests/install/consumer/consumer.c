/*
 * Exits 0 when the library's API version equals the header's.
 */
#include <liborvix2/ox2.h>

int main(void) { return ox2_get_api_version(NULL) == OX2_API_VERSION ? 0 : 1; }
