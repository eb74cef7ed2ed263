// Counts the calls of the global operator new on the calling thread.
#pragma once
#include <cstddef>

namespace ox2_test {
size_t allocations_on_this_thread();
}
