/*
 * Hands the base reader two format codes, depth's first and then confidence's.
 */
#include "p900/p900-timestamp.h"

#include "image.h"

namespace liborvix {

p900_timestamp_reader::p900_timestamp_reader(std::shared_ptr<platform::time_service> ts)
    : kt7_timestamp_reader(std::move(ts), {pf_z16_p900.fourcc, pf_confidence_p900.fourcc}) {}

}  // namespace liborvix
