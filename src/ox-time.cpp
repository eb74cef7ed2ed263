// Exported clock.
#include "api.h"
#include "environment.h"
#include "liborvix2/h/ox2_time.h"

using namespace liborvix;

ox2_time_t ox2_get_time(ox2_error** error) BEGIN_API_CALL {
    // Reads the time service of the shared environment; a failed call gives 0.
    return environment::get_instance().get_time_service()->get_time();
}
NOARGS_HANDLE_EXCEPTIONS_AND_RETURN(0)
