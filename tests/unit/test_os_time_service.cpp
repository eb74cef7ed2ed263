// The time service of the live backend reads the wall clock in milliseconds since the Unix epoch.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "time-service.h"

namespace {

TEST(OsTimeService, CountsMillisecondsFromTheEpoch) {
    liborvix::platform::os_time_service clock;
    const double before = static_cast<double>(std::time(nullptr)) * 1000.0;
    const double now = clock.get_time();
    // std::time reads the coarse clock, which may still show the last second for a tick after
    // the precise clock has passed into the next one.
    const double after = static_cast<double>(std::time(nullptr) + 2) * 1000.0;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(OsTimeService, ReadingsOneSecondApartDifferByAThousand) {
    liborvix::platform::os_time_service clock;
    using steady = std::chrono::steady_clock;
    const auto steady_before = steady::now();
    const double first = clock.get_time();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double second = clock.get_time();
    const auto steady_after = steady::now();
    // A loaded machine may stretch the sleep, so the readings are held against the steady clock
    // around them rather than against a fixed bound.
    const double elapsed = std::chrono::duration<double, std::milli>(steady_after - steady_before).count();
    EXPECT_GE(second - first, 1000.0);
    EXPECT_LE(second - first, elapsed + 50.0);
}

}  // namespace
